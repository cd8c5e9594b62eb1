#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "json_writer.h"

// The updater's JSON: decoding into plain records, on the shared reader
// (json_reader.h), and compact encoding in the host's escaping, on the
// shared writer (json_writer.h).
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

// The host's escaping: its replies and files may be embedded in HTML and
// script, so "<", ">" and "&" become \u003c, \u003e, \u0026; line feed,
// carriage return and tab take their short escapes.
inline constexpr Escaping kHostEscaping{.html = true, .shortControls = true};

// A JSON string literal in the host's escaping, quotes included.
inline std::string quote(std::string_view text) { return quote(text, kHostEscaping); }

// Builds one compact object in the host's escaping.
using ObjectWriter = BasicObjectWriter<kHostEscaping>;

}  // namespace tarn::json
