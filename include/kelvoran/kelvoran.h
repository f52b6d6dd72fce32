/* kelvoran as a library, for C and every language that binds C.
 *
 * A run is opened from settings (the fields of the configuration file: "DbType", "DbName",
 * "MigrationDirectory", ...), then commands run on it, each returning a result: the exit status
 * the command line would give, the error message if any, and the events of the run (one JSON
 * object each, the lines `kelvoran -format=json` prints). Nothing is printed. Progress reaches a
 * callback as the events happen.
 *
 * Handles are opaque; every string returned belongs to the handle it came from and stays valid
 * until that handle is freed. No function throws or aborts on bad input: errors are codes and
 * messages. One run is used by one thread at a time; different runs may be used at once by
 * different threads only when neither prints nor reads a terminal (the library never does). */
#ifndef KELVORAN_H
#define KELVORAN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELVORAN_API_VERSION 1

/* Exit statuses, as the command line gives them. */
enum {
  KELVORAN_OK = 0,
  KELVORAN_FAILED = 1,        /* the command failed: see the message and the events */
  KELVORAN_USAGE = 2,         /* a bad setting or argument; nothing was read or sent */
  KELVORAN_NOT_UP_TO_DATE = 3 /* status -exitCode: something is pending or unusable */
};

typedef struct kelvoran_run kelvoran_run;
typedef struct kelvoran_result kelvoran_result;

/* Called once per event, with the event as one JSON object (no line feed); `user` is what
 * kelvoran_on_event was given. The text is valid only during the call. */
typedef void (*kelvoran_event_fn)(const char* event_json, void* user);

/* The library's version, e.g. "0.4". */
const char* kelvoran_version(void);

/* A new run with the built-in defaults. With read_environment non-zero, the KELVORAN_
 * variables and the working directory's configuration file are read too, as the command line
 * reads them, and the settings set here win over both (like options). NULL only when out of
 * memory. */
kelvoran_run* kelvoran_open(int read_environment);

/* Sets one setting by its configuration-file field name (letter case ignored). Returns
 * KELVORAN_OK, or KELVORAN_USAGE for a field that does not exist (see kelvoran_run_error). A
 * value is checked when a command runs, as the command line checks it. */
int kelvoran_set(kelvoran_run* run, const char* field, const char* value);

/* Adds a migration document held in memory (the bytes of a file named `name`, e.g.
 * "20240101000000.json.klvrn"). Once a document is added, the run's migrations are the added
 * documents alone, not the migration directory's files. */
int kelvoran_add_document(kelvoran_run* run, const char* name, const char* bytes, size_t size);

/* The callback for the events of every later command; NULL stops it. */
void kelvoran_on_event(kelvoran_run* run, kelvoran_event_fn callback, void* user);

/* The message of the last failed kelvoran_set or kelvoran_add_document, or "". */
const char* kelvoran_run_error(const kelvoran_run* run);

/* The commands. Each returns the exit status and, when `result` is not NULL, a result to free
 * with kelvoran_result_free (also on failure). `words` are the command's words as the command
 * line takes them (versions for up, redo, verify; "applied"/"pending" and versions for mark;
 * "up", "down" or "redo" and their words for plan), `count` of them; NULL with 0 for none. */
int kelvoran_create(kelvoran_run* run, kelvoran_result** result);
int kelvoran_up(kelvoran_run* run, const char* const* words, size_t count,
                kelvoran_result** result);
int kelvoran_down(kelvoran_run* run, int steps, kelvoran_result** result);
int kelvoran_redo(kelvoran_run* run, const char* const* words, size_t count,
                  kelvoran_result** result);
int kelvoran_status(kelvoran_run* run, kelvoran_result** result);
int kelvoran_plan(kelvoran_run* run, const char* const* words, size_t count,
                  kelvoran_result** result);
int kelvoran_check(kelvoran_run* run, kelvoran_result** result);
int kelvoran_verify(kelvoran_run* run, const char* const* words, size_t count,
                    kelvoran_result** result);
int kelvoran_mark(kelvoran_run* run, const char* const* words, size_t count,
                  kelvoran_result** result);

/* What a command did. */
int kelvoran_result_exit_status(const kelvoran_result* result);
const char* kelvoran_result_error(const kelvoran_result* result); /* "" when it succeeded */
size_t kelvoran_result_event_count(const kelvoran_result* result);
const char* kelvoran_result_event(const kelvoran_result* result, size_t index); /* JSON */
void kelvoran_result_free(kelvoran_result* result);

/* Frees the run (and removes what it kept of the added documents). NULL is allowed. */
void kelvoran_close(kelvoran_run* run);

#ifdef __cplusplus
}
#endif

#endif /* KELVORAN_H */
