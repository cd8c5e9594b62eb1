#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"

// The updater's JSON: decoding into plain records, on the shared reader
// (json_reader.h), and compact encoding.
//
// Decoding binds one document to a record described by a table of fields.
// The whole value is scanned for syntax first, so a syntax error anywhere wins
// over a member that does not bind. Member names match a field's key exactly,
// else (except in decodeExact) ignoring case (Unicode simple case folding); a later duplicate wins; a
// null leaves a text, number or Boolean field unchanged and empties a list;
// invalid UTF-8 and lone surrogate escapes in
// text become U+FFFD. Number fields take only integers without fraction or
// exponent that fit in 64 signed bits.
namespace tarn::json {

// Where a member's value goes.
using Target = std::variant<std::string*, std::int64_t*, bool*, std::vector<std::string>*>;

struct Field {
  std::string_view key;  // the JSON member name
  Target target;
};

// Describes the record being decoded; `name` appears in type errors, for
// example "json: cannot unmarshal number into request.action of type string".
struct Record {
  std::string_view name;
  std::span<const Field> fields;
};

// The strict decoding of every document that comes from outside: a member
// that matches no field fails with `json: unknown field "<name>"` (the first
// problem found is reported), and anything but white space after the value
// fails with "trailing JSON data". White space only fails with "EOF"; a value
// cut short fails with "unexpected EOF".
[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, const Record& record);

// The ordinary decoding (the extension's manifest): unknown members are
// ignored; everything else as decodeStrict, except that text after the value
// fails with the scanner's message for it.
[[nodiscard]] Result<void> decodeLenient(std::string_view bytes, const Record& record);

// How a browser reads a file of its own (a native-messaging host manifest):
// member names match a field's key exactly, byte for byte; unknown members
// are ignored; a member that names a field a second time fails with
// `json: duplicate field "<name>"`. Otherwise as decodeLenient.
[[nodiscard]] Result<void> decodeExact(std::string_view bytes, const Record& record);

// A JSON string literal, quotes included. Besides the usual escapes, "<", ">"
// and "&" become \u003c, \u003e, \u0026, U+2028/U+2029 become \u2028/\u2029,
// and each byte that is not part of valid UTF-8 becomes \ufffd.
std::string quote(std::string_view text);

// Builds one compact object, members in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter& add(std::string_view key, std::string_view text);
  ObjectWriter& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
  ObjectWriter& add(std::string_view key, bool value);
  ObjectWriter& add(std::string_view key, std::int64_t value);
  ObjectWriter& add(std::string_view key, int value) { return add(key, std::int64_t{value}); }
  ObjectWriter& add(std::string_view key, std::span<const std::string> texts);
  // A member whose value is already encoded JSON. The add()s build on it;
  // called directly only by tests for now (nothing encodes a nested object).
  ObjectWriter& addRaw(std::string_view key, std::string_view json);
  // The object's text: "{...}" with no white space and no line break.
  std::string finish() const;

 private:
  std::string body_;
};

}  // namespace tarn::json
