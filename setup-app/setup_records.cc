#include "setup_records.h"

#include <unistr.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <variant>

#include "json_reader.h"
#include "setup_members.h"

// The platform's default JSON decoding, on the shared reader rather than
// json-glib: json-glib accepts a second top-level value after the first and
// wraps large integers, and the child-process contract needs exactly one
// value with numbers read as doubles. The reader checks the syntax; what
// binds, and the wording of every error, is the app's own.
namespace tarn::setup {
namespace {

// A value may sit in the object and 256 levels below it.
constexpr std::size_t kMaxDepth = 257;

// A top-level member's value; nested objects and arrays are checked for
// syntax and then forgotten.
struct Other {};
using Value = std::variant<Other, double, std::string>;
using Members = std::map<std::string, Value>;

bool validUtf8(std::string_view text) {
  return u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == nullptr;
}

// A number that the reader has accepted, correctly rounded. Too large, or too
// small to be told from zero, is an error; a subnormal is kept. strtod reads
// the decimal point of the C locale, which a toolkit may set from the
// environment, so the JSON '.' is handed over as that point.
Result<double> toDouble(std::string_view number) {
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

// The four hex digits at `pos` (the reader has checked them).
unsigned hex4(std::string_view text, std::size_t pos) {
  unsigned value = 0;
  std::from_chars(text.data() + pos, text.data() + pos + 4, value, 16);
  return value;
}
bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Every \u escape of a string literal stands for a whole character: a
// surrogate only as the first half of a pair.
Result<void> wholeCharacters(std::string_view literal) {
  for (std::size_t pos = literal.find('\\'); pos != std::string_view::npos; pos = literal.find('\\', pos)) {
    if (literal[pos + 1] != 'u') {
      pos += 2;
      continue;
    }
    unsigned first = hex4(literal, pos + 2);
    pos += 6;
    if (isLowSurrogate(first)) return fail("invalid JSON string escape");
    if (!isHighSurrogate(first)) continue;
    if (literal.substr(pos, 2) != "\\u" || !isLowSurrogate(hex4(literal, pos + 2))) {
      return fail("invalid JSON string escape");
    }
    pos += 6;
  }
  return {};
}

// Refuses, in reading order, what the reader's syntax lets through.
Result<void> checkLiteral(std::string_view literal) {
  if (literal.front() == '"') return wholeCharacters(literal);
  if (auto number = toDouble(literal); !number) return std::unexpected(number.error());
  return {};
}

std::unexpected<Error> syntaxError(const json::ScanError& e) {
  switch (e.fault) {
    case json::Fault::endOfInput: return fail("unexpected end of JSON input");
    case json::Fault::invalid: break;
    case json::Fault::tooDeep: return fail("JSON nested too deeply");
    case json::Fault::refused: return std::unexpected(e.error);
  }
  return fail("invalid JSON at offset " + std::to_string(e.offset));
}

// Exactly one JSON object (white space around it allowed); its members by
// exact name, the later of two with one name winning.
Result<Members> readObject(std::string_view bytes) {
  if (!validUtf8(bytes)) return fail("JSON text is not valid UTF-8");
  const json::ScanRules rules{.maxDepth = kMaxDepth, .check = checkLiteral};
  auto end = json::scanValue(bytes, rules);
  if (!end) return syntaxError(end.error());
  if (std::size_t rest = json::skipSpace(bytes, *end); rest != bytes.size()) {
    return fail("invalid JSON at offset " + std::to_string(rest));
  }
  json::Cursor in(bytes.substr(0, *end));
  if (in.peek() != '{') return fail("JSON value is not an object");
  Members members;
  in.enter();
  while (in.more()) {
    Value& value = members[in.name()];
    if (in.peek() == '"') {
      value = in.text();
    } else if (std::string_view(in.type()) == "number") {
      value = *toDouble(in.token());
    } else {
      value = Other{};
      in.skip();
    }
  }
  return members;
}

Result<std::string> textMember(const Members& members, std::string_view key) {
  auto it = members.find(std::string(key));
  if (it == members.end()) return fail("missing member \"" + std::string(key) + "\"");
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return fail("member \"" + std::string(key) + "\" is not a string");
}

Result<double> numberMember(const Members& members, std::string_view key) {
  auto it = members.find(std::string(key));
  if (it == members.end()) return fail("missing member \"" + std::string(key) + "\"");
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  return fail("member \"" + std::string(key) + "\" is not a number");
}

}  // namespace

Result<SetupResult> decodeSetupResult(std::string_view bytes) {
  auto members = readObject(bytes);
  if (!members) return std::unexpected(members.error());
  SetupResult r;
  for (auto [key, field] : {std::pair{setup_members::kFolder, &r.folder},
                            {setup_members::kToken, &r.token},
                            {setup_members::kVersion, &r.version}}) {
    auto text = textMember(*members, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return r;
}

Result<SetupReceipt> decodeSetupReceipt(std::string_view bytes) {
  auto members = readObject(bytes);
  if (!members) return std::unexpected(members.error());
  auto token = textMember(*members, setup_members::kToken);
  if (!token) return std::unexpected(token.error());
  auto version = textMember(*members, setup_members::kVersion);
  if (!version) return std::unexpected(version.error());
  auto createdAt = numberMember(*members, setup_members::kCreatedAt);
  if (!createdAt) return std::unexpected(createdAt.error());
  return SetupReceipt{std::move(*token), std::move(*version), *createdAt};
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

// The doctor exits 0 when it found nothing in the way and 1 when it found
// something, or when it failed before looking, with its error on standard
// error and nothing on standard output.
std::optional<std::vector<std::string>> doctorProblems(int status, std::string_view out) {
  constexpr std::string_view kProblem = "problem: ";
  if (status != 0 && status != 1) return std::nullopt;
  std::vector<std::string> problems;
  while (!out.empty()) {
    const std::size_t end = std::min(out.find('\n'), out.size());
    if (std::string_view line = out.substr(0, end); line.starts_with(kProblem)) {
      problems.push_back(lossyUtf8(line.substr(kProblem.size())));
    }
    out.remove_prefix(std::min(end + 1, out.size()));
  }
  if (status == 1 && problems.empty()) return std::nullopt;
  return problems;
}

}  // namespace tarn::setup
