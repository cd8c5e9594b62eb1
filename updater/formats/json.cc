// The updater's binding of JSON documents to its records, on top of the
// shared reader: member names matched exactly, else by simple case folding
// (the contract's rule; no packaged library binds that way), and the texts
// that the extension and the installer's callers show to the user.

#include "json.h"

#include <unicase.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "json_reader.h"

namespace tarn::json {
namespace {

// Simple case folding, character by character: lower then upper maps each
// character to one representative of its case class (so "K", "k" and the
// Kelvin sign agree). libunistring's full folding (u8_casefold) would also
// turn "ß" into "ss", which a member name match must not do. The dotted
// and dotless I only fold that way in Turkish, so they stay apart from "i".
std::u32string fold(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t uc = 0xFFFD;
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

bool isAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folding maps each ASCII letter to its capital and leaves the other ASCII
// characters alone, so two ASCII texts fold alike when they match ignoring
// ASCII case; other texts (the Kelvin sign folds like "k") take fold().
bool foldAlike(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
  }
  return fold(a) == fold(b);
}

const Field* findField(const Record& record, std::string_view name, Mode mode) {
  for (const Field& f : record.fields) {
    if (f.key == name) return &f;
  }
  if (mode == Mode::exact) return nullptr;
  for (const Field& f : record.fields) {
    if (foldAlike(f.key, name)) return &f;
  }
  return nullptr;
}

// Binds a well-formed document to a record, keeping the first problem and
// still walking the rest: the extension shows one message, for the first fault.
class Binder {
 public:
  Binder(std::string_view s, const Record& record, Mode mode) : in_(s), record_(record), mode_(mode) {}

  Result<void> bind() {
    if (in_.peek() == 'n') return {};
    if (in_.peek() != '{') return typeError(in_.type(), std::string(record_.name), "object");
    in_.enter();
    while (in_.more()) {
      std::string name = in_.name();
      if (const Field* field = findField(record_, name, mode_)) {
        if (mode_ == Mode::exact && !seen_.insert(field).second) keep(fail("json: duplicate field " + quoteName(name)));
        std::visit([&](auto* target) { assign(*field, target); }, field->target);
      } else {
        if (mode_ == Mode::strict) keep(fail("json: unknown field " + quoteName(name)));
        in_.skip();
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
  // Records a type error for the value here and skips it.
  void mismatch(const Field& f, std::string_view type) {
    keep(typeError(in_.type(), where(f), type));
    in_.skip();
  }

  void assign(const Field& f, std::string* target) {
    if (in_.peek() == 'n') return in_.skip();
    if (in_.peek() != '"') return mismatch(f, "string");
    *target = in_.text();
  }

  void assign(const Field& f, bool* target) {
    char c = in_.peek();
    if (c != 't' && c != 'f' && c != 'n') return mismatch(f, "bool");
    if (c != 'n') *target = c == 't';
    in_.skip();
  }

  // Only integers without fraction or exponent that fit 64 signed bits.
  void assign(const Field& f, std::int64_t* target) {
    if (in_.peek() == 'n') return in_.skip();
    if (std::string_view(in_.type()) != "number") return mismatch(f, "int64");
    std::string_view literal = in_.token();
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec != std::errc() || ptr != literal.data() + literal.size()) {
      keep(typeError("number " + std::string(literal), where(f), "int64"));
    } else {
      *target = value;
    }
  }

  // null empties the list; an array replaces it.
  void assign(const Field& f, std::vector<std::string>* target) {
    if (in_.peek() == 'n') {
      target->clear();
      return in_.skip();
    }
    if (in_.peek() != '[') return mismatch(f, "[]string");
    target->clear();
    in_.enter();
    while (in_.more()) assign(f, &target->emplace_back());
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

  Cursor in_;
  const Record& record_;
  Mode mode_;
  std::set<const Field*> seen_;
  Result<void> first_;
};

}  // namespace

Result<void> decodeStrict(std::string_view bytes, const Record& record) {
  auto end = scanValue(bytes);
  if (!end) return std::unexpected(end.error().error);
  if (auto bound = Binder(bytes.substr(0, *end), record, Mode::strict).bind(); !bound) return bound;
  if (skipSpace(bytes, *end) != bytes.size()) return fail("trailing JSON data");
  return {};
}

namespace {

Result<void> decodeWhole(std::string_view bytes, const Record& record, Mode mode) {
  auto end = scanValue(bytes);
  if (!end) return std::unexpected(end.error().error);
  if (size_t rest = skipSpace(bytes, *end); rest != bytes.size()) {
    return invalidCharacter(bytes, rest, "after top-level value");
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

}  // namespace tarn::json
