#include "migration/json_codec.h"

namespace kelvoran {
std::string encodeJson(const Migration&) { return {}; }
std::string encodeJson(const Config&) { return {}; }
DecodeStatus decodeJson(std::string_view, Migration&) { return {"not implemented"}; }
DecodeStatus decodeJson(std::string_view, Config&) { return {"not implemented"}; }
}  // namespace kelvoran
