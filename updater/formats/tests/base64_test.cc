#include "base64.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

struct DecodeCase {
  std::string_view input;
  std::string_view bytes;  // expected output when `error` is empty
  std::string_view error;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class Base64DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, DecodesOrNamesTheFaultyByte) {
  const auto& c = GetParam();
  const auto decoded = base64Decode(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, c.bytes);
  } else {
    ASSERT_FALSE(decoded) << "decoded to " << *decoded;
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64DecodeTest,
                         testing::Values(DecodeCase{"", "", ""}, DecodeCase{"Zg==", "f", ""},
                                         DecodeCase{"Zm8=", "fo", ""}, DecodeCase{"Zm9v", "foo", ""},
                                         DecodeCase{"Zm9vYmFy", "foobar", ""}, DecodeCase{"+/+/", "\xfb\xff\xbf", ""},
                                         // Line breaks anywhere are skipped, even inside the padding.
                                         DecodeCase{"Zm9v\r\nYmFy\n", "foobar", ""},
                                         DecodeCase{"\nZ\rm\n8\r=\n", "fo", ""}, DecodeCase{"Zg=\n=", "f", ""},
                                         // Alphabet: URL-safe characters, spaces and NUL are not base64.
                                         DecodeCase{"Zm9v*mFy", "", "illegal base64 data at input byte 4"},
                                         DecodeCase{"Zm9v-_==", "", "illegal base64 data at input byte 4"},
                                         DecodeCase{"Zm9v YmFy", "", "illegal base64 data at input byte 4"},
                                         DecodeCase{std::string_view("Zm\0v", 4), "",
                                                    "illegal base64 data at input byte 2"},
                                         DecodeCase{"Zm\r\n*", "", "illegal base64 data at input byte 4"},
                                         // Padding is required and only allowed at the end of a quantum.
                                         DecodeCase{"Zg", "", "illegal base64 data at input byte 2"},
                                         DecodeCase{"Zm9", "", "illegal base64 data at input byte 3"},
                                         DecodeCase{"Z", "", "illegal base64 data at input byte 1"},
                                         DecodeCase{"Zg=", "", "illegal base64 data at input byte 3"},
                                         DecodeCase{"Zg=x", "", "illegal base64 data at input byte 3"},
                                         DecodeCase{"Z===", "", "illegal base64 data at input byte 1"},
                                         DecodeCase{"====", "", "illegal base64 data at input byte 0"},
                                         DecodeCase{"Zm9v=", "", "illegal base64 data at input byte 4"},
                                         // Nothing but line breaks after the padding.
                                         DecodeCase{"Zg==Zg==", "", "illegal base64 data at input byte 4"},
                                         DecodeCase{"Zm8==", "", "illegal base64 data at input byte 4"},
                                         DecodeCase{"Zm8=\n ", "", "illegal base64 data at input byte 5"}));

TEST(Base64Test, EncodeRoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string encoded = base64Encode(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u);
    const auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().text;
    ASSERT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<char>(i * 7));
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
}

struct HexCase {
  std::string_view input;
  std::string_view bytes;
  std::string_view error;
};
void PrintTo(const HexCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class HexDecodeTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexDecodeTest, AcceptsEitherCase) {
  const auto& c = GetParam();
  const auto decoded = hexDecode(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, c.bytes);
  } else {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HexDecodeTest,
                         testing::Values(HexCase{"", "", ""},
                                         HexCase{"00ff7A", std::string_view("\x00\xff\x7a", 3), ""},
                                         HexCase{"DEADbeef", "\xde\xad\xbe\xef", ""},
                                         HexCase{"abc", "", "odd length hex string"},
                                         HexCase{"0g", "", "invalid hex digit at input byte 1"},
                                         HexCase{"00 1", "", "invalid hex digit at input byte 2"}));

TEST(HexTest, EncodesLowerCase) { EXPECT_EQ(hexEncode(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff"); }

}  // namespace
}  // namespace tarn
