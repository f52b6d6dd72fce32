// The commands of kelvoran, as dispatch names them to the floors below: a command word and its
// short form are read once, by the command table.
#pragma once

namespace kelvoran {

enum class Command {
  Add,
  Create,
  CreateConf,
  CreateDatabase,
  DropDatabase,
  Up,
  Down,
  Redo,
  Status,
  Plan,
  Check,
  Mark,
  Verify,
  Drift,
  Dump,
  Baseline,
  Squash,
  Import,
  List,
  Schema,
  Help,
  Version,
};

}  // namespace kelvoran
