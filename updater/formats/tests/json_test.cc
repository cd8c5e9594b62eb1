#include "json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::json {
namespace {

// A record with one field of every kind the decoder binds.
struct Probe {
  std::string name;
  std::string runningVersion;
  std::int64_t count = 0;
  bool flag = false;
  std::vector<std::string> items;

  Result<void> decode(std::string_view text, bool strict = true) {
    const Field fields[] = {
        {"name", &name}, {"runningVersion", &runningVersion}, {"count", &count}, {"flag", &flag}, {"items", &items},
    };
    Record record{"probe", fields};
    return strict ? decodeStrict(text, record) : decodeLenient(text, record);
  }
};

std::string errorOf(const Result<void>& r) { return r ? "" : r.error().text; }

struct ErrorCase {
  std::string input;
  std::string error;  // empty: accepted
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class StrictErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(StrictErrors, ReportsTheExpectedText) {
  Probe p;
  EXPECT_EQ(errorOf(p.decode(GetParam().input)), GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    EndOfInput, StrictErrors,
    testing::Values(ErrorCase{"", "EOF"}, ErrorCase{" \t\r\n", "EOF"}, ErrorCase{"{", "unexpected EOF"},
                    ErrorCase{"{\"name\"", "unexpected EOF"}, ErrorCase{"{\"name\":", "unexpected EOF"},
                    ErrorCase{"{\"name\":\"x", "unexpected EOF"}, ErrorCase{"{\"name\":\"\\u00", "unexpected EOF"},
                    ErrorCase{"{\"name\":\"x\\", "unexpected EOF"}, ErrorCase{"[1,", "unexpected EOF"},
                    ErrorCase{"tru", "unexpected EOF"}, ErrorCase{"-", "unexpected EOF"},
                    ErrorCase{"{\"count\":1.", "unexpected EOF"}, ErrorCase{"{\"count\":1e+", "unexpected EOF"},
                    ErrorCase{"{\"name\":\"x\" ", "unexpected EOF"}));

INSTANTIATE_TEST_SUITE_P(
    Syntax, StrictErrors,
    testing::Values(ErrorCase{"x", "invalid character 'x' looking for beginning of value"},
                    ErrorCase{"{'name':1}", "invalid character '\\'' looking for beginning of object key string"},
                    ErrorCase{"{\"name\" 1}", "invalid character '1' after object key"},
                    ErrorCase{"{\"name\":\"a\" \"b\"}", "invalid character '\"' after object key:value pair"},
                    ErrorCase{"{\"name\":\"a\",}", "invalid character '}' looking for beginning of object key string"},
                    ErrorCase{"{\"items\":[\"a\" \"b\"]}", "invalid character '\"' after array element"},
                    ErrorCase{"[1,]", "invalid character ']' looking for beginning of value"},
                    ErrorCase{"{\"name\":\"a\nb\"}", "invalid character '\\n' in string literal"},
                    ErrorCase{"{\"name\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
                    ErrorCase{"{\"name\":\"\\x\"}", "invalid character 'x' in string escape code"},
                    ErrorCase{"{\"name\":\"\\u12g4\"}", "invalid character 'g' in \\u hexadecimal character escape"},
                    ErrorCase{"{\"count\":-x}", "invalid character 'x' in numeric literal"},
                    ErrorCase{"{\"count\":1.x}", "invalid character 'x' after decimal point in numeric literal"},
                    ErrorCase{"{\"count\":1ex}", "invalid character 'x' in exponent of numeric literal"},
                    ErrorCase{"{\"count\":01}", "invalid character '1' after object key:value pair"},
                    ErrorCase{"{\"flag\":trux}", "invalid character 'x' in literal true (expecting 'e')"},
                    ErrorCase{"{\"name\":\xc3\xa9}", "invalid character '\xc3\xa9' looking for beginning of value"},
                    ErrorCase{"{\"name\":\xff}", "invalid character '\\xff' looking for beginning of value"},
                    // The whole value is checked before any member is bound.
                    ErrorCase{"{\"other\":1,\"name\":@}", "invalid character '@' looking for beginning of value"}));

INSTANTIATE_TEST_SUITE_P(
    Binding, StrictErrors,
    testing::Values(ErrorCase{"{\"other\":1}", "json: unknown field \"other\""},
                    ErrorCase{"{\"a\\\"b\":1}", "json: unknown field \"a\\\"b\""},
                    ErrorCase{"{\"a\\nb\":1}", "json: unknown field \"a\\x0ab\""},
                    ErrorCase{"{\"name\":1}", "json: cannot unmarshal number into probe.name of type string"},
                    ErrorCase{"{\"name\":{\"x\":[1]}}", "json: cannot unmarshal object into probe.name of type string"},
                    ErrorCase{"{\"count\":\"1\"}", "json: cannot unmarshal string into probe.count of type int64"},
                    ErrorCase{"{\"count\":1.5}", "json: cannot unmarshal number 1.5 into probe.count of type int64"},
                    ErrorCase{"{\"count\":1.0}", "json: cannot unmarshal number 1.0 into probe.count of type int64"},
                    ErrorCase{"{\"count\":1e3}", "json: cannot unmarshal number 1e3 into probe.count of type int64"},
                    ErrorCase{"{\"count\":9223372036854775808}",
                              "json: cannot unmarshal number 9223372036854775808 into probe.count of type int64"},
                    ErrorCase{"{\"count\":-9223372036854775809}",
                              "json: cannot unmarshal number -9223372036854775809 into probe.count of type int64"},
                    ErrorCase{"{\"flag\":0}", "json: cannot unmarshal number into probe.flag of type bool"},
                    ErrorCase{"{\"items\":\"a\"}", "json: cannot unmarshal string into probe.items of type []string"},
                    ErrorCase{"{\"items\":[\"a\",2]}", "json: cannot unmarshal number into probe.items of type string"},
                    ErrorCase{"[]", "json: cannot unmarshal array into probe of type object"},
                    ErrorCase{"\"x\"", "json: cannot unmarshal string into probe of type object"},
                    ErrorCase{"7", "json: cannot unmarshal number into probe of type object"},
                    // The first problem wins, whichever kind it is.
                    ErrorCase{"{\"name\":1,\"other\":2}",
                              "json: cannot unmarshal number into probe.name of type string"},
                    ErrorCase{"{\"other\":2,\"name\":1}", "json: unknown field \"other\""},
                    // Binding problems win over trailing data.
                    ErrorCase{"{\"other\":2} x", "json: unknown field \"other\""}));

INSTANTIATE_TEST_SUITE_P(Trailing, StrictErrors,
                         testing::Values(ErrorCase{"{\"name\":\"a\"}\n", ""},
                                         ErrorCase{"  {\"name\":\"a\"}  \t\r\n", ""},
                                         ErrorCase{"{\"name\":\"a\"}{}", "trailing JSON data"},
                                         ErrorCase{"{\"name\":\"a\"} {\"name\":\"b\"}", "trailing JSON data"},
                                         ErrorCase{"{\"name\":\"a\"}x", "trailing JSON data"},
                                         ErrorCase{"{\"name\":\"a\"}}", "trailing JSON data"},
                                         ErrorCase{std::string("{}\0", 3), "trailing JSON data"},
                                         ErrorCase{"null null", "trailing JSON data"}, ErrorCase{"null", ""},
                                         ErrorCase{"{} 1", "trailing JSON data"}));

TEST(Strict, BindsEveryKindOfField) {
  Probe p;
  ASSERT_TRUE(p.decode(R"({"name":"a\"\\\/\b\f\n\r\t\u00e9","runningVersion":"1.2","count":-42,"flag":true,)"
                       R"("items":["x",null,"y"]})"));
  EXPECT_EQ(p.name, "a\"\\/\b\f\n\r\t\xc3\xa9");
  EXPECT_EQ(p.runningVersion, "1.2");
  EXPECT_EQ(p.count, -42);
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.items, (std::vector<std::string>{"x", "", "y"}));
}

TEST(Strict, IntegerLimits) {
  Probe p;
  ASSERT_TRUE(p.decode(R"({"count":9223372036854775807})"));
  EXPECT_EQ(p.count, INT64_MAX);
  ASSERT_TRUE(p.decode(R"({"count":-9223372036854775808})"));
  EXPECT_EQ(p.count, INT64_MIN);
  ASSERT_TRUE(p.decode(R"({"count":-0})"));
  EXPECT_EQ(p.count, 0);
}

TEST(Strict, NullLeavesScalarsAndEmptiesLists) {
  Probe p{.name = "keep", .count = 7, .flag = true, .items = {"gone"}};
  ASSERT_TRUE(p.decode(R"({"name":null,"count":null,"flag":null,"items":null})"));
  EXPECT_EQ(p.name, "keep");
  EXPECT_EQ(p.count, 7);
  EXPECT_TRUE(p.flag);
  EXPECT_TRUE(p.items.empty());

  ASSERT_TRUE(p.decode("null"));
  EXPECT_EQ(p.name, "keep");
}

TEST(Strict, LaterDuplicateWinsAndUnknownValuesAreSkippedWhole) {
  Probe p;
  ASSERT_TRUE(p.decode(R"({"name":"a","NAME":"b","items":["1"],"items":["2","3"]})"));
  EXPECT_EQ(p.name, "b");
  EXPECT_EQ(p.items, (std::vector<std::string>{"2", "3"}));

  Probe lenient;
  ASSERT_TRUE(lenient.decode(R"({"x":{"name":"no","y":[{"z":"]}"}]},"name":"yes"})", false));
  EXPECT_EQ(lenient.name, "yes");
}

struct NameCase {
  std::string member;
  bool matches;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << testing::PrintToString(c.member); }

class MemberNames : public testing::TestWithParam<NameCase> {};

// Names match exactly first, else under simple case folding.
TEST_P(MemberNames, MatchIgnoringCase) {
  Probe p;
  auto r = p.decode("{\"" + GetParam().member + "\":\"v\"}");
  EXPECT_EQ(r.has_value(), GetParam().matches) << GetParam().member;
  if (GetParam().matches) {
    EXPECT_EQ(p.name.empty() ? p.runningVersion : p.name, "v");
  }
}

INSTANTIATE_TEST_SUITE_P(Folding, MemberNames,
                         testing::Values(NameCase{"name", true}, NameCase{"Name", true}, NameCase{"NAME", true},
                                         NameCase{"RUNNINGVERSION", true}, NameCase{"runningversion", true},
                                         NameCase{"\\u004eame", true},  // escapes are decoded before matching
                                         NameCase{"runningVer\xc5\xbfion", true},   // long s folds like "s"
                                         NameCase{"runn\xc4\xb1ngVersion", false},  // dotless i is not "i"
                                         NameCase{"RUNN\xc4\xb0NGVERSION", false},  // nor is dotted capital I
                                         NameCase{"name ", false}, NameCase{"nam", false}));

TEST(Strict, ExactMatchIsPreferredOverFoldedOne) {
  std::string lower, upper;
  const Field fields[] = {{"key", &lower}, {"KEY", &upper}};
  ASSERT_TRUE(decodeStrict(R"({"KEY":"u","key":"l","Key":"f"})", Record{"r", fields}));
  EXPECT_EQ(upper, "u");
  EXPECT_EQ(lower, "f");  // "Key" folds onto the first field with a folded match
}

TEST(Strict, KelvinSignFoldsLikeK) {
  std::string value;
  const Field fields[] = {{"key", &value}};
  ASSERT_TRUE(
      decodeStrict("{\"\xe2\x84\xaa"
                   "ey\":\"v\"}",
                   Record{"r", fields}));
  EXPECT_EQ(value, "v");
}

struct TextCase {
  std::string literal;  // inside the quotes
  std::string decoded;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << testing::PrintToString(c.literal); }

class TextValues : public testing::TestWithParam<TextCase> {};

TEST_P(TextValues, DecodeToValidUtf8) {
  Probe p;
  ASSERT_TRUE(p.decode("{\"name\":\"" + GetParam().literal + "\"}"));
  EXPECT_EQ(p.name, GetParam().decoded) << GetParam().literal;
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, TextValues,
    testing::Values(TextCase{"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},  // surrogate pair
                    TextCase{"\\ud83d", "\xef\xbf\xbd"},             // lone high
                    TextCase{"\\ude00x", "\xef\xbf\xbdx"},           // lone low
                    TextCase{"\\ud83d\\u0041",
                             "\xef\xbf\xbd"
                             "A"},  // high then a non-surrogate
                    TextCase{"\\ud83d\\ud83d\\ude00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
                    TextCase{"\\u0000", std::string("\0", 1)}, TextCase{"\xff", "\xef\xbf\xbd"},  // invalid byte
                    TextCase{"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut-short sequence, per byte
                    TextCase{"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
                    TextCase{"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
                    TextCase{"\xe2\x80\xa8\x7f", "\xe2\x80\xa8\x7f"}));

TEST(Lenient, IgnoresUnknownMembersButNotWrongTypes) {
  Probe p;
  EXPECT_EQ(errorOf(p.decode(R"({"other":[1,{"a":null}],"Name":"x"})", false)), "");
  EXPECT_EQ(p.name, "x");
  EXPECT_EQ(errorOf(p.decode(R"({"other":1,"count":2.0})", false)),
            "json: cannot unmarshal number 2.0 into probe.count of type int64");
}

TEST(Lenient, TextAfterTheValueIsASyntaxError) {
  const ErrorCase cases[] = {
      {"{} \n", ""},
      {"{}x", "invalid character 'x' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      // Syntax after the value is found before any binding problem.
      {"{\"count\":\"x\"} x", "invalid character 'x' after top-level value"},
      {"", "EOF"},
      {"{\"name\":", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Probe p;
    EXPECT_EQ(errorOf(p.decode(c.input, false)), c.error) << c.input;
  }
}

// A browser's reading: exact names only, and a field named twice is refused
// instead of letting the later one win.
TEST(Exact, MatchesNamesByteForByteAndRefusesDuplicates) {
  struct Case {
    std::string input;
    std::string name;   // bound value
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"name":"x","other":[1]})", "x", ""},
      {R"({"Name":"x"})", "", ""},
      {R"({"NAME":"x","name":"y","nAme":"z"})", "y", ""},
      {R"({"name":"x","name":"x"})", "x", R"(json: duplicate field "name")"},
      {R"({"name":"x","count":1,"count":1})", "x", R"(json: duplicate field "count")"},
      {R"({"name":1})", "", "json: cannot unmarshal number into probe.name of type string"},
      {"{}x", "", "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    Probe p;
    const Field fields[] = {{"name", &p.name}, {"count", &p.count}};
    EXPECT_EQ(errorOf(decodeExact(c.input, Record{"probe", fields})), c.error) << c.input;
    if (c.error.empty()) {
      EXPECT_EQ(p.name, c.name) << c.input;
    }
  }
}

TEST(Scanner, DeepNestingIsCheckedWithoutRecursion) {
  std::string deep = "{\"other\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  Probe p;
  EXPECT_EQ(errorOf(p.decode(deep)), "json: unknown field \"other\"");
  EXPECT_EQ(errorOf(p.decode(std::string(200000, '['))), "unexpected EOF");
}

TEST(Quote, EscapesForHtmlAndJavaScript) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain text/é", "\"plain text/\xc3\xa9\""},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=x>&", R"("\u003ca href=x\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff"
       "b\xe2\x82"
       "c",
       R"("a\ufffdb\ufffd\ufffdc")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out) << in;
}

TEST(Quote, DecodesBackToTheSameValidText) {
  std::string text = "<tag> & \"q\" \\ \n \x01 \xe2\x80\xa8 \xf0\x9f\x98\x80";
  Probe p;
  ASSERT_TRUE(p.decode("{\"name\":" + quote(text) + "}"));
  EXPECT_EQ(p.name, text);
}

TEST(ObjectWriter, KeepsOrderAndEncodesEveryKind) {
  std::vector<std::string> origins = {"chrome-extension://abc/", "<x>"};
  std::string text = ObjectWriter()
                         .add("name", "com.example")
                         .add("ok", true)
                         .add("off", false)
                         .add("size", std::int64_t{-5})
                         .add("count", 3)
                         .add("list", origins)
                         .add("none", std::span<const std::string>{})
                         .addRaw("nested", ObjectWriter().add("a", "b").finish())
                         .finish();
  EXPECT_EQ(text, R"({"name":"com.example","ok":true,"off":false,"size":-5,"count":3,)"
                  R"("list":["chrome-extension://abc/","\u003cx\u003e"],"none":[],"nested":{"a":"b"}})");
  EXPECT_EQ(ObjectWriter().finish(), "{}");
}

}  // namespace
}  // namespace tarn::json
