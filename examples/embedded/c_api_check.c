/* The C API alone: open a run on the SQLite file given, apply one embedded migration, revert it,
 * and check every result. Exits 0 when all went as expected, 1 (with a message) otherwise. */
#include <stdio.h>
#include <string.h>

#include <kelvoran/kelvoran.h>

/* One run handle is taken through create, up, a refused down, a real down and status, in that
   order, because later steps rely on the database state left by earlier ones. Each result received
   is freed once its checks are done. */
static const char kDocument[] =
    "{\"id\": \"20240101000000\", \"up\": {\"sql\": \"CREATE TABLE t (a INTEGER)\"},"
    " \"down\": {\"sql\": \"DROP TABLE t\"}}";

/* Accumulates over calls made after registration, so a positive value shows only that some event
   arrived. */
static int events;

static void count_event(const char* event_json, void* user) {
  (void)user;
  if (strstr(event_json, "\"event\":") != NULL) ++events;
}

/* Returns 1 from the enclosing function, so it fits only in functions returning int. */
#define EXPECT(condition)                                            \
  do {                                                               \
    if (!(condition)) {                                              \
      fprintf(stderr, "c_api_check: %s failed at line %d\n", #condition, __LINE__); \
      return 1;                                                      \
    }                                                                \
  } while (0)

int main(int argc, char** argv) {
  EXPECT(argc == 2);
  EXPECT(strlen(kelvoran_version()) > 0);
  kelvoran_run* run = kelvoran_open(0);
  EXPECT(run != NULL);
  EXPECT(kelvoran_set(run, "DbType", "sqlite3") == KELVORAN_OK);
  EXPECT(kelvoran_set(run, "dbname", argv[1]) == KELVORAN_OK); /* letter case ignored */
  EXPECT(kelvoran_set(run, "NoSuchField", "x") == KELVORAN_USAGE);
  EXPECT(strstr(kelvoran_run_error(run), "NoSuchField") != NULL);
  /* sizeof counts the literal's terminating NUL; subtracting 1 passes just the JSON text. */
  EXPECT(kelvoran_add_document(run, "20240101000000.json.klvrn", kDocument,
                               sizeof kDocument - 1) == KELVORAN_OK);
  kelvoran_on_event(run, count_event, NULL);

  kelvoran_result* result = NULL;
  EXPECT(kelvoran_create(run, &result) == KELVORAN_OK);
  kelvoran_result_free(result);

  EXPECT(kelvoran_up(run, NULL, 0, &result) == KELVORAN_OK);
  EXPECT(kelvoran_result_exit_status(result) == KELVORAN_OK);
  EXPECT(strcmp(kelvoran_result_error(result), "") == 0);
  int migrated = 0;
  for (size_t i = 0; i < kelvoran_result_event_count(result); ++i) {
    const char* event = kelvoran_result_event(result, i);
    /* Both substrings must occur in one event, written without a space after the colon. */
    if (strstr(event, "\"event\":\"migration\"") && strstr(event, "\"outcome\":\"applied\"")) {
      ++migrated;
    }
  }
  EXPECT(migrated == 1);
  /* Valid indexes end at count - 1; with 2 events, index 2 must give NULL. */
  EXPECT(kelvoran_result_event(result, kelvoran_result_event_count(result)) == NULL);
  kelvoran_result_free(result);
  EXPECT(events > 0);

  /* A bad setting is a usage error, with its message, and nothing is sent. */
  EXPECT(kelvoran_set(run, "LockTimeout", "soon") == KELVORAN_OK);
  /* The set call accepted "soon", so the value is refused only here, and the failed call still
     yields a result to free. */
  EXPECT(kelvoran_down(run, 1, &result) == KELVORAN_USAGE);
  EXPECT(strlen(kelvoran_result_error(result)) > 0);
  kelvoran_result_free(result);
  /* Settings persist in the run, so the bad value must be cleared before the next down. */
  EXPECT(kelvoran_set(run, "LockTimeout", "") == KELVORAN_OK);

  /* Passing NULL declines the result, leaving nothing to free. */
  EXPECT(kelvoran_down(run, 1, NULL) == KELVORAN_OK);
  EXPECT(kelvoran_status(run, NULL) == KELVORAN_OK);
  kelvoran_close(run);
  /* Closing NULL must be harmless. */
  kelvoran_close(NULL);
  puts("c_api_check: ok");
  return 0;
}
