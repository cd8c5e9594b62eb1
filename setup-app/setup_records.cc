#include "setup_records.h"

#include <unistr.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <variant>

// Hand-written rather than json-glib: json-glib accepts a second top-level
// value after the first and wraps large integers, and the child-process
// contract needs exactly one value with numbers read as doubles.
namespace tarn::setup {
namespace {

constexpr int kMaxDepth = 256;

// A top-level member's value; nested objects and arrays are checked for
// syntax and then forgotten.
struct Other {};
using Value = std::variant<Other, double, std::string>;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::map<std::string, Value>> topObject() {
    skipSpace();
    if (atEnd()) return fail("unexpected end of JSON input");
    if (peek() != '{') {
      Value ignored;
      if (auto ok = value(0, ignored); !ok) return std::unexpected(ok.error());
      if (auto ok = end(); !ok) return std::unexpected(ok.error());
      return fail("JSON value is not an object");
    }
    std::map<std::string, Value> members;
    if (auto ok = object(0, &members); !ok) return std::unexpected(ok.error());
    if (auto ok = end(); !ok) return std::unexpected(ok.error());
    return members;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  std::unexpected<Error> bad() const {
    if (atEnd()) return fail("unexpected end of JSON input");
    return fail("invalid JSON at offset " + std::to_string(pos_));
  }
  Result<void> expect(char c) {
    skipSpace();
    if (atEnd() || peek() != c) return bad();
    ++pos_;
    return {};
  }
  Result<void> end() {
    skipSpace();
    if (!atEnd()) return bad();
    return {};
  }

  Result<void> value(int depth, Value& out) {
    if (depth > kMaxDepth) return fail("JSON nested too deeply");
    skipSpace();
    if (atEnd()) return bad();
    switch (peek()) {
      case '{': out = Other{}; return object(depth + 1, nullptr);
      case '[': out = Other{}; return array(depth + 1);
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        out = std::move(*s);
        return {};
      }
      case 't': out = Other{}; return literal("true");
      case 'f': out = Other{}; return literal("false");
      case 'n': out = Other{}; return literal("null");
      default: return number(out);
    }
  }

  Result<void> object(int depth, std::map<std::string, Value>* members) {
    ++pos_;  // '{'
    skipSpace();
    if (!atEnd() && peek() == '}') return ++pos_, Result<void>{};
    for (;;) {
      skipSpace();
      if (atEnd() || peek() != '"') return bad();
      auto key = string();
      if (!key) return std::unexpected(key.error());
      if (auto ok = expect(':'); !ok) return ok;
      Value v;
      if (auto ok = value(depth, v); !ok) return ok;
      if (members) (*members)[*key] = std::move(v);
      skipSpace();
      if (atEnd()) return bad();
      if (peek() == '}') return ++pos_, Result<void>{};
      if (peek() != ',') return bad();
      ++pos_;
    }
  }

  Result<void> array(int depth) {
    ++pos_;  // '['
    skipSpace();
    if (!atEnd() && peek() == ']') return ++pos_, Result<void>{};
    for (;;) {
      Value ignored;
      if (auto ok = value(depth, ignored); !ok) return ok;
      skipSpace();
      if (atEnd()) return bad();
      if (peek() == ']') return ++pos_, Result<void>{};
      if (peek() != ',') return bad();
      ++pos_;
    }
  }

  Result<void> literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return bad();
    pos_ += word.size();
    return {};
  }

  Result<void> number(Value& out) {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ > from;
    };
    if (!atEnd() && peek() == '-') ++pos_;
    if (!atEnd() && peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return bad();
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) return bad();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return bad();
    }
    auto d = toDouble(text_.substr(start, pos_ - start));
    if (!d) return std::unexpected(d.error());
    out = *d;
    return {};
  }

  // A number that the grammar above has accepted, correctly rounded. Too
  // large, or too small to be told from zero, is an error; a subnormal is
  // kept. strtod reads the decimal point of the C locale, which a toolkit may
  // set from the environment, so the JSON '.' is handed over as that point.
  static Result<double> toDouble(std::string_view number) {
    std::string text;
    for (char c : number) {
      if (c == '.') {
        text += std::localeconv()->decimal_point;
      } else {
        text += c;
      }
    }
    double d = std::strtod(text.c_str(), nullptr);
    std::string_view significand = number.substr(0, number.find_first_of("eE"));
    bool nonZero = significand.find_first_of("123456789") != std::string_view::npos;
    if (std::isinf(d) || (d == 0 && nonZero)) return fail("JSON number out of range");
    return d;
  }

  Result<unsigned> hex4() {
    if (text_.size() - pos_ < 4) return bad();
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_];
      unsigned d = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : 16;
      if (d == 16) return bad();
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  Result<unsigned> escapedCodePoint() {
    auto high = hex4();
    if (!high) return high;
    if (*high >= 0xDC00 && *high <= 0xDFFF) return fail("invalid JSON string escape");
    if (*high < 0xD800 || *high > 0xDBFF) return *high;
    if (text_.substr(pos_, 2) != "\\u") return fail("invalid JSON string escape");
    pos_ += 2;
    auto low = hex4();
    if (!low) return low;
    if (*low < 0xDC00 || *low > 0xDFFF) return fail("invalid JSON string escape");
    return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
  }

  Result<std::string> string() {
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (atEnd()) return bad();
      unsigned char c = peek();
      if (c == '"') return ++pos_, out;
      if (c < 0x20) return bad();
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (atEnd()) return bad();
      char e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = escapedCodePoint();
          if (!cp) return std::unexpected(cp.error());
          uint8_t buf[6];
          int n = u8_uctomb(buf, *cp, sizeof buf);
          out.append(reinterpret_cast<char*>(buf), n > 0 ? n : 0);
          break;
        }
        default: --pos_; return bad();
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

Result<std::map<std::string, Value>> parseObject(std::string_view bytes) {
  if (u8_check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != nullptr)
    return fail("JSON text is not valid UTF-8");
  return Parser(bytes).topObject();
}

Result<std::string> textMember(const std::map<std::string, Value>& members, const std::string& key) {
  auto it = members.find(key);
  if (it == members.end()) return fail("missing member \"" + key + "\"");
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return fail("member \"" + key + "\" is not a string");
}

Result<double> numberMember(const std::map<std::string, Value>& members, const std::string& key) {
  auto it = members.find(key);
  if (it == members.end()) return fail("missing member \"" + key + "\"");
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  return fail("member \"" + key + "\" is not a number");
}

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end a line in older script engines.
      out += (static_cast<unsigned char>(text[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

bool validUtf8(std::string_view text) {
  return u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == nullptr;
}

}  // namespace

Result<SetupResult> decodeSetupResult(std::string_view bytes) {
  auto members = parseObject(bytes);
  if (!members) return std::unexpected(members.error());
  SetupResult r;
  for (auto [key, field] : {std::pair{"folder", &r.folder}, {"token", &r.token}, {"version", &r.version}}) {
    auto text = textMember(*members, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return r;
}

Result<SetupReceipt> decodeSetupReceipt(std::string_view bytes) {
  auto members = parseObject(bytes);
  if (!members) return std::unexpected(members.error());
  auto token = textMember(*members, "token");
  if (!token) return std::unexpected(token.error());
  auto version = textMember(*members, "version");
  if (!version) return std::unexpected(version.error());
  auto createdAt = numberMember(*members, "createdAt");
  if (!createdAt) return std::unexpected(createdAt.error());
  return SetupReceipt{std::move(*token), std::move(*version), *createdAt};
}

std::optional<std::string> encodeEvent(const Event& event) {
  std::string out = "{";
  for (const auto& [key, value] : event) {
    if (!validUtf8(key) || !validUtf8(value)) return std::nullopt;
    if (out.size() > 1) out += ',';
    appendEscaped(out, key);
    out += ':';
    appendEscaped(out, value);
  }
  out += '}';
  return out;
}

std::string lossyUtf8(std::string_view bytes) {
  std::string out;
  auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    ucs4_t cp;
    int n = u8_mbtouc(&cp, p, left);
    uint8_t buf[6];
    int m = u8_uctomb(buf, cp, sizeof buf);
    out.append(reinterpret_cast<char*>(buf), m > 0 ? m : 0);
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace tarn::setup
