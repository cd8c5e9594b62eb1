#include "json_writer.h"

#include "json_reader.h"

namespace tarn::json {
namespace {

void appendHexEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// Appends the character at `pos` (not ASCII) and returns its length.
std::size_t appendNonAscii(std::string& out, std::string_view text, std::size_t pos) {
  char32_t uc = 0;
  std::size_t n = utf8Length(text, pos, &uc);
  if (n == 0) {
    out += "\\ufffd";
    return 1;
  }
  if (uc == 0x2028 || uc == 0x2029) {
    out += uc == 0x2028 ? "\\u2028" : "\\u2029";
  } else {
    out.append(text.substr(pos, n));
  }
  return n;
}

}  // namespace

std::string quote(std::string_view text, Escaping escaping) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      pos += appendNonAscii(out, text, pos);
      continue;
    }
    ++pos;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (escaping.shortControls && (c == '\n' || c == '\r' || c == '\t')) {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || (escaping.html && (c == '<' || c == '>' || c == '&'))) {
      appendHexEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace tarn::json
