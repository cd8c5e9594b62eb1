#include "manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_config.h"
#include "files.h"
#include "root_layout.h"
#include "temp_dir.h"

namespace tarn {
namespace {

// Placeholders: $KEY is the build's extension key, $PRODUCT the build's
// update host pattern, $YOUTUBE the YouTube pattern.
std::string fill(std::string text) {
  const std::pair<std::string, std::string> values[] = {
      {"$KEY", std::string(config::extensionKey)},
      {"$PRODUCT", config::productHostPattern()},
      {"$YOUTUBE", std::string(config::youtubeHostPattern)},
  };
  for (const auto& [name, value] : values) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, name.size(), value);
  }
  return text;
}

// Anything that is not one of the policy's own texts: the JSON decoder speaks.
constexpr std::string_view kDecoderError = "<decoder>";
constexpr std::string_view kIdentity = "extension identity or version does not match";
constexpr std::string_view kPermissions = "release requests unexpected permissions";
constexpr std::string_view kMissing = "release is missing the updater permission";
constexpr std::string_view kHosts = "release requests unexpected host access";

struct ManifestCase {
  std::string_view name;
  std::string_view manifest;
  std::string_view expectedVersion;
  std::string_view error;  // empty: accepted
};
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ValidateManifestTest : public testing::TestWithParam<ManifestCase> {
 protected:
  test::TempDir dir;
};

TEST_P(ValidateManifestTest, AppliesThePolicyInOrder) {
  const auto& c = GetParam();
  test::writeFile(dir / "manifest.json", fill(std::string(c.manifest)));
  const auto result = validateManifest(dir.path(), c.expectedVersion);
  if (c.error.empty()) {
    EXPECT_TRUE(result) << result.error().text;
  } else if (c.error == kDecoderError) {
    ASSERT_FALSE(result);
    for (const auto policy : {kIdentity, kPermissions, kMissing, kHosts}) EXPECT_NE(result.error().text, policy);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateManifestTest,
    testing::Values(
        ManifestCase{"minimal",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})",
                     "1.0.1", ""},
        ManifestCase{"every_allowed_entry_duplicated",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY",
                         "permissions":["storage","alarms","nativeMessaging","declarativeNetRequestWithHostAccess","storage"],
                         "host_permissions":["$PRODUCT","$YOUTUBE","$YOUTUBE"]})",
                     "1.0.1", ""},
        ManifestCase{"extra_members_not_examined",
                     R"({"name":"Tarn","description":"d","manifest_version":3,"version":"2.0","key":"$KEY",
                         "background":{"service_worker":"background.js"},"icons":{"16":"i.png"},
                         "content_scripts":[{"matches":["<all_urls>"],"js":["c.js"]}],
                         "optional_permissions":["tabs"],"web_accessible_resources":[{"resources":["x"],"matches":["<all_urls>"]}],
                         "permissions":["nativeMessaging"],"host_permissions":[]})",
                     "2.0", ""},
        ManifestCase{
            "member_names_ignore_case",
            R"({"MANIFEST_VERSION":3,"Version":"1.0.1","KEY":"$KEY","Permissions":["nativeMessaging"],"Host_Permissions":["$YOUTUBE"]})",
            "1.0.1", ""},
        ManifestCase{"format_2",
                     R"({"manifest_version":2,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})",
                     "1.0.1", kIdentity},
        ManifestCase{"format_missing", R"({"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})", "1.0.1",
                     kIdentity},
        ManifestCase{"version_compared_as_text",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})",
                     "1.0.1.0", kIdentity},
        ManifestCase{"key_missing", R"({"manifest_version":3,"version":"1.0.1","permissions":["nativeMessaging"]})",
                     "1.0.1", kIdentity},
        ManifestCase{"key_of_another_extension",
                     R"({"manifest_version":3,"version":"1.0.1","key":"A$KEY","permissions":["nativeMessaging"]})",
                     "1.0.1", kIdentity},
        ManifestCase{"identity_checked_before_permissions",
                     R"({"manifest_version":2,"version":"1.0.1","key":"$KEY","permissions":["tabs"]})", "1.0.1",
                     kIdentity},
        ManifestCase{
            "unexpected_permission",
            R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging","tabs"]})",
            "1.0.1", kPermissions},
        ManifestCase{"unexpected_first_and_updater_missing",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["tabs","storage"]})",
                     "1.0.1", kPermissions},
        ManifestCase{"unexpected_last_and_updater_missing",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["storage","tabs"]})",
                     "1.0.1", kPermissions},
        ManifestCase{"permission_case_matters",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativemessaging"]})",
                     "1.0.1", kPermissions},
        ManifestCase{"updater_permission_missing",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["storage"]})", "1.0.1",
                     kMissing},
        ManifestCase{"permissions_empty", R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":[]})",
                     "1.0.1", kMissing},
        ManifestCase{"permissions_missing", R"({"manifest_version":3,"version":"1.0.1","key":"$KEY"})", "1.0.1",
                     kMissing},
        ManifestCase{
            "all_urls",
            R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"],"host_permissions":["<all_urls>"]})",
            "1.0.1", kHosts},
        ManifestCase{
            "youtube_other_path",
            R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"],"host_permissions":["$YOUTUBE","https://www.youtube.com/watch*"]})",
            "1.0.1", kHosts},
        ManifestCase{
            "youtube_over_http",
            R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"],"host_permissions":["http://www.youtube.com/*"]})",
            "1.0.1", kHosts},
        ManifestCase{
            "any_https_host",
            R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"],"host_permissions":["https://*/*"]})",
            "1.0.1", kHosts},
        ManifestCase{"not_json", "manifest", "1.0.1", kDecoderError},
        ManifestCase{"version_a_number",
                     R"({"manifest_version":3,"version":1,"key":"$KEY","permissions":["nativeMessaging"]})", "1",
                     kDecoderError},
        ManifestCase{"format_a_fraction",
                     R"({"manifest_version":3.5,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})",
                     "1.0.1", kDecoderError},
        ManifestCase{"permission_not_text",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging",7]})",
                     "1.0.1", kDecoderError},
        ManifestCase{"two_values",
                     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]} {})",
                     "1.0.1", kDecoderError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateManifestReadTest, MissingManifestGivesThePlatformError) {
  test::TempDir dir;
  const auto result = validateManifest(dir.path(), "1.0.1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "No such file or directory");
}

struct InstalledCase {
  std::string_view name;
  std::string_view manifest;  // empty: no manifest.json
  std::string_view version;
  std::string_view refusal;  // of acceptedManifestVersion; empty: it gives `version`
};
void PrintTo(const InstalledCase& c, std::ostream* os) { *os << c.name; }

class InstalledVersionTest : public testing::TestWithParam<InstalledCase> {
 protected:
  test::TempDir root;
};

TEST_P(InstalledVersionTest, ReadsOnlyAValidVersion) {
  const auto& c = GetParam();
  const std::string extension = root_layout::path(root.path(), root_layout::kExtension);
  ASSERT_EQ(::mkdir(extension.c_str(), 0700), 0);
  if (!c.manifest.empty()) test::writeFile(extension + "/manifest.json", fill(std::string(c.manifest)));
  EXPECT_EQ(validManifestVersion(extension), c.version);
  const auto accepted = acceptedManifestVersion(extension);
  if (c.refusal.empty()) {
    EXPECT_EQ(accepted.value(), c.version);
  } else {
    ASSERT_FALSE(accepted);
    if (c.refusal != kDecoderError) {
      EXPECT_EQ(accepted.error().text, c.refusal);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledVersionTest,
    testing::Values(
        InstalledCase{"no_manifest", "", ""}, InstalledCase{"not_json", "{", ""},
        InstalledCase{"version_a_number", R"({"version":1})", ""},
        InstalledCase{"leading_zero", R"({"version":"01"})", ""}, InstalledCase{"all_zero", R"({"version":"0.0"})", ""},
        InstalledCase{"no_version", R"({"name":"x"})", ""},
        InstalledCase{"valid", R"({"version":"1.0"})", "1.0", kIdentity},
        // The policy is applied only by acceptedManifestVersion.
        InstalledCase{"valid_outside_policy", R"({"manifest_version":2,"VERSION":"4.3.2.1","permissions":[1]})",
                      "4.3.2.1", kDecoderError},
        // One decode answers both: a fault in "version" means none is
        // installed, a fault elsewhere refuses the valid version with it.
        InstalledCase{"version_mistyped_once", R"({"version":1,"version":"1.0"})", ""},
        InstalledCase{"fault_after_the_version",
                      R"({"version":"1.0.1","key":"$KEY","manifest_version":3,"host_permissions":"x"})", "1.0.1",
                      "json: cannot unmarshal string into manifest.host_permissions of type []string"},
        InstalledCase{"valid_within_policy",
                      R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})",
                      "1.0.1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstalledVersionMissingTest, NoExtensionFolderMeansNothingInstalled) {
  test::TempDir root;
  EXPECT_EQ(validManifestVersion(root / "missing"), "");
  EXPECT_EQ(acceptedManifestVersion(root / "missing").value(), "");
}

}  // namespace
}  // namespace tarn
