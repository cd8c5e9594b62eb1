#include "browser_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::TempDir;
using test::writeFile;

// A managed policy folder as an administrator leaves it, and what the doctor
// then finds: the policies that block us, in order, or the error (which
// names the file) for a folder it cannot take.
struct PolicyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> blocks;
  std::string error;  // after "<folder>/"
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class PolicyFolder : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyFolder, Finds) {
  const PolicyCase& c = GetParam();
  TempDir folder;
  for (const auto& [name, content] : c.files) writeFile(folder / name, content, 0644);
  auto read = readPolicyFolder(folder.path());
  if (!c.error.empty()) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, folder / c.error);
    return;
  }
  ASSERT_TRUE(read) << read.error().text;
  std::vector<std::string> found;
  for (const PolicyBlock& b : policyBlocks(*read)) {
    found.push_back(b.policy);
    EXPECT_TRUE(b.source.starts_with(folder.path() + "/")) << b.source;
  }
  EXPECT_EQ(found, c.blocks);
}

const std::string kHost = "\"com.tarnworks.beta_updater\"";

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyFolder,
    ::testing::Values(
        PolicyCase{"empty folder", {}, {}, ""},
        PolicyCase{"user-level hosts off",
                   {{"a.json", R"({"NativeMessagingUserLevelHosts": false})"}},
                   {"NativeMessagingUserLevelHosts"},
                   ""},
        PolicyCase{"user-level hosts on", {{"a.json", R"({"NativeMessagingUserLevelHosts": true})"}}, {}, ""},
        PolicyCase{"every host blocked",
                   {{"a.json", R"({"NativeMessagingBlocklist": ["*"]})"}},
                   {"NativeMessagingBlocklist"},
                   ""},
        PolicyCase{"our host blocked",
                   {{"a.json", "{\"NativeMessagingBlocklist\": [" + kHost + "]}"}},
                   {"NativeMessagingBlocklist"},
                   ""},
        PolicyCase{
            "another host blocked", {{"a.json", R"({"NativeMessagingBlocklist": ["org.example.host"]})"}}, {}, ""},
        PolicyCase{
            "every host blocked but ours allowed",
            {{"a.json", "{\"NativeMessagingBlocklist\": [\"*\"], \"NativeMessagingAllowlist\": [" + kHost + "]}"}},
            {},
            ""},
        PolicyCase{"the allow list in another file",
                   {{"a.json", R"({"NativeMessagingBlocklist": ["*"]})"},
                    {"b.json", "{\"NativeMessagingAllowlist\": [" + kHost + "]}"}},
                   {},
                   ""},
        PolicyCase{"a later file wins",
                   {{"a.json", R"({"NativeMessagingUserLevelHosts": false})"},
                    {"b.json", R"({"NativeMessagingUserLevelHosts": true})"}},
                   {},
                   ""},
        PolicyCase{"developer tools off",
                   {{"a.json", R"({"DeveloperToolsAvailability": 2})"}},
                   {"DeveloperToolsAvailability"},
                   ""},
        PolicyCase{"developer tools off, developer mode allowed",
                   {{"a.json", R"({"DeveloperToolsAvailability": 2, "ExtensionDeveloperModeSettings": 0})"}},
                   {},
                   ""},
        PolicyCase{"developer mode off",
                   {{"a.json", R"({"ExtensionDeveloperModeSettings": 1})"}},
                   {"ExtensionDeveloperModeSettings"},
                   ""},
        PolicyCase{"developer tools allowed", {{"a.json", R"({"DeveloperToolsAvailability": 1})"}}, {}, ""},
        PolicyCase{"all at once",
                   {{"a.json",
                     R"({"ExtensionDeveloperModeSettings": 1, "NativeMessagingBlocklist": ["*"],
                         "NativeMessagingUserLevelHosts": false})"}},
                   {"NativeMessagingUserLevelHosts", "NativeMessagingBlocklist", "ExtensionDeveloperModeSettings"},
                   ""},
        PolicyCase{"other policies of every kind",
                   {{"a.json",
                     R"({"HomepageLocation": "https://example.com", "ManagedBookmarks": [{"name": "a", "url": "b"}],
                         "ProxySettings": {"ProxyMode": "direct"}, "IncognitoModeAvailability": 1})"}},
                   {},
                   ""},
        PolicyCase{"names match exactly", {{"a.json", R"({"nativemessaginguserlevelhosts": false})"}}, {}, ""},
        PolicyCase{"not JSON",
                   {{"a.json", "NativeMessagingUserLevelHosts=false"}},
                   {},
                   "a.json: invalid character 'N' looking for beginning of value"},
        PolicyCase{"a value of the wrong type",
                   {{"b.json", R"({"NativeMessagingUserLevelHosts": "false"})"}},
                   {},
                   "b.json: json: cannot unmarshal string into policies.NativeMessagingUserLevelHosts of type bool"}),
    test::ByCaseName());

TEST(PolicyFolder, MissingFolderHoldsNone) {
  TempDir parent;
  auto read = readPolicyFolder(parent / "managed");
  ASSERT_TRUE(read);
  EXPECT_TRUE(policyBlocks(*read).empty());
}

// What the browser would not read is reported, never guessed at; a folder
// inside is no policy file.
TEST(PolicyFolder, SpecialFilesAreNotRead) {
  TempDir folder;
  std::filesystem::create_directory(folder / "a-folder");
  writeFile(folder / "b.json", R"({"NativeMessagingUserLevelHosts": false})");
  ASSERT_EQ(mkfifo((folder / "c.json").c_str(), 0644), 0);
  auto read = readPolicyFolder(folder.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, folder / "c.json: not a regular file");
}

TEST(PolicyBlocks, SayWhatTheAdministratorWouldAllow) {
  ManagedPolicies p;
  ASSERT_TRUE(addPolicyFile(p, R"({"NativeMessagingBlocklist": ["*"]})", "/etc/x.json"));
  const auto blocks = policyBlocks(p);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].setting, "lists \"*\"");
  EXPECT_EQ(blocks[0].source, "/etc/x.json");
  EXPECT_EQ(blocks[0].ask, "ask your administrator to add \"com.tarnworks.beta_updater\" to NativeMessagingAllowlist");
}

}  // namespace
}  // namespace tarn
