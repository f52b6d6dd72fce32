// The checksum of a migration as applied: what it means, not how its file is laid out.
#pragma once

#include <string>

#include "base/result.h"
#include "migration/migration.h"

namespace kelvoran {

// SHA-256, as 64 lower-case hexadecimal digits, of the document's canonical form: its JSON
// encoding (encodeJson) with checkIgnore left out, and fields equal to their documented
// default ("noTransaction": "false") left out as if absent. Decoding already forgets key order,
// key letter case, indentation, escapes and JSON vs XML, and the encoding leaves out empty
// texts and lists exactly as it leaves out absent ones; so only a change of meaning changes
// the checksum, and a field added later keeps the checksum of every document that leaves it
// empty. checkIgnore only steers `check` and never what a run sends.
// Fails only when libcrypto cannot provide SHA-256 (a broken OpenSSL configuration).
Result<std::string> migrationChecksum(const Migration& migration);

// The canonical form itself; stored checksums depend on every byte of it.
std::string canonicalForm(const Migration& migration);

}  // namespace kelvoran
