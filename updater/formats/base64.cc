#include "base64.h"

#include <array>
#include <cstdint>

// Hand-written rather than OpenSSL's EVP decoder: that one reports no byte
// position and accepts misplaced padding.
namespace tarn {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789abcdef";

constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kValues = makeTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

std::unexpected<Error> illegalAt(std::size_t position) {
  return fail("illegal base64 data at input byte " + std::to_string(position));
}

// Index of the next byte at or after `i` that is not a line break.
std::size_t skipLineBreaks(std::string_view text, std::size_t i) {
  while (i < text.size() && isLineBreak(text[i])) ++i;
  return i;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;  // sextets in the current quantum
  std::size_t i = skipLineBreaks(text, 0);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '=') {
      // Padding only completes a quantum of two or three sextets.
      if (filled < 2) return illegalAt(i);
      if (filled == 2) {
        const std::size_t next = skipLineBreaks(text, i + 1);
        if (next == text.size()) return illegalAt(next);
        if (text[next] != '=') return illegalAt(next);
        i = next;
      }
      out.push_back(static_cast<char>(group >> (filled * 6 - 8)));
      if (filled == 3) out.push_back(static_cast<char>(group >> 2));
      // Nothing but line breaks may follow the padding.
      const std::size_t rest = skipLineBreaks(text, i + 1);
      if (rest != text.size()) return illegalAt(rest);
      return out;
    }
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return illegalAt(i);
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      filled = 0;
    }
    i = skipLineBreaks(text, i + 1);
  }
  // A quantum cut short: the padding is missing.
  if (filled != 0) return illegalAt(text.size());
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  out.push_back(kAlphabet[(group >> 18) & 63]);
  out.push_back(kAlphabet[(group >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
  out.push_back('=');
  return out;
}

Result<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0) return fail("invalid hex digit at input byte " + std::to_string(i));
    if (low < 0) return fail("invalid hex digit at input byte " + std::to_string(i + 1));
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
  }
  return out;
}

}  // namespace tarn
