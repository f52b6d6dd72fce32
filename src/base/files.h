// Whole files: reading one, asking whether a name exists, writing one so that no reader ever sees
// it half-written, and joining a directory and a name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// The bytes of a whole file. The error names the call that failed and the system's reason, e.g.
// "open a.json: No such file or directory"; `reason`, when given, receives the system's reason
// alone for a caller that words its own message.
Result<std::string> readWholeFile(const std::string& path, std::string* reason = nullptr);

// Whether the path leads to something (links followed; any kind of entry).
bool pathExists(const std::string& path);
// Whether the name is taken in its directory, also by a link that leads nowhere.
bool nameExists(const std::string& path);

// Whether an existing file of the name may be replaced, or must be kept (the write then fails
// with "File exists").
enum class ExistingFile { Replace, Keep };

// Writes `bytes` to a temporary file beside `path`, flushes it to disk, then renames it over
// `path` (Replace) or hard-links it to `path` (Keep: link() never replaces). A replaced file keeps
// its permissions. The error reads "cannot write \"<path>\": <reason>".
Status writeFileAtomically(const std::string& path, std::string_view bytes, ExistingFile existing);

// The same with ExistingFile::Keep, where a taken name is no error: false, and nothing written.
Result<bool> writeNewFileAtomically(const std::string& path, std::string_view bytes);

// A file writeNewFilesTogether makes.
struct NewFile {
  std::string path;
  std::string bytes;
};

// Writes many new files with one flush to disk for all of them instead of two per file: each
// file's bytes go to a temporary file beside it, all of them are flushed, and only then is each
// linked to its name (never replacing a file: "File exists") and each directory flushed once. A
// crash leaves every name either absent or holding its whole file. On a failure nothing is left:
// the names made so far are removed again. The error reads "cannot write \"<path>\": <reason>".
Status writeNewFilesTogether(const std::vector<NewFile>& files);

// An interrupt (SIGINT, SIGTERM, SIGHUP) during any of these writes removes the temporary files
// first.

// `directory` + "/" + `name`, without doubling a "/" the directory already ends with; an empty
// directory gives the name alone.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace kelvoran
