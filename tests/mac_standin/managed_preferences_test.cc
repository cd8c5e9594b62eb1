// The browsers' mandatory policies on macOS, read through CoreFoundation's
// preferences as the browsers read them: forced values, written here as a
// configuration profile leaves them ("/Library/Managed Preferences", which
// $TARN_STANDIN_MANAGED_PREFERENCES stands for), beside the user's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browser_policy.h"
#include "case_name.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::TempDir;
using test::writeFile;

constexpr PolicySource kChromium{"Chromium", "org.chromium.Chromium"};

std::string plist(const std::string& members) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)" + members +
         "\n</dict>\n</plist>\n";
}

// The stand-in's folders for one test: forced values and the user's own.
class Preferences {
 public:
  Preferences() {
    std::filesystem::create_directories(home_ / "Library/Preferences");
    ::setenv("TARN_STANDIN_MANAGED_PREFERENCES", managed_.path().c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  ~Preferences() {
    ::unsetenv("TARN_STANDIN_MANAGED_PREFERENCES");
    ::setenv("HOME", savedHome_.c_str(), 1);
  }
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  void force(const std::string& domain, const std::string& members) const {
    writeFile(managed_ / (domain + ".plist"), plist(members), 0644);
  }
  void own(const std::string& domain, const std::string& members) const {
    writeFile(home_ / ("Library/Preferences/" + domain + ".plist"), plist(members), 0644);
  }
  const std::string& managed() const { return managed_.path(); }

 private:
  std::string savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "/";
  TempDir managed_;
  TempDir home_;
};

// Forced values (and the user's own, which no policy is), and what the
// doctor then finds: the policies that block us, in order, or the error.
struct ForcedCase {
  std::string name;
  std::string forced;  // members of the managed property list; "-": no file
  std::string own;     // members of the user's own
  std::vector<std::string> blocks;
  std::string error;
};

void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.name; }

class ForcedPreferences : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedPreferences, Find) {
  const ForcedCase& c = GetParam();
  Preferences prefs;
  if (c.forced != "-") prefs.force(std::string(kChromium.where), c.forced);
  prefs.own(std::string(kChromium.where), c.own);
  auto read = readManagedPolicies(kChromium);
  if (!c.error.empty()) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, c.error);
    return;
  }
  ASSERT_TRUE(read) << read.error().text;
  std::vector<std::string> found;
  for (const PolicyBlock& b : policyBlocks(*read)) {
    found.push_back(b.policy);
    EXPECT_EQ(b.source, "the preference domain org.chromium.Chromium");
  }
  EXPECT_EQ(found, c.blocks);
}

const std::string kHost = "<string>com.tarnworks.beta_updater</string>";

INSTANTIATE_TEST_SUITE_P(
    Table, ForcedPreferences,
    ::testing::Values(
        ForcedCase{"nothing forced", "-", "", {}, ""},
        ForcedCase{"user-level hosts off",
                   "<key>NativeMessagingUserLevelHosts</key><false/>",
                   "",
                   {"NativeMessagingUserLevelHosts"},
                   ""},
        ForcedCase{"user-level hosts on", "<key>NativeMessagingUserLevelHosts</key><true/>", "", {}, ""},
        ForcedCase{"the user's own value is no policy", "", "<key>NativeMessagingUserLevelHosts</key><false/>", {}, ""},
        ForcedCase{"forced wins over the user's own",
                   "<key>NativeMessagingUserLevelHosts</key><false/>",
                   "<key>NativeMessagingUserLevelHosts</key><true/>",
                   {"NativeMessagingUserLevelHosts"},
                   ""},
        ForcedCase{"every host blocked",
                   "<key>NativeMessagingBlocklist</key><array><string>*</string></array>",
                   "",
                   {"NativeMessagingBlocklist"},
                   ""},
        ForcedCase{"our host blocked",
                   "<key>NativeMessagingBlocklist</key><array>" + kHost + "</array>",
                   "",
                   {"NativeMessagingBlocklist"},
                   ""},
        ForcedCase{"every host blocked but ours allowed",
                   "<key>NativeMessagingBlocklist</key><array><string>*</string></array>"
                   "<key>NativeMessagingAllowlist</key><array>" +
                       kHost + "</array>",
                   "",
                   {},
                   ""},
        ForcedCase{"developer tools off",
                   "<key>DeveloperToolsAvailability</key><integer>2</integer>",
                   "",
                   {"DeveloperToolsAvailability"},
                   ""},
        ForcedCase{"developer mode off",
                   "<key>ExtensionDeveloperModeSettings</key><integer>1</integer>",
                   "",
                   {"ExtensionDeveloperModeSettings"},
                   ""},
        ForcedCase{"other policies of every kind",
                   "<key>HomepageLocation</key><string>https://example.com</string>"
                   "<key>ProxySettings</key><dict><key>ProxyMode</key><string>direct</string></dict>",
                   "",
                   {},
                   ""},
        ForcedCase{"not a property list, ignored as macOS ignores it", "<key>unclosed", "", {}, ""},
        // The browser ignores a value of the wrong type, that policy alone.
        ForcedCase{
            "a value of the wrong type", "<key>NativeMessagingUserLevelHosts</key><string>false</string>", "", {}, ""},
        ForcedCase{"a blocking policy beside one of the wrong type",
                   "<key>NativeMessagingUserLevelHosts</key><false/>"
                   "<key>DeveloperToolsAvailability</key><string>2</string>",
                   "",
                   {"NativeMessagingUserLevelHosts"},
                   ""},
        ForcedCase{"a list keeps only its strings",
                   "<key>NativeMessagingBlocklist</key><array><dict/><string>*</string></array>",
                   "",
                   {"NativeMessagingBlocklist"},
                   ""}),
    test::ByCaseName());

// The doctor through the real program names the policy and the browser that
// reads the domain, and says nothing where none is forced or where no
// browser reads it: every Chrome channel reads com.google.Chrome and every
// Edge channel com.microsoft.Edge, while each Brave channel reads its own.
TEST(DoctorPolicies, NamesTheForcedPolicyOfTheDomainsBrowsersRead) {
  test::UserHome home;
  auto env = home.processEnv();
  home.makeBrowser(home.firstBrowser());
  ASSERT_EQ(test::runProcess({TARN_UPDATER_PATH, "--install"}, {.env = env}).status, 0);

  const struct {
    std::string domain;
    std::string browser;  // "": no browser reads the domain
  } cases[] = {
      {"", ""},
      {"com.google.Chrome.beta", ""},
      {"com.microsoft.Edge.Beta", ""},
      {"com.google.Chrome", "Google Chrome"},
      {"com.microsoft.Edge", "Microsoft Edge"},
      {"com.brave.Browser.beta", "Brave Beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    TempDir managed;
    env["TARN_STANDIN_MANAGED_PREFERENCES"] = managed.path();
    if (!c.domain.empty()) {
      writeFile(managed / (c.domain + ".plist"), plist("<key>NativeMessagingUserLevelHosts</key><false/>"), 0644);
    }
    auto doctor = test::runProcess({TARN_UPDATER_PATH, "--doctor"}, {.env = env});
    if (c.browser.empty()) {
      EXPECT_EQ(doctor.status, 0) << doctor.out;
      EXPECT_EQ(doctor.out.find("managed polic"), std::string::npos) << doctor.out;
      continue;
    }
    EXPECT_EQ(doctor.status, 1);
    EXPECT_NE(doctor.out.find("problem: " + c.browser + "'s managed policy NativeMessagingUserLevelHosts is false " +
                              "(set in the preference domain " + c.domain + "): in " + c.browser +
                              ", the browser ignores every per-user host manifest"),
              std::string::npos)
        << doctor.out;
  }
}

}  // namespace
}  // namespace tarn
