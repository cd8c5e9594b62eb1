#include "setup_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "temp_dir.h"

namespace tarn::setup {
namespace {

// How the updater's setup output is read: exactly one object, exact keys.
struct DecodeCase {
  std::string input;
  std::string error;  // empty: decodes to folder "/f", token "t", version "1"
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class SetupResultDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SetupResultDecoding, AcceptsOneObjectOfStrings) {
  auto decoded = decodeSetupResult(GetParam().input);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->folder, "/f");
    EXPECT_EQ(decoded->token, "t");
    EXPECT_EQ(decoded->version, "1");
  } else {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SetupResultDecoding,
    ::testing::Values(
        DecodeCase{R"({"folder":"/f","token":"t","version":"1"})", ""},
        DecodeCase{" \t\r\n{ \"folder\" : \"/f\" , \"token\":\"t\",\"version\":\"1\" }\n\n", ""},
        DecodeCase{R"({"version":"1","token":"t","folder":"/f","x":{"y":[true,false,null,-1.5e3,"s"]}})", ""},
        DecodeCase{R"({"folder":"/old","token":"t","version":"1","folder":"/f"})", ""},
        DecodeCase{R"({"folder":"\/f","token":"\u0074","version":"1"})", ""},
        DecodeCase{"", "unexpected end of JSON input"}, DecodeCase{"   \n", "unexpected end of JSON input"},
        DecodeCase{R"({"folder":"/f","token":"t","version":"1")", "unexpected end of JSON input"},
        DecodeCase{R"({"folder":"/f","token":"t","version":"1"} x)", "invalid JSON at offset 42"},
        DecodeCase{R"({"folder":"/f","token":"t","version":"1"}{})", "invalid JSON at offset 41"},
        DecodeCase{R"([{"folder":"/f","token":"t","version":"1"}])", "JSON value is not an object"},
        DecodeCase{R"("text")", "JSON value is not an object"},
        DecodeCase{R"({"Folder":"/f","token":"t","version":"1"})", "missing member \"folder\""},
        DecodeCase{R"({"folder":null,"token":"t","version":"1"})", "member \"folder\" is not a string"},
        DecodeCase{R"({"folder":"/f","token":"t","version":1})", "member \"version\" is not a string"},
        DecodeCase{R"({"folder":"/f","token":"t",})", "invalid JSON at offset 27"},
        DecodeCase{R"({'folder':"/f"})", "invalid JSON at offset 1"},
        DecodeCase{"{\"folder\":\"/\xff\",\"token\":\"t\",\"version\":\"1\"}", "JSON text is not valid UTF-8"},
        DecodeCase{"{\"folder\":\"a\nb\"}", "invalid JSON at offset 12"},
        DecodeCase{R"({"folder":"\ud800","token":"t","version":"1"})", "invalid JSON string escape"},
        DecodeCase{R"({"n":01})", "invalid JSON at offset 6"}, DecodeCase{R"({"n":1e999})", "JSON number out of range"},
        DecodeCase{R"({"n":-1e999})", "JSON number out of range"},
        DecodeCase{R"({"n":1e-400})", "JSON number out of range"},
        DecodeCase{R"({"n":-2e-324})", "JSON number out of range"},
        DecodeCase{std::string(300, '[') + std::string(300, ']'), "JSON nested too deeply"}));

TEST(SetupRecords, TextEscapesDecode) {
  auto decoded = decodeSetupResult(R"({"folder":"/Users/\u00e9\ud83d\ude00 \"q\"\\","token":"t","version":"1"})");
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->folder, "/Users/\xc3\xa9\xf0\x9f\x98\x80 \"q\"\\");
}

void expectReceiptTimes() {
  // Correctly rounded; a zero of any exponent and a subnormal are numbers too.
  for (auto [text, expected] : {std::pair{"1700000000", 1700000000.0},
                                {"1700000000.5", 1700000000.5},
                                {"-3", -3.0},
                                {"1.7e9", 1.7e9},
                                {"0.1", 0.1},
                                {"1.7976931348623157e308", 1.7976931348623157e308},
                                {"0e999", 0.0},
                                {"-0.0e-999", -0.0},
                                {"4.9e-324", 4.9e-324},
                                {"1e-320", 1e-320},
                                {"123456789012345678901234567890", 1.2345678901234568e29}}) {
    auto receipt = decodeSetupReceipt(std::string(R"({"token":"t","version":"1","createdAt":)") + text + "}");
    ASSERT_TRUE(receipt) << text;
    EXPECT_EQ(receipt->createdAt, expected) << text;
    EXPECT_EQ(std::signbit(receipt->createdAt), std::signbit(expected)) << text;
  }
}

TEST(SetupRecords, ReceiptTimeIsAnyNumber) { expectReceiptTimes(); }

// GTK sets the C locale from the environment; a German one reads "1,5" as
// a number and stops "1.5" at the point.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string command = "localedef -i de_DE -f UTF-8 '" + folder_.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
    setenv("LOCPATH", folder_.path().c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 cannot be set";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
  }
  test::TempDir folder_;
};

TEST_F(CommaLocale, ReceiptTimeIgnoresTheLocale) { expectReceiptTimes(); }

TEST(SetupRecords, LossyUtf8ReplacesOnlyBrokenSequences) {
  EXPECT_EQ(lossyUtf8("ok \xc3\xa9\n"), "ok \xc3\xa9\n");
  EXPECT_EQ(lossyUtf8("a\xff"
                      "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(lossyUtf8(std::string("nul\0in", 6)), std::string("nul\0in", 6));
}

}  // namespace
}  // namespace tarn::setup
