// The C API of kelvoran.h over the C++ one: handles own their strings, and nothing thrown
// crosses into C (an exception becomes KELVORAN_FAILED with its message).
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kelvoran/kelvoran.h"
#include "kelvoran/kelvoran.hpp"

// Keeps the marked functions visible to users of a shared library that is built with hidden
// visibility as its default.
#define KELVORAN_EXPORT __attribute__((visibility("default")))

// The handle a C program holds. `error` backs the pointer that kelvoran_run_error returns, so that
// text lasts until another failure replaces it or the run is closed.
struct kelvoran_run {
  kelvoran::api::Run run;
  std::string error;
};

// Owns the error text and the events, so pointers to them last until kelvoran_result_free.
struct kelvoran_result {
  kelvoran::api::Outcome outcome;
};

namespace {

using kelvoran::api::Outcome;

// A null list counts as empty whatever `count` says, and null entries are skipped: three entries
// with a null in the middle give two words.
std::vector<std::string> wordsOf(const char* const* words, size_t count) {
  std::vector<std::string> list;
  for (size_t i = 0; words != nullptr && i < count; ++i) {
    if (words[i] != nullptr) list.emplace_back(words[i]);
  }
  return list;
}

// Runs a command, hands the result over when asked for, and returns its exit status.
template <class Command>
int finish(Command command, kelvoran_result** result) {
  // Cleared before the command runs, so a leftover pointer from an earlier call is gone even when
  // no result can be allocated below.
  if (result != nullptr) *result = nullptr;
  Outcome outcome;
  try {
    outcome = command();
  } catch (const std::exception& failure) {
    outcome.exitStatus = KELVORAN_FAILED;
    outcome.error = failure.what();
  }
  // Read before `outcome` is moved into the result, so the return value does not rest on a
  // moved-from object.
  const int status = outcome.exitStatus;
  // When memory runs out, nothrow gives null instead of an exception that would cross into C. The
  // caller still gets the exit status, and the result functions below accept the null.
  if (result != nullptr) *result = new (std::nothrow) kelvoran_result{std::move(outcome)};
  return status;
}

// A command that takes words: up, redo, plan, verify, mark.
int withWords(kelvoran_run* run,
              Outcome (kelvoran::api::Run::*command)(const std::vector<std::string>&),
              const char* const* words, size_t count, kelvoran_result** result) {
  // Returns before finish is reached, so `*result` is left as the caller had it.
  if (run == nullptr) return KELVORAN_USAGE;
  return finish([&] { return (run->run.*command)(wordsOf(words, count)); }, result);
}

}  // namespace

extern "C" {

KELVORAN_EXPORT const char* kelvoran_version(void) {
  // Static, so the returned pointer stays good after the call; the string is made once.
  static const std::string version = kelvoran::api::version();
  return version.c_str();
}

KELVORAN_EXPORT kelvoran_run* kelvoran_open(int read_environment) {
  try {
    return new kelvoran_run{kelvoran::api::Run(read_environment != 0), {}};
  } catch (const std::exception&) {
    // Without a run there is no place to keep a message, so the caller learns of the failure from
    // the null alone.
    return nullptr;
  }
}

KELVORAN_EXPORT int kelvoran_set(kelvoran_run* run, const char* field, const char* value) {
  if (run == nullptr || field == nullptr) return KELVORAN_USAGE;
  try {
    // A null value is passed on as an empty one. Success leaves run->error untouched, so its text
    // only means something right after a failure.
    if (run->run.set(field, value != nullptr ? value : "")) return KELVORAN_OK;
    run->error = run->run.lastError();
  } catch (const std::exception& failure) {
    run->error = failure.what();
  }
  return KELVORAN_USAGE;
}

KELVORAN_EXPORT int kelvoran_add_document(kelvoran_run* run, const char* name, const char* bytes,
                                          size_t size) {
  // Null bytes are accepted with size 0, which adds an empty document. Calls refused here set no
  // error text.
  if (run == nullptr || name == nullptr || (bytes == nullptr && size > 0)) return KELVORAN_USAGE;
  try {
    // Pointer and size together build the string, so the content may hold zero bytes and needs no
    // terminator.
    if (run->run.addDocument(name, std::string(bytes != nullptr ? bytes : "", size))) {
      return KELVORAN_OK;
    }
    run->error = run->run.lastError();
  } catch (const std::exception& failure) {
    run->error = failure.what();
  }
  return KELVORAN_FAILED;
}

KELVORAN_EXPORT void kelvoran_on_event(kelvoran_run* run, kelvoran_event_fn callback, void* user) {
  if (run == nullptr) return;
  // A null callback has to clear the listener: wrapped in the lambda below it would look set and
  // be called through a null pointer.
  if (callback == nullptr) {
    run->run.onEvent(nullptr);
    return;
  }
  // `user` is copied as a bare pointer, so what it points to has to outlive the events. The text
  // belongs to the run and is only lent for the call; a callback that needs it later has to copy
  // it.
  run->run.onEvent([callback, user](const std::string& event) { callback(event.c_str(), user); });
}

KELVORAN_EXPORT const char* kelvoran_run_error(const kelvoran_run* run) {
  return run != nullptr ? run->error.c_str() : "";
}

KELVORAN_EXPORT int kelvoran_create(kelvoran_run* run, kelvoran_result** result) {
  if (run == nullptr) return KELVORAN_USAGE;
  return finish([&] { return run->run.create(); }, result);
}

KELVORAN_EXPORT int kelvoran_up(kelvoran_run* run, const char* const* words, size_t count,
                                kelvoran_result** result) {
  return withWords(run, &kelvoran::api::Run::up, words, count, result);
}

KELVORAN_EXPORT int kelvoran_down(kelvoran_run* run, int steps, kelvoran_result** result) {
  if (run == nullptr) return KELVORAN_USAGE;
  return finish([&] { return run->run.down(steps); }, result);
}

KELVORAN_EXPORT int kelvoran_redo(kelvoran_run* run, const char* const* words, size_t count,
                                  kelvoran_result** result) {
  return withWords(run, &kelvoran::api::Run::redo, words, count, result);
}

KELVORAN_EXPORT int kelvoran_status(kelvoran_run* run, kelvoran_result** result) {
  if (run == nullptr) return KELVORAN_USAGE;
  return finish([&] { return run->run.status(); }, result);
}

KELVORAN_EXPORT int kelvoran_plan(kelvoran_run* run, const char* const* words, size_t count,
                                  kelvoran_result** result) {
  return withWords(run, &kelvoran::api::Run::plan, words, count, result);
}

KELVORAN_EXPORT int kelvoran_check(kelvoran_run* run, kelvoran_result** result) {
  if (run == nullptr) return KELVORAN_USAGE;
  return finish([&] { return run->run.check(); }, result);
}

KELVORAN_EXPORT int kelvoran_verify(kelvoran_run* run, const char* const* words, size_t count,
                                    kelvoran_result** result) {
  return withWords(run, &kelvoran::api::Run::verify, words, count, result);
}

KELVORAN_EXPORT int kelvoran_mark(kelvoran_run* run, const char* const* words, size_t count,
                                  kelvoran_result** result) {
  return withWords(run, &kelvoran::api::Run::mark, words, count, result);
}

KELVORAN_EXPORT int kelvoran_result_exit_status(const kelvoran_result* result) {
  // A missing result reads as a failure, never as success.
  return result != nullptr ? result->outcome.exitStatus : KELVORAN_FAILED;
}

KELVORAN_EXPORT const char* kelvoran_result_error(const kelvoran_result* result) {
  return result != nullptr ? result->outcome.error.c_str() : "";
}

KELVORAN_EXPORT size_t kelvoran_result_event_count(const kelvoran_result* result) {
  return result != nullptr ? result->outcome.events.size() : 0;
}

KELVORAN_EXPORT const char* kelvoran_result_event(const kelvoran_result* result, size_t index) {
  // Null marks the end, so a caller can loop until it appears: with 2 events, index 1 is the last
  // and index 2 gives null.
  if (result == nullptr || index >= result->outcome.events.size()) return nullptr;
  return result->outcome.events[index].c_str();
}

// A result owns its strings apart from the run, so the two can be freed in either order. A null
// handle is ignored here and in kelvoran_close.
KELVORAN_EXPORT void kelvoran_result_free(kelvoran_result* result) { delete result; }

// Destroying the run also removes the directory that holds its added documents.
KELVORAN_EXPORT void kelvoran_close(kelvoran_run* run) { delete run; }

}  // extern "C"
