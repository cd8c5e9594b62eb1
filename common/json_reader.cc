// A small strict JSON scanner of our own. The Debian-packaged libraries
// (nlohmann, jsoncpp, RapidJSON) each differ from what the extension and the
// installer's callers rely on, since they show our texts to the user:
// they throw or use their own end-of-input wording instead of "EOF" and
// "unexpected EOF", reject or keep lone surrogate escapes instead of turning
// them into U+FFFD, and bind members while still parsing, so a late syntax
// error could lose to an early unknown member. The scanner checks the whole
// value first; the cursor then walks text that is known to be well formed.

#include "json_reader.h"

#include <unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace tarn::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offending character as shown in a syntax error: control and invalid
// bytes escaped so the message stays one readable line.
std::string showChar(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
  }
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  if (size_t n = c >= 0x80 ? utf8Length(s, pos) : 0) return "'" + std::string(s.substr(pos, n)) + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  return buf;
}

void appendUtf8(std::string& out, ucs4_t uc) {
  uint8_t buf[6];
  int n = u8_uctomb(buf, uc, sizeof buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

constexpr ucs4_t kReplacement = 0xFFFD;

// The four hex digits at `pos` (already checked by the scanner).
ucs4_t hex4(std::string_view s, size_t pos) {
  unsigned v = 0;
  std::from_chars(s.data() + pos, s.data() + pos + 4, v, 16);
  return v;
}

// Whether any of the eight bytes of `w` is below `n` (n at most 128), or
// equal to `c`: the bit tricks of "Bit Twiddling Hacks" (haszero, hasless).
constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;
constexpr std::uint64_t kHighs = kOnes * 0x80;
constexpr std::uint64_t anyBelow(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHighs; }
constexpr std::uint64_t anyEqual(std::uint64_t w, unsigned char c) { return anyBelow(w ^ (kOnes * c), 1); }

// The end of the run from `pos` of string characters that need no second
// look: no quote, backslash or control character, and with `ascii` no byte
// from 0x80 up. Strings are most of a document, so this is most of a scan:
// eight bytes at a time while none of them needs that look.
size_t plainRun(std::string_view s, size_t pos, bool ascii) {
  const std::uint64_t highs = ascii ? kHighs : 0;
  for (std::uint64_t w; pos + 8 <= s.size(); pos += 8) {
    std::memcpy(&w, s.data() + pos, 8);
    if (anyBelow(w, 0x20) | anyEqual(w, '"') | anyEqual(w, '\\') | (w & highs)) break;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned top = ascii ? 0x80 : 0x100;
  while (pos < s.size() && p[pos] != '"' && p[pos] != '\\' && p[pos] >= 0x20 && p[pos] < top) ++pos;
  return pos;
}

bool isHighSurrogate(ucs4_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLowSurrogate(ucs4_t u) { return u >= 0xDC00 && u < 0xE000; }

// Checks the syntax of one value; iterative, so deep nesting cannot exhaust
// the stack. In Chromium's dialect it also writes the strict form of what it
// reads, piece by piece, as it goes.
class Scanner {
 public:
  Scanner(std::string_view s, const ScanRules& rules) : s_(s), rules_(rules) {}

  // The offset just past the first value. White space only fails with "EOF".
  std::expected<size_t, ScanError> scan() {
    pos_ = 0;
    if (rules_.chromium && s_.starts_with("\xEF\xBB\xBF")) {
      rewrite(0, 3, "");
      pos_ = 3;
    }
    if (auto r = space(); !r) return std::unexpected(r.error());
    if (pos_ == s_.size()) return stop(Fault::endOfInput, fail("EOF"));
    for (;;) {
      auto opened = value();
      if (!opened) return std::unexpected(opened.error());
      if (*opened) continue;
      for (;;) {  // close containers until one expects a further element
        if (stack_.empty()) return pos_;
        auto next = afterElement();
        if (!next) return std::unexpected(next.error());
        if (*next) break;
      }
    }
  }

  // The whole input as one value, in strict JSON: only white space (and in
  // Chromium's dialect comments) may follow it.
  std::expected<std::string, ScanError> document() {
    out_.emplace();
    auto end = scan();
    if (!end) return std::unexpected(end.error());
    out_->append(s_.substr(copied_, *end - copied_));
    std::string text = std::move(*out_);
    out_.reset();
    pos_ = *end;
    if (auto r = space(); !r) return std::unexpected(r.error());
    if (!atEnd()) return invalid("after top-level value");
    return text;
  }

 private:
  template <class T>
  using Step = std::expected<T, ScanError>;

  std::unexpected<ScanError> stop(Fault fault, std::unexpected<Error> e, size_t at) const {
    return std::unexpected(ScanError{fault, at, std::move(e.error())});
  }
  std::unexpected<ScanError> stop(Fault fault, std::unexpected<Error> e) const {
    return stop(fault, std::move(e), pos_);
  }
  std::unexpected<ScanError> invalid(std::string_view context) const {
    return stop(Fault::invalid, invalidCharacter(s_, pos_, context));
  }
  std::unexpected<ScanError> truncated() const { return stop(Fault::endOfInput, fail("unexpected EOF")); }
  bool atEnd() const { return pos_ >= s_.size(); }

  // Puts `with` in place of the input from `from` to `to` in the strict form
  // being written, if one is.
  void rewrite(size_t from, size_t to, std::string_view with) {
    if (!out_) return;
    out_->append(s_.substr(copied_, from - copied_));
    out_->append(with);
    copied_ = to;
  }

  // Skips white space and, in Chromium's dialect, comments: "//" to the end
  // of the line, "/*" to "*/" (one left open runs to the end of the input).
  Step<void> space() {
    for (pos_ = skipSpace(s_, pos_); rules_.chromium && (s_.substr(pos_, 2) == "//" || s_.substr(pos_, 2) == "/*");
         pos_ = skipSpace(s_, pos_)) {
      const size_t from = pos_;
      if (s_[pos_ + 1] == '/') {
        pos_ = std::min(s_.find_first_of("\r\n", pos_), s_.size());
      } else if (size_t end = s_.find("*/", pos_ + 2); end != std::string_view::npos) {
        pos_ = end + 2;
      } else {
        pos_ = s_.size();
        return truncated();
      }
      rewrite(from, pos_, " ");
    }
    return {};
  }

  // Chromium keeps numbers as doubles when they are no 32-bit integers, and
  // refuses one that a double cannot hold.
  Step<void> representable(size_t from) const {
    const std::string literal(s_.substr(from, pos_ - from));
    if (std::isinf(std::strtod(literal.c_str(), nullptr))) {
      return stop(Fault::invalid, fail("number cannot be represented"), from);
    }
    return {};
  }

  // Hands a literal that starts at `from` to the rules' check.
  Step<void> checked(size_t from) const {
    if (!rules_.check) return {};
    if (auto r = rules_.check(s_.substr(from, pos_ - from)); !r)
      return stop(Fault::refused, fail(r.error().text), from);
    return {};
  }

  // Scans a scalar or an empty container (false), or opens a container whose
  // first element comes next (true).
  Step<bool> value() {
    if (rules_.maxDepth && stack_.size() > rules_.maxDepth) {
      return stop(Fault::tooDeep, fail("exceeded max depth"), skipSpace(s_, pos_));
    }
    if (auto r = space(); !r) return std::unexpected(r.error());
    if (atEnd()) return truncated();
    char c = s_[pos_];
    if (c == '{' || c == '[') return open(c);
    size_t from = pos_;
    Step<void> r = c == '"'                 ? string()
                   : c == '-' || isDigit(c) ? number()
                   : c == 't'               ? literal("true")
                   : c == 'f'               ? literal("false")
                   : c == 'n'               ? literal("null")
                                            : invalid("looking for beginning of value");
    if (r && rules_.chromium && (c == '-' || isDigit(c))) r = representable(from);
    if (r && (c == '"' || c == '-' || isDigit(c))) r = checked(from);
    if (!r) return std::unexpected(r.error());
    return false;
  }

  Step<bool> open(char bracket) {
    const char close = bracket == '{' ? '}' : ']';
    ++pos_;
    if (auto r = space(); !r) return std::unexpected(r.error());
    if (atEnd()) return truncated();
    if (s_[pos_] == close) return ++pos_, false;
    stack_.push_back(bracket);
    if (bracket == '{') {
      if (auto r = key(); !r) return std::unexpected(r.error());
    }
    return true;
  }

  // A member name and its colon; `pos_` is at the name.
  Step<void> key() {
    if (s_[pos_] != '"') return invalid("looking for beginning of object key string");
    size_t from = pos_;
    if (auto r = string(); !r) return r;
    if (auto r = checked(from); !r) return r;
    if (auto r = space(); !r) return r;
    if (atEnd()) return truncated();
    if (s_[pos_] != ':') return invalid("after object key");
    ++pos_;
    return {};
  }

  // After an element of the innermost container: true when another element
  // follows (and has been started), false when the container closed.
  Step<bool> afterElement() {
    if (auto r = space(); !r) return std::unexpected(r.error());
    if (atEnd()) return truncated();
    const bool object = stack_.back() == '{';
    const char close = object ? '}' : ']';
    if (s_[pos_] == close) return closeContainer();
    if (s_[pos_] != ',') return invalid(object ? "after object key:value pair" : "after array element");
    const size_t comma = pos_++;
    if (rules_.chromium) {
      // A comma after the last element, which the strict form leaves out. A
      // comment after it may have copied it there already.
      const size_t written = out_ ? out_->size() + (comma - copied_) : 0;
      if (auto r = space(); !r) return std::unexpected(r.error());
      if (!atEnd() && s_[pos_] == close) {
        if (copied_ > comma) {
          out_->erase(written, 1);
        } else {
          rewrite(comma, comma + 1, "");
        }
        return closeContainer();
      }
    }
    if (!object) return true;
    if (auto r = space(); !r) return std::unexpected(r.error());
    if (atEnd()) return truncated();
    if (auto r = key(); !r) return std::unexpected(r.error());
    return true;
  }

  Step<bool> closeContainer() {
    ++pos_;
    stack_.pop_back();
    return false;
  }

  Step<void> string() {
    for (++pos_; !atEnd(); ++pos_) {
      pos_ = plainRun(s_, pos_, rules_.chromium);
      if (atEnd()) break;
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') return ++pos_, Step<void>{};
      if (c < 0x20) {
        if (!rules_.chromium || (c != '\n' && c != '\r')) return invalid("in string literal");
        rewrite(pos_, pos_ + 1, c == '\n' ? "\\n" : "\\r");
        continue;
      }
      if (c >= 0x80 && rules_.chromium) {
        const size_t n = utf8Length(s_, pos_);
        if (n == 0) return stop(Fault::invalid, fail("invalid UTF-8 in string literal"));
        pos_ += n - 1;
        continue;
      }
      if (c != '\\') continue;
      if (++pos_ == s_.size()) break;
      char e = s_[pos_];
      if (e == 'u') {
        if (auto r = hexDigits(4); !r) return r;
        if (rules_.chromium) {
          if (auto r = surrogates(); !r) return r;
        }
      } else if (e == 'x' && rules_.chromium) {
        // "\xNN" stands for the code point NN.
        const size_t escape = pos_ - 1;
        if (auto r = hexDigits(2); !r) return r;
        rewrite(escape, pos_ + 1, "\\u00" + std::string(s_.substr(pos_ - 1, 2)));
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return invalid("in string escape code");
      }
    }
    return truncated();
  }

  // Moves over `count` hex digits after the character at `pos_`.
  Step<void> hexDigits(int count) {
    for (int i = 0; i < count; ++i) {
      if (++pos_ == s_.size()) return truncated();
      if (!isHex(s_[pos_])) return invalid("in \\u hexadecimal character escape");
    }
    return {};
  }

  // At the last digit of a \u escape: a high surrogate must be followed by an
  // escaped low one, which is moved over too, and a low one never stands
  // alone, as Chromium refuses what is not valid UTF-16.
  Step<void> surrogates() {
    const size_t escape = pos_ - 5;
    const ucs4_t unit = hex4(s_, pos_ - 3);
    if (isHighSurrogate(unit) && s_.substr(pos_ + 1, 2) == "\\u") {
      pos_ += 2;
      if (auto r = hexDigits(4); !r) return r;
      if (isLowSurrogate(hex4(s_, pos_ - 3))) return {};
    } else if (!isHighSurrogate(unit) && !isLowSurrogate(unit)) {
      return {};
    }
    return stop(Fault::invalid, fail("lone surrogate in \\u escape"), escape);
  }

  // JSON's number grammar. A number may end the input: it is then complete.
  Step<void> number() {
    if (s_[pos_] == '-') {
      if (++pos_ == s_.size()) return truncated();
      if (!isDigit(s_[pos_])) return invalid("in numeric literal");
    }
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    if (!atEnd() && s_[pos_] == '.') {
      if (auto r = digits("after decimal point in numeric literal"); !r) return r;
    }
    if (!atEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      if (pos_ + 1 < s_.size() && (s_[pos_ + 1] == '+' || s_[pos_ + 1] == '-')) ++pos_;
      if (auto r = digits("in exponent of numeric literal"); !r) return r;
    }
    return {};
  }

  // One or more digits after the character at `pos_`.
  Step<void> digits(std::string_view context) {
    if (++pos_ == s_.size()) return truncated();
    if (!isDigit(s_[pos_])) return invalid(context);
    while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    return {};
  }

  // A misspelt literal is found at its first character.
  Step<void> literal(std::string_view word) {
    const size_t from = pos_;
    for (size_t i = 1; i < word.size(); ++i) {
      if (++pos_ == s_.size()) return truncated();
      if (s_[pos_] != word[i]) {
        auto e = invalid("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
        e.error().offset = from;
        return e;
      }
    }
    ++pos_;
    return {};
  }

  std::string_view s_;
  const ScanRules& rules_;
  size_t pos_ = 0;
  std::vector<char> stack_;
  std::optional<std::string> out_;  // the strict form, while document() writes one
  size_t copied_ = 0;               // how far the input has gone into it
};

// Reads the escape after a backslash at `pos`; returns the offset after it.
size_t unescape(std::string_view s, size_t pos, std::string& out) {
  char e = s[pos + 1];
  if (e != 'u') {
    static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
    out.push_back(to[from.find(e)]);
    return pos + 2;
  }
  ucs4_t u = hex4(s, pos + 2);
  pos += 6;
  if (isHighSurrogate(u) && s.substr(pos, 2) == "\\u" && isLowSurrogate(hex4(s, pos + 2))) {
    appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (hex4(s, pos + 2) - 0xDC00));
    return pos + 6;
  }
  // A lone surrogate cannot be written as UTF-8; the next escape stands alone.
  appendUtf8(out, isHighSurrogate(u) || isLowSurrogate(u) ? kReplacement : u);
  return pos;
}

// Skips the (well-formed) value at `pos`.
size_t skipValue(std::string_view s, size_t pos) {
  int depth = 0;
  do {
    pos = skipSpace(s, pos);
    char c = s[pos];
    if (c == '"') {
      for (++pos; s[pos] != '"'; ++pos) {
        if (s[pos] == '\\') ++pos;
      }
      ++pos;
    } else if (c == '{' || c == '[') {
      ++depth, ++pos;
    } else if (c == '}' || c == ']') {
      --depth, ++pos;
    } else if (c == ',' || c == ':') {
      ++pos;
    } else {
      while (pos < s.size() && !isSpace(s[pos]) && std::string_view(",:]}").find(s[pos]) == std::string_view::npos)
        ++pos;
    }
  } while (depth > 0);
  return pos;
}

}  // namespace

std::expected<std::size_t, ScanError> scanValue(std::string_view bytes, const ScanRules& rules) {
  return Scanner(bytes, rules).scan();
}

std::expected<std::string, ScanError> scanDocument(std::string_view bytes, const ScanRules& rules) {
  return Scanner(bytes, rules).document();
}

size_t skipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  return pos;
}

std::unexpected<Error> invalidCharacter(std::string_view bytes, size_t offset, std::string_view context) {
  return fail("invalid character " + showChar(bytes, offset) + " " + std::string(context));
}

// libunistring refuses overlong forms, surrogates and code points past U+10FFFF.
size_t utf8Length(std::string_view s, size_t pos, char32_t* uc) {
  ucs4_t c = 0;
  int n = u8_mbtoucr(&c, reinterpret_cast<const uint8_t*>(s.data() + pos), s.size() - pos);
  if (uc) *uc = c;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

const char* Cursor::type() const {
  switch (peek()) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

std::string Cursor::text() {
  std::string out;
  ++pos_;
  while (s_[pos_] != '"') {
    if (s_[pos_] == '\\') {
      pos_ = unescape(s_, pos_, out);
    } else if (static_cast<unsigned char>(s_[pos_]) < 0x80) {
      // A run of plain ASCII in one append: a key or path is mostly that.
      const size_t from = pos_;
      pos_ = std::max(plainRun(s_, pos_, true), pos_ + 1);
      out.append(s_.substr(from, pos_ - from));
    } else if (size_t n = utf8Length(s_, pos_)) {
      out.append(s_.substr(pos_, n));
      pos_ += n;
    } else {
      appendUtf8(out, kReplacement);  // each invalid byte on its own
      ++pos_;
    }
  }
  ++pos_;
  return out;
}

std::string_view Cursor::token() {
  size_t from = pos_;
  pos_ = skipValue(s_, pos_);
  return s_.substr(from, pos_ - from);
}

void Cursor::skip() { pos_ = skipValue(s_, pos_); }

bool Cursor::more() {
  pos_ = skipSpace(s_, pos_);
  char c = s_[pos_];
  if (c == '}' || c == ']') return ++pos_, false;
  if (c == ',') pos_ = skipSpace(s_, pos_ + 1);
  return true;
}

std::string Cursor::name() {
  std::string out = text();
  pos_ = skipSpace(s_, pos_) + 1;  // the colon
  pos_ = skipSpace(s_, pos_);
  return out;
}

}  // namespace tarn::json
