#include "migration/xml_codec.h"

namespace kelvoran {
std::string encodeXml(const Migration&) { return {}; }
std::string encodeXml(const Config&) { return {}; }
DecodeStatus decodeXml(std::string_view, Migration&) { return {"not implemented"}; }
DecodeStatus decodeXml(std::string_view, Config&) { return {"not implemented"}; }
}  // namespace kelvoran
