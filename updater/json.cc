#include "json.h"

namespace tarn::json {

Result<void> decodeStrict(std::string_view, const Record&) { return fail("json decoding not built yet"); }
Result<void> decodeLenient(std::string_view, const Record&) { return fail("json decoding not built yet"); }
std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }
ObjectWriter& ObjectWriter::add(std::string_view, std::string_view) { return *this; }
ObjectWriter& ObjectWriter::add(std::string_view, bool) { return *this; }
ObjectWriter& ObjectWriter::add(std::string_view, std::int64_t) { return *this; }
ObjectWriter& ObjectWriter::add(std::string_view, std::span<const std::string>) { return *this; }
std::string ObjectWriter::finish() const { return "{" + body_ + "}"; }

}  // namespace tarn::json
