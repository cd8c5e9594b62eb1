#include "version.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn {
namespace {

TEST(VersionParts, ValidVersionsFillFourSlots) {
  const std::pair<std::string, VersionParts> cases[] = {
      {"1", {1, 0, 0, 0}},
      {"1.0", {1, 0, 0, 0}},
      {"0.0.0.1", {0, 0, 0, 1}},
      {"1.2.3.4", {1, 2, 3, 4}},
      {"10.0.65535", {10, 0, 65535, 0}},
      {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
  };
  for (const auto& [text, parts] : cases) {
    auto r = versionParts(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, parts) << text;
  }
}

TEST(VersionParts, InvalidVersions) {
  const std::string cases[] = {
      "",
      "0",
      "0.0",
      "0.0.0.0",
      "65536",
      "99999",
      "100000",
      "000001",
      "01",
      "1.01",
      "1.00",
      "00",
      "1.2.3.4.5",
      "1.",
      ".1",
      "1..2",
      ".",
      " 1",
      "1 ",
      "+1",
      "-1",
      "1.a",
      "1\n",
      "1.0\n",
      "\n1",
      "1,0",
      "1e3",
      "\xef\xbc\x91",  // a full-width digit
      std::string("1\0", 2),
  };
  for (const auto& text : cases) {
    auto r = versionParts(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text, "invalid version");
  }
}

TEST(Newer, ComparesNumericallyAndOnlyValidVersions) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.1", "1.0", true},  {"1.0", "1.0.1", false},
      {"1.0", "1.0.0", false}, {"1.0.0", "1.0", false},
      {"10", "9", true},       {"2", "10", false},
      {"1.0", "0", false},     {"0", "1.0", false},
      {"1.10", "1.9", true},   {"2", "1.65535.65535.65535", true},
      {"1.0.0.1", "1", true},  {"1", "", false},
      {"", "1", false},        {"2", "01", false},
      {"1.2", "1.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tarn
