#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The JSON writer both programs encode with, beside the reader. Each program
// names the escaping its readers need, and a writer keeps one escaping for
// every text it writes.
namespace tarn::json {

// What a program escapes besides what JSON requires. Always escaped: '"',
// '\\' and the control characters (as \u00XX unless shortControls), U+2028
// and U+2029 (script source cannot hold them raw), and each byte that is not
// part of valid UTF-8, which becomes \ufffd.
struct Escaping {
  // "<", ">" and "&" as \u003c, \u003e and \u0026, so that the text may sit
  // inside HTML.
  bool html = false;
  // Line feed, carriage return and tab as \n, \r and \t.
  bool shortControls = false;
};

// A JSON string literal, quotes included.
std::string quote(std::string_view text, Escaping escaping);

// Builds one compact object ("{...}", no white space, no line break), members
// in the order they are added.
template <Escaping kEscaping>
class BasicObjectWriter {
 public:
  BasicObjectWriter& add(std::string_view key, std::string_view text) { return addRaw(key, quote(text, kEscaping)); }
  BasicObjectWriter& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
  BasicObjectWriter& add(std::string_view key, bool value) { return addRaw(key, value ? "true" : "false"); }
  BasicObjectWriter& add(std::string_view key, std::int64_t value) { return addRaw(key, std::to_string(value)); }
  BasicObjectWriter& add(std::string_view key, int value) { return add(key, std::int64_t{value}); }
  BasicObjectWriter& add(std::string_view key, std::span<const std::string> texts) {
    std::string list = "[";
    for (const std::string& text : texts) {
      if (list.size() > 1) list += ',';
      list += quote(text, kEscaping);
    }
    return addRaw(key, list + "]");
  }
  // A member whose value is already encoded JSON.
  BasicObjectWriter& addRaw(std::string_view key, std::string_view json) {
    if (!body_.empty()) body_ += ',';
    body_ += quote(key, kEscaping);
    body_ += ':';
    body_ += json;
    return *this;
  }
  std::string finish() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

}  // namespace tarn::json
