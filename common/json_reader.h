#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "error.h"

// The JSON reader both programs bind their records with. A document is first
// scanned whole for syntax; a Cursor then walks the text that the scan
// accepted, so a reader's binding rules never meet malformed JSON. How
// members bind, and which errors a program reports, is each program's own.
namespace tarn::json {

// Why a scan stopped.
enum class Fault {
  endOfInput,  // white space only ("EOF") or a value cut short ("unexpected EOF")
  invalid,     // an unexpected character, a misspelt literal, or what Chromium's dialect refuses, at `offset`
  tooDeep,     // a value nested deeper than ScanRules::maxDepth
  refused,     // ScanRules::check refused a literal; `error` is its error
};

struct ScanError {
  Fault fault;
  std::size_t offset;  // where the fault was found; the input's size at its end
  Error error;         // "EOF", "unexpected EOF", "invalid character 'x' looking for beginning of value", ...
};

struct ScanRules {
  // A value that sits inside more containers than this fails; 0: no limit.
  // The scan never recurses, so no limit is needed for the stack's sake.
  std::size_t maxDepth = 0;
  // Sees every string (quotes included, member names too) and number literal
  // in reading order, once its syntax is known good; an error stops the scan.
  std::function<Result<void>(std::string_view literal)> check;
  // Chromium's dialect: how base::JSONReader reads with
  // JSON_PARSE_CHROMIUM_EXTENSIONS | JSON_ALLOW_TRAILING_COMMAS (the options
  // of its policy files). A UTF-8 byte order mark may lead, "//" and "/* */"
  // comments count as white space, a comma may follow the last element or
  // member, and a string may hold raw line breaks (CR, LF) and "\xNN" escapes
  // (the code point NN). But a string must be valid UTF-8 without a lone
  // surrogate escape, and a number must fit a finite double. Read such a text
  // through scanDocument.
  bool chromium = false;
};

// Scans the first JSON value of `bytes` and returns the offset just past it;
// what follows is the caller's to judge.
[[nodiscard]] std::expected<std::size_t, ScanError> scanValue(std::string_view bytes, const ScanRules& rules = {});

// Scans all of `bytes` as one value, which only white space (and in
// Chromium's dialect comments) may follow, and returns the value in strict
// JSON for a Cursor: comments and trailing commas left out, raw line breaks
// and "\xNN" escapes written as escapes of RFC 8259.
[[nodiscard]] std::expected<std::string, ScanError> scanDocument(std::string_view bytes, const ScanRules& rules);

// The first offset at or after `pos` that is not JSON white space.
std::size_t skipSpace(std::string_view bytes, std::size_t pos);

// The scanner's wording for the character at `offset`: "invalid character 'x' " + `context`.
std::unexpected<Error> invalidCharacter(std::string_view bytes, std::size_t offset, std::string_view context);

// Length of the valid UTF-8 character at `pos` (stored in `*uc` if given),
// or 0 for a byte that does not start one.
std::size_t utf8Length(std::string_view text, std::size_t pos, char32_t* uc = nullptr);

// Walks one value that scanValue accepted, front to back. Each call starts at
// a value (or, in a container, where the next element may be) and moves past
// what it reads. Member names and values come in document order, so a later
// duplicate comes later.
class Cursor {
 public:
  explicit Cursor(std::string_view scanned) : s_(scanned), pos_(skipSpace(scanned, 0)) {}

  // The first character of the value here: '{', '[', '"', 't', 'f', 'n', '-' or a digit.
  char peek() const { return s_[pos_]; }
  // The value's JSON type as Go's decoder names it: "object", "array",
  // "string", "bool", "null" or "number".
  const char* type() const;

  // A string's decoded text: escapes decoded; invalid UTF-8 and lone
  // surrogate escapes become U+FFFD.
  std::string text();
  // A number's or literal's text as written.
  std::string_view token();
  // Moves past the value, containers whole.
  void skip();

  // Into the object or array here; then more() before each element.
  void enter() { ++pos_; }
  // True at the next element or member of the container entered last; false
  // once past its end.
  bool more();
  // A member's name; the cursor moves to its value.
  std::string name();

 private:
  std::string_view s_;
  std::size_t pos_;
};

}  // namespace tarn::json
