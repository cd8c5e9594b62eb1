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
// then finds: the policies that block us, in order, and what the browser
// passes over ("<file>: <why>").
struct PolicyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> blocks;
  std::vector<std::string> skipped;  // after "<folder>/"
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class PolicyFolder : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyFolder, Finds) {
  const PolicyCase& c = GetParam();
  TempDir folder;
  for (const auto& [name, content] : c.files) writeFile(folder / name, content, 0644);
  auto read = readPolicyFolder(folder.path());
  ASSERT_TRUE(read) << read.error().text;
  std::vector<std::string> found;
  for (const PolicyBlock& b : policyBlocks(*read)) {
    found.push_back(b.policy);
    EXPECT_TRUE(b.source.starts_with(folder.path() + "/")) << b.source;
  }
  EXPECT_EQ(found, c.blocks);
  std::vector<std::string> skipped;
  for (const std::string& s : c.skipped) skipped.push_back(folder / s);
  EXPECT_EQ(read->skipped, skipped);
  EXPECT_EQ(read->unread, std::vector<std::string>{});
}

const std::string kHost = "\"com.tarnworks.beta_updater\"";
const std::string kOff = R"("NativeMessagingUserLevelHosts": false)";

// `count` arrays around a 1.
std::string nested(int count) { return std::string(count, '[') + "1" + std::string(count, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyFolder,
    ::testing::Values(
        PolicyCase{"empty folder", {}, {}, {}},
        PolicyCase{"user-level hosts off", {{"a.json", "{" + kOff + "}"}}, {"NativeMessagingUserLevelHosts"}, {}},
        PolicyCase{"user-level hosts on", {{"a.json", R"({"NativeMessagingUserLevelHosts": true})"}}, {}, {}},
        PolicyCase{"every host blocked",
                   {{"a.json", R"({"NativeMessagingBlocklist": ["*"]})"}},
                   {"NativeMessagingBlocklist"},
                   {}},
        PolicyCase{"our host blocked",
                   {{"a.json", "{\"NativeMessagingBlocklist\": [" + kHost + "]}"}},
                   {"NativeMessagingBlocklist"},
                   {}},
        PolicyCase{
            "another host blocked", {{"a.json", R"({"NativeMessagingBlocklist": ["org.example.host"]})"}}, {}, {}},
        PolicyCase{
            "every host blocked but ours allowed",
            {{"a.json", "{\"NativeMessagingBlocklist\": [\"*\"], \"NativeMessagingAllowlist\": [" + kHost + "]}"}},
            {},
            {}},
        PolicyCase{"the allow list in another file",
                   {{"a.json", R"({"NativeMessagingBlocklist": ["*"]})"},
                    {"b.json", "{\"NativeMessagingAllowlist\": [" + kHost + "]}"}},
                   {},
                   {}},
        PolicyCase{"a later file wins",
                   {{"a.json", "{" + kOff + "}"}, {"b.json", R"({"NativeMessagingUserLevelHosts": true})"}},
                   {},
                   {}},
        PolicyCase{"developer tools off",
                   {{"a.json", R"({"DeveloperToolsAvailability": 2})"}},
                   {"DeveloperToolsAvailability"},
                   {}},
        PolicyCase{"developer tools off, developer mode allowed",
                   {{"a.json", R"({"DeveloperToolsAvailability": 2, "ExtensionDeveloperModeSettings": 0})"}},
                   {},
                   {}},
        PolicyCase{"developer mode off",
                   {{"a.json", R"({"ExtensionDeveloperModeSettings": 1})"}},
                   {"ExtensionDeveloperModeSettings"},
                   {}},
        PolicyCase{"developer tools allowed", {{"a.json", R"({"DeveloperToolsAvailability": 1})"}}, {}, {}},
        PolicyCase{"all at once",
                   {{"a.json",
                     R"({"ExtensionDeveloperModeSettings": 1, "NativeMessagingBlocklist": ["*"],
                         "NativeMessagingUserLevelHosts": false})"}},
                   {"NativeMessagingUserLevelHosts", "NativeMessagingBlocklist", "ExtensionDeveloperModeSettings"},
                   {}},
        PolicyCase{"other policies of every kind",
                   {{"a.json",
                     R"({"HomepageLocation": "https://example.com", "ManagedBookmarks": [{"name": "a", "url": "b"}],
                         "ProxySettings": {"ProxyMode": "direct"}, "IncognitoModeAvailability": 1})"}},
                   {},
                   {}},
        PolicyCase{"names match exactly", {{"a.json", R"({"nativemessaginguserlevelhosts": false})"}}, {}, {}},
        // What Chromium's reader accepts beyond strict JSON.
        PolicyCase{"a comment and a trailing comma",
                   {{"a.json", "// set by IT\n{" + kOff + ", /* for now */}\n"}},
                   {"NativeMessagingUserLevelHosts"},
                   {}},
        PolicyCase{"named twice, the last false",
                   {{"a.json", R"({"NativeMessagingUserLevelHosts": true, )" + kOff + "}"}},
                   {"NativeMessagingUserLevelHosts"},
                   {}},
        PolicyCase{"named twice, the last true",
                   {{"a.json", "{" + kOff + R"(, "NativeMessagingUserLevelHosts": true})"}},
                   {},
                   {}},
        PolicyCase{"a byte order mark, a line break in a string and a \\x escape",
                   {{"a.json", "\xEF\xBB\xBF{\"HomepageLocation\": \"a\nb\\x41\", " + kOff + "}"}},
                   {"NativeMessagingUserLevelHosts"},
                   {}},
        PolicyCase{"huge numbers elsewhere",
                   {{"a.json", "{\"A\": 1e300, \"B\": 123456789012345678901234567890, " + kOff + "}"}},
                   {"NativeMessagingUserLevelHosts"},
                   {}},
        PolicyCase{"199 containers deep",
                   {{"a.json", "{" + kOff + ", \"A\": " + nested(198) + "}"}},
                   {"NativeMessagingUserLevelHosts"},
                   {}},
        // Files the browser skips whole, which hide nothing else.
        PolicyCase{"a broken file beside a blocking one",
                   {{"a.json", "{\"NativeMessagingUserLevelHosts\": "}, {"b.json", "{" + kOff + "}"}},
                   {"NativeMessagingUserLevelHosts"},
                   {"a.json: unexpected EOF"}},
        PolicyCase{"not JSON",
                   {{"a.json", "NativeMessagingUserLevelHosts=false"}},
                   {},
                   {"a.json: invalid character 'N' looking for beginning of value"}},
        PolicyCase{
            "not an object", {{"a.json", "[" + kOff + "]"}}, {}, {"a.json: invalid character ':' after array element"}},
        PolicyCase{"a list", {{"a.json", "[false]"}}, {}, {"a.json: not a JSON object"}},
        PolicyCase{"200 containers deep",
                   {{"a.json", "{" + kOff + ", \"A\": " + nested(199) + "}"}},
                   {},
                   {"a.json: exceeded max depth"}},
        PolicyCase{"invalid UTF-8",
                   {{"a.json", "{" + kOff + ", \"HomepageLocation\": \"\xff\"}"}},
                   {},
                   {"a.json: invalid UTF-8 in string literal"}},
        PolicyCase{"a lone surrogate",
                   {{"a.json", "{" + kOff + ", \"HomepageLocation\": \"\\ud800\"}"}},
                   {},
                   {"a.json: lone surrogate in \\u escape"}},
        PolicyCase{"a number no double holds",
                   {{"a.json", "{" + kOff + ", \"A\": 1e400}"}},
                   {},
                   {"a.json: number cannot be represented"}},
        // Policies of ours the browser ignores, one by one.
        PolicyCase{"a blocking policy beside one of the wrong type",
                   {{"a.json", "{" + kOff + R"(, "DeveloperToolsAvailability": "2"})"}},
                   {"NativeMessagingUserLevelHosts"},
                   {"a.json: DeveloperToolsAvailability is not an integer from 0 to 2, so the browser ignores it"}},
        PolicyCase{"a value of the wrong type",
                   {{"b.json", R"({"NativeMessagingUserLevelHosts": "false"})"}},
                   {},
                   {"b.json: NativeMessagingUserLevelHosts is not a boolean, so the browser ignores it"}},
        PolicyCase{"a later null unsets an earlier value",
                   {{"a.json", "{" + kOff + "}"}, {"b.json", R"({"NativeMessagingUserLevelHosts": null})"}},
                   {},
                   {"b.json: NativeMessagingUserLevelHosts is not a boolean, so the browser ignores it"}},
        PolicyCase{"a list keeps only its strings",
                   {{"a.json", R"({"NativeMessagingBlocklist": [1, {}, "*"]})"}},
                   {"NativeMessagingBlocklist"},
                   {}},
        PolicyCase{"developer mode out of range leaves developer tools to decide",
                   {{"a.json", R"({"DeveloperToolsAvailability": 2, "ExtensionDeveloperModeSettings": 5})"}},
                   {"DeveloperToolsAvailability"},
                   {"a.json: ExtensionDeveloperModeSettings is not 0 or 1, so the browser ignores it"}},
        PolicyCase{"a double where an integer belongs",
                   {{"a.json", R"({"DeveloperToolsAvailability": 2.0})"}},
                   {},
                   {"a.json: DeveloperToolsAvailability is not an integer from 0 to 2, so the browser ignores it"}}),
    test::ByCaseName());

TEST(PolicyFolder, MissingFolderHoldsNone) {
  TempDir parent;
  auto read = readPolicyFolder(parent / "managed");
  ASSERT_TRUE(read);
  EXPECT_TRUE(policyBlocks(*read).empty());
}

// What the browser would not read is reported, never guessed at, and hides
// no other file; a folder inside is no policy file.
TEST(PolicyFolder, SpecialFilesAreNotRead) {
  TempDir folder;
  std::filesystem::create_directory(folder / "a-folder");
  writeFile(folder / "b.json", "{" + kOff + "}");
  ASSERT_EQ(mkfifo((folder / "c.json").c_str(), 0644), 0);
  auto read = readPolicyFolder(folder.path());
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(policyBlocks(*read).size(), 1u);
  EXPECT_EQ(read->unread, std::vector<std::string>{folder / "c.json: not a regular file"});
}

// However many files, and however large, one reading stops at its budget:
// what it read still counts, and the rest is named as not read.
TEST(PolicyFolder, ReadsWithinItsBudget) {
  struct BudgetCase {
    std::string name;
    PolicyReadBudget budget;
    std::vector<std::string> unread;  // after "<folder>"
  };
  const std::vector<BudgetCase> cases = {
      {"files", {.files = 2}, {": 2 more entries not read, past what one reading takes"}},
      {"bytes, all files together",
       {.bytes = 60},
       {"/b.json: not read whole, past what one reading takes",
        ": 2 more entries not read, past what one reading takes"}},
      {"bytes of one file", {.fileBytes = 40}, {"/c.json: longer than 40 bytes"}},
  };
  TempDir folder;
  writeFile(folder / "a.json", "{" + kOff + "}");                          // 40 bytes
  writeFile(folder / "b.json", R"({"NativeMessagingBlocklist": ["*"]})");  // 37 bytes
  writeFile(folder / "c.json", "{" + std::string(40, ' ') + "}");
  writeFile(folder / "d.json", "{}");
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readPolicyFolder(folder.path(), c.budget);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_FALSE(read->userLevelHosts);
    std::vector<std::string> unread;
    for (const std::string& u : c.unread) unread.push_back(folder.path() + u);
    EXPECT_EQ(read->unread, unread);
  }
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
