// A small strict JSON scanner of our own. The Debian-packaged libraries
// (nlohmann, jsoncpp, RapidJSON) each differ from what the extension and the
// installer's callers rely on, since they show our texts to the user:
// they throw or use their own end-of-input wording instead of "EOF" and
// "unexpected EOF", bind no record with exact-then-case-folded member names,
// reject or keep lone surrogate escapes instead of turning them into U+FFFD,
// and bind members while still parsing, so a late syntax error could lose to
// an early unknown member. The scanner checks the whole value first; the
// binder then walks text that is known to be well formed.

#include "json.h"

#include <unicase.h>
#include <unistr.h>

#include <charconv>
#include <cstdio>
#include <set>
#include <vector>

namespace tarn::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t skipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  return pos;
}

// Length of the valid UTF-8 character at `pos`, or 0 for an invalid byte.
// libunistring refuses overlong forms, surrogates and code points past U+10FFFF.
size_t utf8Length(std::string_view s, size_t pos, ucs4_t* uc = nullptr) {
  ucs4_t ignored;
  int n = u8_mbtoucr(uc ? uc : &ignored, reinterpret_cast<const uint8_t*>(s.data() + pos), s.size() - pos);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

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

// Checks the syntax of one value; iterative, so deep nesting cannot exhaust
// the stack.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // The offset just past the first value. White space only fails with "EOF".
  Result<size_t> scan() {
    pos_ = skipSpace(s_, 0);
    if (pos_ == s_.size()) return fail("EOF");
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

 private:
  std::unexpected<Error> invalid(std::string_view context) const {
    return fail("invalid character " + showChar(s_, pos_) + " " + std::string(context));
  }
  std::unexpected<Error> truncated() const { return fail("unexpected EOF"); }
  bool atEnd() const { return pos_ >= s_.size(); }

  // Scans a scalar or an empty container (false), or opens a container whose
  // first element comes next (true).
  Result<bool> value() {
    pos_ = skipSpace(s_, pos_);
    if (atEnd()) return truncated();
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      pos_ = skipSpace(s_, pos_);
      if (atEnd()) return truncated();
      if (s_[pos_] == '}') return ++pos_, false;
      stack_.push_back('{');
      if (auto r = key(); !r) return std::unexpected(r.error());
      return true;
    }
    if (c == '[') {
      ++pos_;
      pos_ = skipSpace(s_, pos_);
      if (atEnd()) return truncated();
      if (s_[pos_] == ']') return ++pos_, false;
      stack_.push_back('[');
      return true;
    }
    Result<void> r = invalid("looking for beginning of value");
    if (c == '"') r = string();
    if (c == '-' || isDigit(c)) r = number();
    if (c == 't') r = literal("true");
    if (c == 'f') r = literal("false");
    if (c == 'n') r = literal("null");
    if (!r) return std::unexpected(r.error());
    return false;
  }

  // A member name and its colon; `pos_` is at the name.
  Result<void> key() {
    if (s_[pos_] != '"') return invalid("looking for beginning of object key string");
    if (auto r = string(); !r) return r;
    pos_ = skipSpace(s_, pos_);
    if (atEnd()) return truncated();
    if (s_[pos_] != ':') return invalid("after object key");
    ++pos_;
    return {};
  }

  // After an element of the innermost container: true when another element
  // follows (and has been started), false when the container closed.
  Result<bool> afterElement() {
    pos_ = skipSpace(s_, pos_);
    if (atEnd()) return truncated();
    char c = s_[pos_];
    bool object = stack_.back() == '{';
    if (c == (object ? '}' : ']')) {
      ++pos_;
      stack_.pop_back();
      return false;
    }
    if (c != ',') return invalid(object ? "after object key:value pair" : "after array element");
    ++pos_;
    if (!object) return true;
    pos_ = skipSpace(s_, pos_);
    if (atEnd()) return truncated();
    if (auto r = key(); !r) return std::unexpected(r.error());
    return true;
  }

  Result<void> string() {
    for (++pos_; !atEnd(); ++pos_) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') return ++pos_, Result<void>{};
      if (c < 0x20) return invalid("in string literal");
      if (c != '\\') continue;
      if (++pos_ == s_.size()) break;
      char e = s_[pos_];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (++pos_ == s_.size()) return truncated();
          if (!isHex(s_[pos_])) return invalid("in \\u hexadecimal character escape");
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return invalid("in string escape code");
      }
    }
    return truncated();
  }

  // JSON's number grammar. A number may end the input: it is then complete.
  Result<void> number() {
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
  Result<void> digits(std::string_view context) {
    if (++pos_ == s_.size()) return truncated();
    if (!isDigit(s_[pos_])) return invalid(context);
    while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    return {};
  }

  Result<void> literal(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i) {
      if (++pos_ == s_.size()) return truncated();
      if (s_[pos_] != word[i]) {
        return invalid("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
      }
    }
    ++pos_;
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::vector<char> stack_;
};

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

bool isHighSurrogate(ucs4_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLowSurrogate(ucs4_t u) { return u >= 0xDC00 && u < 0xE000; }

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

// Decodes the (well-formed) string literal at `pos`, advancing past it.
std::string decodeString(std::string_view s, size_t& pos) {
  std::string out;
  ++pos;
  while (s[pos] != '"') {
    if (s[pos] == '\\') {
      pos = unescape(s, pos, out);
    } else if (static_cast<unsigned char>(s[pos]) < 0x80) {
      out.push_back(s[pos++]);
    } else if (size_t n = utf8Length(s, pos)) {
      out.append(s.substr(pos, n));
      pos += n;
    } else {
      appendUtf8(out, kReplacement);  // each invalid byte on its own
      ++pos;
    }
  }
  ++pos;
  return out;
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

const char* kindOf(char c) {
  switch (c) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// Simple case folding, character by character: lower then upper maps each
// character to one representative of its case class (so "K", "k" and the
// Kelvin sign agree). libunistring's full folding (u8_casefold) would also
// turn "ß" into "ss", which a member name match must not do. The dotted
// and dotless I only fold that way in Turkish, so they stay apart from "i".
std::u32string fold(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) {
    ucs4_t uc = kReplacement;
    size_t n = utf8Length(text, pos, &uc);
    out.push_back(uc == 0x130 || uc == 0x131 ? uc : uc_toupper(uc_tolower(uc)));
    pos += n ? n : 1;
  }
  return out;
}

// Which members bind and what else fails.
enum class Mode {
  strict,   // unknown members fail
  lenient,  // unknown members are skipped
  exact,    // names match without folding; a field named twice fails
};

const Field* findField(const Record& record, std::string_view name, Mode mode) {
  for (const Field& f : record.fields) {
    if (f.key == name) return &f;
  }
  if (mode == Mode::exact) return nullptr;
  std::u32string folded = fold(name);
  for (const Field& f : record.fields) {
    if (fold(f.key) == folded) return &f;
  }
  return nullptr;
}

// Binds a well-formed document to a record, keeping the first problem and
// still walking the rest: the extension shows one message, for the first fault.
class Binder {
 public:
  Binder(std::string_view s, const Record& record, Mode mode) : s_(s), record_(record), mode_(mode) {}

  Result<void> bind() {
    pos_ = skipSpace(s_, 0);
    char c = s_[pos_];
    if (c == 'n') return {};
    if (c != '{') return typeError(kindOf(c), std::string(record_.name), "object");
    ++pos_;
    for (;;) {
      pos_ = skipSpace(s_, pos_);
      if (s_[pos_] == '}') break;
      if (s_[pos_] == ',') pos_ = skipSpace(s_, pos_ + 1);
      std::string name = decodeString(s_, pos_);
      pos_ = skipSpace(s_, pos_) + 1;  // the colon
      pos_ = skipSpace(s_, pos_);
      if (const Field* field = findField(record_, name, mode_)) {
        if (mode_ == Mode::exact && !seen_.insert(field).second) keep(fail("json: duplicate field " + quoteName(name)));
        std::visit([&](auto* target) { assign(*field, target); }, field->target);
      } else {
        if (mode_ == Mode::strict) keep(fail("json: unknown field " + quoteName(name)));
        pos_ = skipValue(s_, pos_);
      }
    }
    return first_;
  }

 private:
  void keep(std::unexpected<Error> e) {
    if (first_) first_ = std::move(e);
  }
  std::unexpected<Error> typeError(std::string_view found, const std::string& where, std::string_view type) {
    return fail("json: cannot unmarshal " + std::string(found) + " into " + where + " of type " + std::string(type));
  }
  std::string where(const Field& f) const { return std::string(record_.name) + "." + std::string(f.key); }
  // Records a type error for the value at `pos_` and skips it.
  void mismatch(const Field& f, std::string_view type) {
    keep(typeError(kindOf(s_[pos_]), where(f), type));
    pos_ = skipValue(s_, pos_);
  }

  void assign(const Field& f, std::string* target) {
    if (s_[pos_] == 'n') return void(pos_ = skipValue(s_, pos_));
    if (s_[pos_] != '"') return mismatch(f, "string");
    *target = decodeString(s_, pos_);
  }

  void assign(const Field& f, bool* target) {
    char c = s_[pos_];
    if (c != 't' && c != 'f' && c != 'n') return mismatch(f, "bool");
    if (c != 'n') *target = c == 't';
    pos_ = skipValue(s_, pos_);
  }

  // Only integers without fraction or exponent that fit 64 signed bits.
  void assign(const Field& f, std::int64_t* target) {
    char c = s_[pos_];
    if (c == 'n') return void(pos_ = skipValue(s_, pos_));
    if (c != '-' && !isDigit(c)) return mismatch(f, "int64");
    size_t end = skipValue(s_, pos_);
    std::string_view literal = s_.substr(pos_, end - pos_);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec != std::errc() || ptr != literal.data() + literal.size()) {
      keep(typeError("number " + std::string(literal), where(f), "int64"));
    } else {
      *target = value;
    }
    pos_ = end;
  }

  // null empties the list; an array replaces it.
  void assign(const Field& f, std::vector<std::string>* target) {
    char c = s_[pos_];
    if (c == 'n') {
      target->clear();
      return void(pos_ = skipValue(s_, pos_));
    }
    if (c != '[') return mismatch(f, "[]string");
    target->clear();
    pos_ = skipSpace(s_, pos_ + 1);
    while (s_[pos_] != ']') {
      if (s_[pos_] == ',') pos_ = skipSpace(s_, pos_ + 1);
      std::string& item = target->emplace_back();
      assign(f, &item);
      pos_ = skipSpace(s_, pos_);
    }
    ++pos_;
  }

  // The member name in double quotes, escaped so the message stays one line.
  static std::string quoteName(std::string_view name) {
    std::string out = "\"";
    for (unsigned char c : name) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

  std::string_view s_;
  const Record& record_;
  Mode mode_;
  std::set<const Field*> seen_;
  size_t pos_ = 0;
  Result<void> first_;
};

}  // namespace

Result<void> decodeStrict(std::string_view bytes, const Record& record) {
  auto end = Scanner(bytes).scan();
  if (!end) return std::unexpected(end.error());
  if (auto bound = Binder(bytes.substr(0, *end), record, Mode::strict).bind(); !bound) return bound;
  if (skipSpace(bytes, *end) != bytes.size()) return fail("trailing JSON data");
  return {};
}

namespace {

Result<void> decodeWhole(std::string_view bytes, const Record& record, Mode mode) {
  auto end = Scanner(bytes).scan();
  if (!end) return std::unexpected(end.error());
  if (size_t rest = skipSpace(bytes, *end); rest != bytes.size()) {
    return fail("invalid character " + showChar(bytes, rest) + " after top-level value");
  }
  return Binder(bytes.substr(0, *end), record, mode).bind();
}

}  // namespace

Result<void> decodeLenient(std::string_view bytes, const Record& record) {
  return decodeWhole(bytes, record, Mode::lenient);
}

Result<void> decodeExact(std::string_view bytes, const Record& record) {
  return decodeWhole(bytes, record, Mode::exact);
}

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
      }
      // "<", ">" and "&" are escaped so a reply is safe to embed in HTML.
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    ucs4_t uc = 0;
    size_t n = utf8Length(text, pos, &uc);
    if (n == 0) {
      out += "\\ufffd";
      ++pos;
    } else {
      // JavaScript source cannot hold raw line and paragraph separators.
      if (uc == 0x2028 || uc == 0x2029) {
        out += uc == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(pos, n));
      }
      pos += n;
    }
  }
  return out + "\"";
}

ObjectWriter& ObjectWriter::addRaw(std::string_view key, std::string_view json) {
  if (!body_.empty()) body_ += ',';
  body_ += quote(key);
  body_ += ':';
  body_ += json;
  return *this;
}

ObjectWriter& ObjectWriter::add(std::string_view key, std::string_view text) { return addRaw(key, quote(text)); }
ObjectWriter& ObjectWriter::add(std::string_view key, bool value) { return addRaw(key, value ? "true" : "false"); }
ObjectWriter& ObjectWriter::add(std::string_view key, std::int64_t value) { return addRaw(key, std::to_string(value)); }

ObjectWriter& ObjectWriter::add(std::string_view key, std::span<const std::string> texts) {
  std::string list = "[";
  for (const std::string& text : texts) {
    if (list.size() > 1) list += ',';
    list += quote(text);
  }
  return addRaw(key, list + "]");
}

std::string ObjectWriter::finish() const { return "{" + body_ + "}"; }

}  // namespace tarn::json
