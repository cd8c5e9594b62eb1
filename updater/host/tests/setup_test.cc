#include "setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "build_config.h"
#include "files.h"
#include "root_layout.h"
#include "setup_files.h"
#include "temp_dir.h"
#include "updater.h"

namespace tarn {
namespace {

using test::exists;
using test::modeOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::int64_t kNow = 1'700'000'000;

// An installed extension that passes the manifest policy.
void installExtension(const std::string& root, const std::string& version) {
  const std::string extension = root_layout::path(root, root_layout::kExtension);
  std::filesystem::create_directories(extension);
  writeFile(extension + "/manifest.json", R"({"manifest_version":3,"name":"Tarn Beta","key":")" +
                                              std::string(config::extensionKey) + R"(","version":")" + version +
                                              R"(","permissions":["nativeMessaging"]})");
}

TEST(SetupFile, WrittenCompactWholeAndPrivate) {
  TempDir dir;
  const std::string path = dir / "setup-pending.json";
  const setupState state{.token = kToken, .version = "1.0.1", .createdAt = -5};
  auto lock = lockRoot(dir.path());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(writeSetupFile(*lock, path, state));
  EXPECT_EQ(readFile(path), R"({"token":")" + kToken + R"(","version":"1.0.1","createdAt":-5})");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_FALSE(exists(path + ".new"));

  auto back = readSetupFile(path);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->token, state.token);
  EXPECT_EQ(back->version, state.version);
  EXPECT_EQ(back->createdAt, state.createdAt);
}

TEST(SetupFile, ExactlyTheSizeLimitIsRead) {
  TempDir dir;
  std::string body = R"({"token":"t","version":"v","createdAt":1})";
  writeFile(dir / "f", body + std::string(setup_files::kMaxBytes - body.size(), ' '));
  auto state = readSetupFile(dir / "f");
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(state->createdAt, 1);
}

struct RefusedFile {
  const char* name;
  std::string content;
  const char* error;
};

void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

class ReadSetupFileRefuses : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(ReadSetupFileRefuses, WithItsText) {
  TempDir dir;
  writeFile(dir / "f", GetParam().content);
  auto state = readSetupFile(dir / "f");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text, GetParam().error);
}

const std::string kValid = R"({"token":"t","version":"v","createdAt":1})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSetupFileRefuses,
    ::testing::Values(RefusedFile{"OneByteOverTheLimit",
                                  kValid + std::string(setup_files::kMaxBytes + 1 - kValid.size(), ' '),
                                  "invalid setup confirmation"},
                      RefusedFile{"FourthMember", R"({"token":"t","version":"v","createdAt":1,"extra":2})",
                                  R"(json: unknown field "extra")"},
                      RefusedFile{"TextAfterTheObject", kValid + " {}", "trailing JSON data"},
                      RefusedFile{"CreatedAtAsText", R"({"token":"t","version":"v","createdAt":"1"})",
                                  "json: cannot unmarshal string into setupState.createdAt of type int64"},
                      RefusedFile{"CreatedAtWithFraction", R"({"token":"t","version":"v","createdAt":1.5})",
                                  "json: cannot unmarshal number 1.5 into setupState.createdAt of type int64"},
                      RefusedFile{"Empty", "", "EOF"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the shared reader refuses (file_io_test) comes back as the setup
// file's own text; its other errors pass unchanged.
TEST(ReadSetupFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = readSetupFile(dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text, "invalid setup confirmation");
  auto missing = readSetupFile(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST(SetupOutput, OneCompactLineWithEscapes) {
  const setupState state{.token = kToken, .version = "1.0.1", .createdAt = 42};
  EXPECT_EQ(setupOutput("/home/R&D <x>\u2028/Tarn Beta/extension", state),
            R"({"folder":"/home/R\u0026D \u003cx\u003e\u2028/Tarn Beta/extension","token":")" + kToken +
                R"(","version":"1.0.1"})" + "\n");
}

struct MatchCase {
  const char* name;
  std::string token;
  std::string running;
  std::string installed;
  std::int64_t createdAt;
  std::int64_t now;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class SetupMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SetupMatches, Decides) {
  const auto& c = GetParam();
  const setupState pending{.token = kToken, .version = "1.0.1", .createdAt = c.createdAt};
  const request req{.action = UpdaterAction::ready, .setupToken = c.token, .runningVersion = c.running};
  EXPECT_EQ(setupMatches(pending, req, c.installed, c.now).value(), c.matches);
}

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupMatches,
    ::testing::Values(MatchCase{"Exact", kToken, "1.0.1", "1.0.1", kNow, kNow, true},
                      MatchCase{"AgeAtTheLimit", kToken, "1.0.1", "1.0.1", kNow - 1800, kNow, true},
                      MatchCase{"OneSecondTooOld", kToken, "1.0.1", "1.0.1", kNow - 1801, kNow, false},
                      MatchCase{"OneSecondInTheFuture", kToken, "1.0.1", "1.0.1", kNow + 1, kNow, false},
                      MatchCase{"MostNegativeCreation", kToken, "1.0.1", "1.0.1", kMin, kNow, false},
                      MatchCase{"MostNegativeCreationNowZero", kToken, "1.0.1", "1.0.1", kMin, 0, false},
                      MatchCase{"NowAtTheTopOfTheRange", kToken, "1.0.1", "1.0.1", -1, kMax, false},
                      MatchCase{"TokenOneShort", kToken.substr(1), "1.0.1", "1.0.1", kNow, kNow, false},
                      MatchCase{"TokenOneLong", kToken + "0", "1.0.1", "1.0.1", kNow, kNow, false},
                      MatchCase{"TokenUpperCase", upper(kToken), "1.0.1", "1.0.1", kNow, kNow, false},
                      MatchCase{"TokenLastDigitDiffers", kToken.substr(0, 63) + "e", "1.0.1", "1.0.1", kNow, kNow,
                                false},
                      MatchCase{"OtherRunningVersion", kToken, "1.0.2", "1.0.1", kNow, kNow, false},
                      MatchCase{"RunningVersionSpelledOtherwise", kToken, "1.0.1.0", "1.0.1", kNow, kNow, false},
                      MatchCase{"OtherInstalledVersion", kToken, "1.0.1", "1.0.2", kNow, kNow, false},
                      MatchCase{"NothingInstalled", kToken, "1.0.1", "", kNow, kNow, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupMatches, ShortPendingTokenNeverMatches) {
  const setupState pending{.token = "abc", .version = "1.0.1", .createdAt = kNow};
  const request req{.action = UpdaterAction::ready, .setupToken = "abc", .runningVersion = "1.0.1"};
  EXPECT_FALSE(setupMatches(pending, req, "1.0.1", kNow).value());
}

// A root with an installed extension and, after beginSetup, a pending setup.
class Handshake : public ::testing::Test {
 protected:
  std::string root() const { return dir_ / "root"; }
  std::string extension() const { return root_layout::path(root(), root_layout::kExtension); }
  std::string pendingFile() const { return root_layout::path(root(), setup_files::kPending); }
  std::string probeFile() const { return root_layout::path(extension(), setup_files::kProbe); }
  std::string confirmedFile() const { return root_layout::path(root(), setup_files::kConfirmed); }
  updater host() const { return updater{.root = root()}; }
  request ready(const setupState& s) const {
    return {.action = UpdaterAction::ready, .setupToken = s.token, .runningVersion = s.version};
  }

  TempDir dir_;
};

TEST_F(Handshake, BeginWritesPendingAndProbe) {
  installExtension(root(), "1.0.1");
  auto state = beginSetup(root());
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(state->version, "1.0.1");
  EXPECT_EQ(state->token.size(), 64u);
  EXPECT_EQ(state->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string pending = readFile(pendingFile());
  EXPECT_EQ(pending, encodeSetupState(*state));
  EXPECT_EQ(readFile(probeFile()), pending);
  EXPECT_EQ(modeOf(pendingFile()), 0600);
  EXPECT_EQ(modeOf(probeFile()), 0600);

  auto again = beginSetup(root());
  ASSERT_TRUE(again);
  EXPECT_NE(again->token, state->token);
}

TEST_F(Handshake, BeginNeedsAnInstalledExtension) {
  std::filesystem::create_directories(root());
  auto state = beginSetup(root());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text, "install Tarn before starting setup");
  EXPECT_FALSE(exists(pendingFile()));
}

TEST_F(Handshake, ConfirmWritesThePendingRecordUnchanged) {
  installExtension(root(), "1.0.1");
  auto state = beginSetup(root());
  ASSERT_TRUE(state);
  const std::int64_t later = state->createdAt + 600;
  auto answer = confirmSetupAt(host(), ready(*state), later);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->version, "1.0.1");
  EXPECT_TRUE(answer->installedVersion.empty());
  EXPECT_FALSE(answer->reload);
  const std::string confirmed = readFile(confirmedFile());
  EXPECT_EQ(confirmed, readFile(pendingFile()));  // creation time, not `later`
  EXPECT_EQ(modeOf(confirmedFile()), 0600);

  ASSERT_TRUE(confirmSetupAt(host(), ready(*state), later + 1));
  EXPECT_EQ(readFile(confirmedFile()), confirmed);
}

TEST_F(Handshake, RefusalWritesNothing) {
  installExtension(root(), "1.0.1");
  auto state = beginSetup(root());
  ASSERT_TRUE(state);
  auto wrong = ready(*state);
  wrong.setupToken[0] = wrong.setupToken[0] == 'a' ? 'b' : 'a';
  auto answer = confirmSetupAt(host(), wrong, state->createdAt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "setup confirmation does not match this installation");
  auto late = confirmSetupAt(host(), ready(*state), state->createdAt + 1801);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "setup confirmation does not match this installation");
  EXPECT_FALSE(exists(confirmedFile()));
}

TEST_F(Handshake, AnInstalledExtensionOutsideThePolicyIsNotConfirmed) {
  installExtension(root(), "1.0.1");
  auto state = beginSetup(root());
  ASSERT_TRUE(state);
  writeFile(extension() + "/manifest.json", R"({"manifest_version":3,"key":"other","version":"1.0.1"})");
  auto answer = confirmSetupAt(host(), ready(*state), state->createdAt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "extension identity or version does not match");
  EXPECT_FALSE(exists(confirmedFile()));
}

TEST_F(Handshake, MissingRootIsCreatedAndHasNoPendingSetup) {
  auto answer =
      confirmSetupAt(host(), {.action = UpdaterAction::ready, .setupToken = kToken, .runningVersion = "1.0.1"}, kNow);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "No such file or directory");
  struct stat st;
  ASSERT_EQ(lstat(root().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace tarn
