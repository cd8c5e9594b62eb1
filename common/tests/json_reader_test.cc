#include "json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::json {
namespace {

// Where and why a scan stops; the texts themselves are the updater's json_test's.
struct FaultCase {
  std::string input;
  Fault fault;
  std::size_t offset;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class ScanFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ScanFaults, NameTheirPlace) {
  auto end = scanValue(GetParam().input);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().fault, GetParam().fault);
  EXPECT_EQ(end.error().offset, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanFaults,
                         testing::Values(FaultCase{"", Fault::endOfInput, 0}, FaultCase{" \n", Fault::endOfInput, 2},
                                         FaultCase{"{\"a\":", Fault::endOfInput, 5},
                                         FaultCase{"{\"a\":1,}", Fault::invalid, 7},
                                         FaultCase{"[\"a\nb\"]", Fault::invalid, 3},
                                         // A misspelt literal is placed at its start.
                                         FaultCase{"[1, trux]", Fault::invalid, 4}));

TEST(ScanValue, EndsAfterTheFirstValue) {
  EXPECT_EQ(scanValue(" {\"a\":[1,{}]} x").value(), 13u);
  EXPECT_EQ(scanValue("12 3").value(), 2u);
}

// A value inside more containers than the limit fails; up to it, nothing does.
TEST(ScanValue, DepthLimitCountsEnclosingContainers) {
  const ScanRules rules{.maxDepth = 3};
  EXPECT_TRUE(scanValue("[[[1]]]", rules));
  EXPECT_TRUE(scanValue("[[[[]]]]", rules));  // the fourth is empty: no value sits in it
  auto deep = scanValue("[[[[1]]]]", rules);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().fault, Fault::tooDeep);
  EXPECT_EQ(deep.error().offset, 4u);
  EXPECT_TRUE(scanValue(std::string(100000, '[') + std::string(100000, ']')));
}

// The check sees strings, names and numbers in reading order, so its refusal
// wins over a syntax error further on and loses to one before.
TEST(ScanValue, CheckRunsInReadingOrder) {
  std::vector<std::string> seen;
  const ScanRules rules{.check = [&](std::string_view literal) -> Result<void> {
    seen.emplace_back(literal);
    if (literal == "2") return fail("two");
    return {};
  }};
  auto refused = scanValue(R"({"a":[1,true,"x"],"b":2,@})", rules);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, Fault::refused);
  EXPECT_EQ(refused.error().error.text, "two");
  EXPECT_EQ(refused.error().offset, 22u);
  EXPECT_EQ(seen, (std::vector<std::string>{"\"a\"", "1", "\"x\"", "\"b\"", "2"}));
  EXPECT_EQ(scanValue(R"([@,2])", rules).error().fault, Fault::invalid);
}

TEST(Cursor, WalksMembersAndElementsInOrder) {
  const std::string doc = R"( { "a" : [ "x\u00e9" , -1.5e3 , null ] , "b":{"c":[]} , "a":true } )";
  Cursor in(std::string_view(doc).substr(0, scanValue(doc).value()));
  ASSERT_EQ(in.peek(), '{');
  in.enter();
  std::vector<std::string> seen;
  while (in.more()) {
    std::string name = in.name();
    seen.push_back(name + ":" + in.type());
    if (in.peek() != '[') {
      in.skip();
      continue;
    }
    in.enter();
    while (in.more()) {
      if (in.peek() == '"') {
        seen.push_back(in.text());
      } else {
        seen.emplace_back(in.token());
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:array", "x\xc3\xa9", "-1.5e3", "null", "b:object", "a:bool"}));
}

const ScanRules kChromium{.chromium = true};

// What Chromium's reader takes beyond RFC 8259 comes out as the strict JSON
// that means the same, for a Cursor to walk.
TEST(ChromiumDialect, RewritesWhatItAcceptsAsStrictJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xEF\xBB\xBF[1]", "[1]"},
      {"[1,/* two */2] // end", "[1, 2]"},
      {"// first\n{\"a\":[1,],}", " \n{\"a\":[1]}"},
      {"[\"a\nb\r\\x41\\u00e9\"]", "[\"a\\nb\\r\\u0041\\u00e9\"]"},
      {"[\"\\ud83d\\ude00\", 1e308, \"/* not a comment */\"]", "[\"\\ud83d\\ude00\", 1e308, \"/* not a comment */\"]"},
  };
  for (const auto& [input, strict] : cases) {
    auto text = scanDocument(input, kChromium);
    ASSERT_TRUE(text) << testing::PrintToString(input) << ": " << text.error().error.text;
    EXPECT_EQ(*text, strict);
    EXPECT_TRUE(scanValue(*text)) << *text;
  }
  const std::string escaped = scanDocument("[\"\\x41\\xe9\"]", kChromium).value();
  Cursor in(escaped);
  in.enter();
  ASSERT_TRUE(in.more());
  EXPECT_EQ(in.text(), "A\xc3\xa9");
}

// What it refuses, the file with it; a strict scan still refuses comments.
TEST(ChromiumDialect, RefusesWhatChromiumRefuses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[\"\xff\"]", "invalid UTF-8 in string literal"},
      {"[\"\\ud800\"]", "lone surrogate in \\u escape"},
      {"[\"\\udc00\\ud800\"]", "lone surrogate in \\u escape"},
      {"[\"\\ud800\\u0041\"]", "lone surrogate in \\u escape"},
      {"[1e400]", "number cannot be represented"},
      {"[,]", "invalid character ',' looking for beginning of value"},
      {"[1,,]", "invalid character ',' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"[\"a\tb\"]", "invalid character '\\t' in string literal"},
      {"[\"\\x4\"]", "invalid character '\"' in \\u hexadecimal character escape"},
      {"[1] x", "invalid character 'x' after top-level value"},
      {"[1] /* open", "unexpected EOF"},
      {"/ [1]", "invalid character '/' looking for beginning of value"},
  };
  for (const auto& [input, error] : cases) {
    auto text = scanDocument(input, kChromium);
    ASSERT_FALSE(text) << testing::PrintToString(input);
    EXPECT_EQ(text.error().error.text, error) << testing::PrintToString(input);
  }
  EXPECT_FALSE(scanDocument("[1] // note", {}));
  EXPECT_FALSE(scanDocument("[1,]", {}));
}

}  // namespace
}  // namespace tarn::json
