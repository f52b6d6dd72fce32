// A migration file older than the newest applied version that was never applied (merged from
// another branch): what a plain up does with it, and the proof that running it now, after the
// newer ones, gives the schema that version order gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runner/migration_files.h"
#include "runner/run_request.h"
#include "runner/schema_diff.h"

namespace kelvoran {

class Connection;
// The files a plain up runs, in version order: `pending` alone (Skip), or with `older` merged in
// (Apply, Verify: the proof is the caller's). Refuse with older files is the ERROR naming them.
// Skip's warning names each file left alone and the option that applies it.
Result<std::vector<const RunFile*>> filesToApply(OutOfOrderPolicy policy,
                                                 const std::vector<const RunFile*>& pending,
                                                 const std::vector<const RunFile*>& older,
                                                 const std::string& newest);

// "a, b, c": the paths of `files`.
std::string pathList(const std::vector<const RunFile*>& files);

// Replays on a scratch database `applied` with `older` in version order among them, then again
// `applied` followed by `older`, and gives what differs between the two schemas: nothing when
// the files can run now as well as in their place; an INFO line says so first (it takes a while).
// `all` is every migration file (for the schemas they make); `live` the configured database, only
// read. The replay puts the variables in where a document asks for them: one without a value is an
// error before anything is sent.
Result<std::vector<SchemaDifference>> compareRunOrders(const RunRequest& request, Connection& live,
                                                       const std::vector<const RunFile*>& applied,
                                                       const std::vector<const RunFile*>& older,
                                                       const std::vector<RunFile>& all);

// -outOfOrder=verify before a plain up: the INFO line of the proof, or the ERROR naming the
// objects that differ (nothing is sent then).
Status proveOutOfOrder(const RunRequest& request, Connection& live,
                       const std::vector<const RunFile*>& applied,
                       const std::vector<const RunFile*>& older, const std::vector<RunFile>& all);

}  // namespace kelvoran
