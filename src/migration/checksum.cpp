#include "migration/checksum.h"

#include <openssl/evp.h>

#include "migration/json_codec.h"

namespace kelvoran {

std::string canonicalForm(const Migration& migration) {
  // "false" is documented as the same as no field: writing it down is no edit.
  const bool defaultNoTransaction = migration.NoTransaction == "false";
  const bool defaultVars = migration.Vars == "false";
  const bool defaultRepeatable = migration.Repeatable == "false";
  // A repeatable's id is its file's name, given when it is read: a name is no content.
  const bool named = migration.Repeatable == "true" && !migration.ID.empty();
  if (migration.CheckIgnore.empty() && !defaultNoTransaction && !defaultVars &&
      !defaultRepeatable && !named)
    return encodeJson(migration);
  Migration meaning = migration;
  meaning.CheckIgnore.clear();
  if (defaultNoTransaction) meaning.NoTransaction.clear();
  if (defaultVars) meaning.Vars.clear();
  if (defaultRepeatable) meaning.Repeatable.clear();
  if (named) meaning.ID.clear();
  return encodeJson(meaning);
}

Result<std::string> migrationChecksum(const Migration& migration) {
  const std::string canonical = canonicalForm(migration);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fetched once: the implicit fetch of EVP_sha256() per call costs more than the hash of a
  // small document.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (sha256 == nullptr ||
      EVP_Digest(canonical.data(), canonical.size(), digest, &length, sha256, nullptr) != 1) {
    return Error::logged("cannot compute a SHA-256 checksum: libcrypto refused it");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3A becomes "3a".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace kelvoran
