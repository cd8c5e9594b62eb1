// `tarn-updater --doctor` through the real program against Chromium's
// managed policy folder as administrators leave it. The folder is the
// machine's, so a folder of the test's own is mounted over it in a mount
// namespace of the test's own (as root): the machine's /etc is never touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "browser_policy.h"
#include "case_name.h"
#include "files.h"
#include "private_mounts.h"
#include "process.h"
#include "temp_dir.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::PrivateMounts;
using test::TempDir;

// Files in the managed folder, and the lines the doctor must say; "$M"
// stands for the managed folder.
struct DoctorPolicyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> lines;
};

void PrintTo(const DoctorPolicyCase& c, std::ostream* os) { *os << c.name; }

class DoctorPolicies : public ::testing::TestWithParam<DoctorPolicyCase> {};

std::string blockedIn(const std::string& file) {
  return "problem: Chromium's managed policy NativeMessagingUserLevelHosts is false (set in $M/" + file +
         "): in Chromium, the browser ignores every per-user host manifest, ours included, so it says \"Specified "
         "native messaging host not found\"; ask your administrator to allow user-level native messaging hosts "
         "(NativeMessagingUserLevelHosts true)";
}

TEST_P(DoctorPolicies, NameTheBlockingPolicy) {
  PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  const auto sources = platformPolicySources();
  const auto chromium = std::ranges::find(sources, std::string_view("Chromium"), &PolicySource::browser);
  ASSERT_NE(chromium, sources.end());
  const std::string managed(chromium->where);
  const std::string etc = managed.substr(0, managed.find("/policies/"));
  if (!std::filesystem::is_directory(etc)) GTEST_SKIP() << "needs " << etc << " to mount over";
  TempDir laid;
  std::filesystem::create_directories(laid / "policies/managed");
  for (const auto& [name, content] : GetParam().files) test::writeFile(laid / ("policies/managed/" + name), content);
  ASSERT_TRUE(mounts.bind(laid.path(), etc));

  test::UserHome home;
  ASSERT_EQ(test::runProcess({TARN_UPDATER_PATH, "--install"}, {.env = home.processEnv()}).status, 0);
  const auto r = test::runProcess({TARN_UPDATER_PATH, "--doctor"}, {.env = home.processEnv()});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  for (std::string expected : GetParam().lines) {
    expected.replace(expected.find("$M"), 2, managed);
    EXPECT_NE(std::ranges::find(lines, expected), lines.end()) << expected << "\nin:\n" << r.out;
  }
  EXPECT_EQ(r.out.find("cannot be read"), std::string::npos) << r.out;
}

const std::string kOff = R"("NativeMessagingUserLevelHosts": false)";

INSTANTIATE_TEST_SUITE_P(
    Table, DoctorPolicies,
    ::testing::Values(
        DoctorPolicyCase{
            "a comment and a trailing comma", {{"a.json", "// set by IT\n{" + kOff + ",}\n"}}, {blockedIn("a.json")}},
        DoctorPolicyCase{"named twice, the last false",
                         {{"a.json", R"({"NativeMessagingUserLevelHosts": true, )" + kOff + "}"}},
                         {blockedIn("a.json")}},
        DoctorPolicyCase{"a broken file beside a blocking one",
                         {{"a.json", "{\"NativeMessagingUserLevelHosts\": "}, {"b.json", "{" + kOff + "}"}},
                         {blockedIn("b.json"),
                          "skipped: Chromium passes over its managed policies in $M/a.json: "
                          "unexpected EOF"}},
        DoctorPolicyCase{"a blocking policy beside one of the wrong type",
                         {{"a.json", "{" + kOff + R"(, "DeveloperToolsAvailability": "2"})"}},
                         {blockedIn("a.json"),
                          "skipped: Chromium passes over its managed policies in $M/a.json: "
                          "DeveloperToolsAvailability is not an integer from 0 to 2, so the browser ignores it"}}),
    test::ByCaseName());

}  // namespace
}  // namespace tarn
