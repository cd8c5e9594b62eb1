#include "crypto.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "crypto_library.h"

namespace tarn {
namespace {

std::string unhex(std::string_view text) { return hexDecode(text).value(); }
bool verify(std::string_view key, std::string_view message, std::string_view signature) {
  return ed25519Verify(key, message, signature).value();
}

TEST(CryptoTest, Sha256MatchesKnownDigests) {
  EXPECT_EQ(hexEncode(sha256("").value()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(sha256("abc").value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexEncode(sha256(std::string(1000000, 'a')).value()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CryptoTest, AFailingDigestIsAnErrorOfItsOwn) {
  CryptoApi failing = *cryptoLibrary().value();
  failing.EVP_Digest = [](const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*) { return 0; };
  auto digest = sha256(failing, "abc");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().text, "download checksum could not be computed");
}

// RFC 8032, section 7.1, tests 1 and 2.
struct Vector {
  std::string_view publicKey;
  std::string_view message;
  std::string_view signature;
};
constexpr Vector kVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
};

TEST(CryptoTest, Ed25519AcceptsOnlyTheSignedMessage) {
  for (const auto& v : kVectors) {
    const std::string key = unhex(v.publicKey);
    const std::string message = unhex(v.message);
    const std::string signature = unhex(v.signature);
    EXPECT_TRUE(verify(key, message, signature));

    EXPECT_FALSE(verify(key, message + "x", signature));
    std::string flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(verify(key, message, flipped));
    EXPECT_FALSE(verify(key, message, signature.substr(0, 63)));
    EXPECT_FALSE(verify(key, message, signature + "x"));
    EXPECT_FALSE(verify(key.substr(0, 31), message, signature));
    EXPECT_FALSE(verify(key + "x", message, signature));
  }
  // A signature is bound to its key.
  EXPECT_FALSE(verify(unhex(kVectors[1].publicKey), unhex(kVectors[0].message), unhex(kVectors[0].signature)));
}

TEST(CryptoTest, SameSecretComparesWholeValues) {
  EXPECT_TRUE(sameSecret("token", "token").value());
  EXPECT_TRUE(sameSecret("", "").value());
  EXPECT_FALSE(sameSecret("token", "tokeN").value());
  EXPECT_FALSE(sameSecret("token", "token0").value());
  EXPECT_FALSE(sameSecret("token", "").value());
}

TEST(CryptoTest, RandomBytesHaveTheLengthAskedAndDiffer) {
  const auto a = randomBytes(32);
  const auto b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(randomBytes(0).value(), "");
}

TEST(CryptoTest, RandomBytesFillRequestsLargerThanOneDraw) {
  // The source gives at most 256 bytes a call; every later byte must be
  // drawn too, not left at zero.
  for (std::size_t size : {255u, 256u, 257u, 1000u}) {
    const auto bytes = randomBytes(size);
    ASSERT_TRUE(bytes) << size;
    EXPECT_EQ(bytes->size(), size);
    EXPECT_NE(bytes->substr(size - 32), std::string(32, '\0')) << size;
  }
}

}  // namespace
}  // namespace tarn
