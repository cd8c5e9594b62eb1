#include "release.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <memory>
#include <type_traits>
#include <utility>

#include "base64.h"
#include "build_config.h"
#include "release_files.h"
#include "release_zip.h"

namespace tarn {
namespace {

using test::Signer;

const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Placeholders in the payloads of the tables: $ID is the build's extension id,
// $SHA a well-formed digest.
std::string fill(std::string text) {
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"$ID", std::string(config::extensionId)}, {"$SHA", kDigest}}) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, name.size(), value);
  }
  return text;
}

std::string envelopeOf(std::string_view payload, std::string_view signature) {
  return R"({"payload":")" + base64Encode(payload) + R"(","signature":")" + base64Encode(signature) + "\"}\n";
}

const std::string kValidPayload =
    fill(R"({"version":"1.2.3","sha256":"$SHA","bytes":900782,"extensionId":"$ID","minUpdater":1})");

class VerifyReleaseTest : public testing::Test {
 protected:
  std::string signedEnvelope(std::string_view payload) const { return envelopeOf(payload, signer.sign(payload)); }

  Signer signer;
};

// Only verifyRelease makes a verified release, and nobody edits one, nor a
// copy of one: no path from a plain record, no setter, no mutable field.
static_assert(!std::is_constructible_v<VerifiedRelease, release>);
static_assert(!std::is_convertible_v<VerifiedRelease*, release*>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<VerifiedRelease&>().sha256())>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<VerifiedRelease&>().version())>>);

TEST_F(VerifyReleaseTest, AcceptsASoundSignedRelease) {
  const auto rel = verifyRelease(signedEnvelope(kValidPayload), signer.publicKey());
  ASSERT_TRUE(rel) << rel.error().text;
  EXPECT_EQ(rel->version(), "1.2.3");
  EXPECT_EQ(rel->sha256(), kDigest);
  EXPECT_EQ(rel->bytes(), 900782);
  EXPECT_EQ(rel->extensionId(), config::extensionId);
  EXPECT_EQ(rel->minUpdater(), 1);
}

struct PayloadCase {
  std::string_view name;
  std::string_view payload;  // signed correctly; see fill()
  std::string_view error;    // empty: accepted
};
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class SignedPayloadTest : public VerifyReleaseTest, public testing::WithParamInterface<PayloadCase> {};

TEST_P(SignedPayloadTest, ChecksEveryFieldInOrder) {
  const auto rel = verifyRelease(signedEnvelope(fill(std::string(GetParam().payload))), signer.publicKey());
  if (GetParam().error.empty()) {
    EXPECT_TRUE(rel) << rel.error().text;
  } else {
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error().text, GetParam().error);
  }
}

constexpr std::string_view kBadMeta = "invalid release metadata";
constexpr std::string_view kNewerUpdater = "download the latest Tarn Beta Setup to update";

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedPayloadTest,
    testing::Values(
        PayloadCase{"extra_member",
                    R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1,"x":1})",
                    R"(json: unknown field "x")"},
        PayloadCase{"text_after_object",
                    R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1} {})",
                    "trailing JSON data"},
        PayloadCase{"leading_zero_version",
                    R"({"version":"1.0.01","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1})",
                    "invalid version"},
        PayloadCase{"missing_version", R"({"sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1})",
                    "invalid version"},
        PayloadCase{"digest_63_digits",
                    R"({"version":"1.0","sha256":"$SHAx","bytes":1,"extensionId":"$ID","minUpdater":1})", kBadMeta},
        PayloadCase{"digest_65_digits",
                    R"({"version":"1.0","sha256":"$SHA0","bytes":1,"extensionId":"$ID","minUpdater":1})", kBadMeta},
        PayloadCase{
            "digest_31_bytes",
            R"({"version":"1.0","sha256":"00112233445566778899aabbccddeeff00112233445566778899aabbccddee","bytes":1,"extensionId":"$ID","minUpdater":1})",
            kBadMeta},
        PayloadCase{"digest_not_hex",
                    R"({"version":"1.0","sha256":"g$SHA","bytes":1,"extensionId":"$ID","minUpdater":1})", kBadMeta},
        PayloadCase{"digest_missing", R"({"version":"1.0","bytes":1,"extensionId":"$ID","minUpdater":1})", kBadMeta},
        PayloadCase{
            "digest_upper_case",
            R"({"version":"1.0","sha256":"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08","bytes":1,"extensionId":"$ID","minUpdater":1})",
            ""},
        PayloadCase{"bytes_zero", R"({"version":"1.0","sha256":"$SHA","bytes":0,"extensionId":"$ID","minUpdater":1})",
                    kBadMeta},
        PayloadCase{"bytes_negative",
                    R"({"version":"1.0","sha256":"$SHA","bytes":-1,"extensionId":"$ID","minUpdater":1})", kBadMeta},
        PayloadCase{"bytes_one", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1})",
                    ""},
        PayloadCase{"bytes_at_limit",
                    R"({"version":"1.0","sha256":"$SHA","bytes":41943040,"extensionId":"$ID","minUpdater":1})", ""},
        PayloadCase{"bytes_over_limit",
                    R"({"version":"1.0","sha256":"$SHA","bytes":41943041,"extensionId":"$ID","minUpdater":1})",
                    kBadMeta},
        PayloadCase{
            "bytes_largest_integer",
            R"({"version":"1.0","sha256":"$SHA","bytes":9223372036854775807,"extensionId":"$ID","minUpdater":1})",
            kBadMeta},
        PayloadCase{"other_extension",
                    R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$IDa","minUpdater":1})", kBadMeta},
        PayloadCase{"min_updater_2",
                    R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":2})", kNewerUpdater},
        PayloadCase{"min_updater_0",
                    R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":0})", kNewerUpdater},
        PayloadCase{"min_updater_missing", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID"})",
                    kNewerUpdater},
        PayloadCase{"min_updater_2_other_extension",
                    R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"x","minUpdater":2})", kBadMeta},
        PayloadCase{"members_in_another_order",
                    R"({"minUpdater":1,"extensionId":"$ID","bytes":1,"sha256":"$SHA","version":"1.0"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults in the envelope, the key or the signature; `data` and `key` are made
// from the signer by each case.
struct EnvelopeCase {
  std::string_view name;
  std::string (*data)(const Signer&);
  std::string (*key)(const Signer&);
  std::string_view error;
};
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

std::string goodData(const Signer& s) { return envelopeOf(kValidPayload, s.sign(kValidPayload)); }
std::string goodKey(const Signer& s) { return s.publicKey(); }
std::string signatureB64(const Signer& s) { return base64Encode(s.sign(kValidPayload)); }

class EnvelopeTest : public testing::TestWithParam<EnvelopeCase> {
 protected:
  Signer signer;
};

TEST_P(EnvelopeTest, RefusesWithTheFirstFailingCheck) {
  const auto& c = GetParam();
  const auto rel = verifyRelease(c.data(signer), c.key(signer));
  if (c.error.empty()) {
    EXPECT_TRUE(rel) << rel.error().text;
  } else {
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error().text, c.error);
  }
}

constexpr std::string_view kBadSignature = "release signature could not be verified";
constexpr std::string_view kBadKey = "invalid release verification key";

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    testing::Values(
        EnvelopeCase{"exactly_at_size_limit",
                     [](const Signer& s) {
                       std::string data = goodData(s);
                       return data + std::string(release_files::kMaxMetadataBytes - data.size(), ' ');
                     },
                     goodKey, ""},
        EnvelopeCase{"one_byte_over_size_limit",
                     [](const Signer& s) {
                       std::string data = goodData(s);
                       return data + std::string(release_files::kMaxMetadataBytes + 1 - data.size(), ' ');
                     },
                     goodKey, "release metadata too large"},
        EnvelopeCase{"oversized_junk_with_bad_key",
                     [](const Signer&) { return std::string(release_files::kMaxMetadataBytes + 1, '{'); },
                     [](const Signer&) { return std::string("x"); }, "release metadata too large"},
        EnvelopeCase{"third_member",
                     [](const Signer& s) {
                       std::string data = goodData(s);
                       return data.insert(data.rfind('}'), R"(,"note":"")");
                     },
                     goodKey, R"(json: unknown field "note")"},
        EnvelopeCase{"text_after_object", [](const Signer& s) { return goodData(s) + "x"; }, goodKey,
                     "trailing JSON data"},
        EnvelopeCase{"envelope_checked_before_key", [](const Signer&) { return std::string(R"({"x":1})"); },
                     [](const Signer&) { return std::string("x"); }, R"(json: unknown field "x")"},
        EnvelopeCase{"key_of_31_bytes", goodData, [](const Signer&) { return base64Encode(std::string(31, 'k')); },
                     kBadKey},
        EnvelopeCase{"key_of_33_bytes", goodData, [](const Signer&) { return base64Encode(std::string(33, 'k')); },
                     kBadKey},
        EnvelopeCase{"key_not_base64", goodData, [](const Signer& s) { return s.publicKey().replace(0, 1, "*"); },
                     kBadKey},
        EnvelopeCase{"key_checked_before_payload", [](const Signer&) { return std::string(R"({"payload":"*"})"); },
                     [](const Signer&) { return std::string(""); }, kBadKey},
        EnvelopeCase{"payload_not_base64",
                     [](const Signer& s) { return R"({"payload":"eyJ2*","signature":")" + signatureB64(s) + "\"}"; },
                     goodKey, "illegal base64 data at input byte 4"},
        EnvelopeCase{"payload_with_line_breaks",
                     [](const Signer& s) {
                       std::string payload = base64Encode(kValidPayload);
                       payload.insert(8, "\\r\\n");
                       return R"({"payload":")" + payload + R"(","signature":")" + signatureB64(s) + "\"}";
                     },
                     goodKey, ""},
        EnvelopeCase{"signature_not_base64",
                     [](const Signer& s) {
                       std::string sig = signatureB64(s);
                       sig[5] = '*';
                       return R"({"payload":")" + base64Encode(kValidPayload) + R"(","signature":")" + sig + "\"}";
                     },
                     goodKey, kBadSignature},
        EnvelopeCase{"signature_missing",
                     [](const Signer&) { return R"({"payload":")" + base64Encode(kValidPayload) + "\"}"; }, goodKey,
                     kBadSignature},
        EnvelopeCase{"signature_of_63_bytes",
                     [](const Signer& s) { return envelopeOf(kValidPayload, s.sign(kValidPayload).substr(0, 63)); },
                     goodKey, kBadSignature},
        EnvelopeCase{"signature_by_another_key",
                     [](const Signer&) { return envelopeOf(kValidPayload, Signer().sign(kValidPayload)); }, goodKey,
                     kBadSignature},
        EnvelopeCase{"payload_changed_after_signing",
                     [](const Signer& s) {
                       std::string changed = kValidPayload;
                       changed[changed.find("1.2.3")] = '2';
                       return envelopeOf(changed, s.sign(kValidPayload));
                     },
                     goodKey, kBadSignature},
        EnvelopeCase{"signature_checked_before_payload_json",
                     [](const Signer& s) { return envelopeOf("not json", s.sign(kValidPayload)); }, goodKey,
                     kBadSignature}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn
