#include "json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "json_reader.h"

namespace tarn::json {
namespace {

// Each option changes only its own characters; the rest is escaped alike.
TEST(Quote, EachOptionEscapesItsOwnCharacters) {
  const std::string text = "<a>&\n\r\t\x01\"\\ \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80\xff";
  const std::string rest = R"(\u0001\"\\ \u2028\u2029 )"
                           "\xf0\x9f\x98\x80"
                           R"(\ufffd")";
  const std::pair<Escaping, std::string> cases[] = {
      {{}, R"("<a>&\u000a\u000d\u0009)" + rest},
      {{.html = true}, R"("\u003ca\u003e\u0026\u000a\u000d\u0009)" + rest},
      {{.shortControls = true}, R"("<a>&\n\r\t)" + rest},
      {{.html = true, .shortControls = true}, R"("\u003ca\u003e\u0026\n\r\t)" + rest},
  };
  for (const auto& [escaping, expected] : cases) {
    EXPECT_EQ(quote(text, escaping), expected) << escaping.html << escaping.shortControls;
  }
}

TEST(Quote, ReadsBackAsTheSameText) {
  const std::string text = std::string("<tag> & \"q\" \\ / \n \x01 \x7f \0 ", 24) + "\xe2\x80\xa8 \xf0\x9f\x98\x80";
  for (Escaping escaping : {Escaping{}, Escaping{.html = true, .shortControls = true}}) {
    std::string quoted = quote(text, escaping);
    ASSERT_TRUE(scanValue(quoted)) << quoted;
    EXPECT_EQ(Cursor(quoted).text(), text) << quoted;
  }
}

TEST(ObjectWriter, KeysTakeTheWritersEscapingToo) {
  EXPECT_EQ(BasicObjectWriter<Escaping{}>().add("<k>", "a\nb").add("n", 2).finish(), R"({"<k>":"a\u000ab","n":2})");
  EXPECT_EQ(BasicObjectWriter<Escaping{.html = true}>().add("<k>", true).finish(), R"({"\u003ck\u003e":true})");
}

}  // namespace
}  // namespace tarn::json
