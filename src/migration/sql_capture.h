// The sql sub-action of add: raw SQL for both halves, typed on standard input.
#pragma once

#include <istream>

#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// Prompts on standard output, then reads the up text and the down text from `input`, each up to
// an end of input, into document.Up.Sql and document.Down.Sql. Lines are kept whole and joined by
// a line feed (a carriage return before one is dropped); the ends of each text are trimmed.
// Input that is not UTF-8 is refused (status 1), naming the offset of the first bad byte. A read
// error other than end of input stops the capture: a usage error (status 2) for standard error.
Status fnSql(Migration& document, std::istream& input);
// The same for a repeatable migration: its one section, the up half.
Status fnRepeatableSql(Migration& document, std::istream& input);

}  // namespace kelvoran
