// A JSON Schema of the migration document, for editors that validate and complete files as
// they are typed. It is built from the same field lists the decoder reads, so a field added to
// a record appears here without a second list to keep in step.
#pragma once

#include <string>

namespace kelvoran {

// The schema (JSON Schema draft 2020-12) as text, laid out two spaces per level, ending in a
// line feed. A document the schema accepts loads without a finding about its shape (unknown
// key, invalid id or noTransaction, a checkIgnore name that is no rule), and the other way
// round.
std::string migrationDocumentSchema();

}  // namespace kelvoran
