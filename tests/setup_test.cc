// The setup handshake through the real program: --setup, then "ready" as the
// browser would send it to the installed copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "build_config.h"
#include "files.h"
#include "json.h"
#include "manifest.h"
#include "process.h"
#include "root_layout.h"
#include "setup.h"
#include "setup_files.h"
#include "store.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::frame;
using test::frameBody;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const std::string kMismatch = R"({"ok":false,"error":"setup confirmation does not match this installation"})";

struct SetupLine {
  std::string folder, token, version;
};

SetupLine decodeLine(const std::string& line) {
  SetupLine out;
  const json::Field fields[] = {{"folder", &out.folder}, {"token", &out.token}, {"version", &out.version}};
  auto decoded = json::decodeStrict(line, json::Record{"setupOutput", fields});
  EXPECT_TRUE(decoded) << decoded.error().text << ": " << line;
  return out;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

class Setup : public ::testing::Test {
 protected:
  void useHome(const std::string& name) {
    home_ = dir_ / name;
    std::filesystem::create_directory(home_);
  }
  std::string root() const { return defaultRoot({.home = home_}).value(); }
  std::string updater() const { return root_layout::path(root(), root_layout::kUpdater); }
  std::string extension() const { return root_layout::path(root(), root_layout::kExtension); }
  std::string pendingFile() const { return root_layout::path(root(), setup_files::kPending); }
  std::string probeFile() const { return root_layout::path(extension(), setup_files::kProbe); }
  std::string confirmedFile() const { return root_layout::path(root(), setup_files::kConfirmed); }

  ProcessResult setup() const { return runProcess({TARN_UPDATER_PATH, "--setup"}, {.env = {{"HOME", home_}}}); }
  SetupLine setupOk() const {
    auto result = setup();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    EXPECT_TRUE(result.out.ends_with("\n"));
    return decodeLine(result.out);
  }
  // The reply body of the installed copy to one "ready" request.
  std::string ready(const std::string& token, const std::string& runningVersion) const {
    const std::string body = json::ObjectWriter()
                                 .add("action", "ready")
                                 .add("setupToken", token)
                                 .add("runningVersion", runningVersion)
                                 .finish();
    auto result = runProcess({updater(), config::extensionOrigin()}, {.input = frame(body), .env = {{"HOME", home_}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return frameBody(result.out);
  }
  static std::string confirmedReply(const std::string& version) {
    return R"({"ok":true,"version":")" + version + R"("})";
  }

  TempDir dir_;
  std::string home_ = dir_.path();
};

TEST_F(Setup, PrintsOneLineAndWritesPendingAndProbe) {
  useHome("R&D <home>");
  auto result = setup();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(R"(R\u0026D \u003chome\u003e)"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('&'), std::string::npos);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  ASSERT_TRUE(result.out.ends_with("\n"));

  const SetupLine line = decodeLine(result.out);
  EXPECT_EQ(line.folder, extension());
  EXPECT_EQ(line.version, validManifestVersion(extension()));
  EXPECT_EQ(line.token.size(), 64u);
  EXPECT_EQ(line.token.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto pending = readSetupFile(pendingFile());
  ASSERT_TRUE(pending) << pending.error().text;
  EXPECT_EQ(pending->token, line.token);
  EXPECT_EQ(pending->version, line.version);
  EXPECT_LE(std::abs(pending->createdAt - now()), 60);
  EXPECT_EQ(readFile(probeFile()), readFile(pendingFile()));
  EXPECT_FALSE(exists(confirmedFile()));
}

TEST_F(Setup, ReadyConfirmsOnceTheTokenComesBack) {
  const SetupLine line = setupOk();
  EXPECT_EQ(ready(line.token, line.version), confirmedReply(line.version));
  const std::string confirmed = readFile(confirmedFile());
  EXPECT_EQ(confirmed, readFile(pendingFile()));

  EXPECT_EQ(ready(line.token, line.version), confirmedReply(line.version));
  EXPECT_EQ(readFile(confirmedFile()), confirmed);
}

TEST_F(Setup, SecondSetupReplacesTheToken) {
  const SetupLine first = setupOk();
  const SetupLine second = setupOk();
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(readSetupFile(probeFile())->token, second.token);
  EXPECT_EQ(ready(first.token, first.version), kMismatch);
  EXPECT_FALSE(exists(confirmedFile()));
  EXPECT_EQ(ready(second.token, second.version), confirmedReply(second.version));
}

TEST_F(Setup, ReadyWithoutAnySetupFindsNoPendingFile) {
  std::filesystem::create_directories(root());
  writeFile(updater(), readFile(TARN_UPDATER_PATH), 0700);
  EXPECT_EQ(ready(std::string(64, 'a'), "1.0.1"), R"({"ok":false,"error":"No such file or directory"})");
}

// Each case changes the request or the pending file of a fresh setup. Ages
// keep a wide margin from the limit; the exact boundaries are unit-tested.
struct Refusal {
  const char* name;
  void (*change)(std::string& token, std::string& version, std::string& pendingFile, const std::string& path);
  std::string reply;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::string pendingAt(const std::string& token, const std::string& version, std::int64_t createdAt) {
  return encodeSetupState({.token = token, .version = version, .createdAt = createdAt});
}

std::string errorReply(const std::string& text) { return R"({"ok":false,"error":")" + text + R"("})"; }

class SetupRefuses : public Setup, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SetupRefuses, WithItsText) {
  const SetupLine line = setupOk();
  std::string token = line.token, version = line.version, pending = readFile(pendingFile());
  GetParam().change(token, version, pending, pendingFile());
  if (!pending.empty()) writeFile(pendingFile(), pending);
  EXPECT_EQ(ready(token, version), GetParam().reply);
  EXPECT_FALSE(exists(confirmedFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRefuses,
    ::testing::Values(
        Refusal{"TokenOneShort", [](auto& t, auto&, auto&, auto&) { t.pop_back(); }, kMismatch},
        Refusal{"TokenOneLong", [](auto& t, auto&, auto&, auto&) { t += "0"; }, kMismatch},
        Refusal{"TokenUpperCase",
                [](auto& t, auto&, auto&, auto&) {
                  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
                },
                kMismatch},
        Refusal{"OtherRunningVersion", [](auto&, auto& v, auto&, auto&) { v += ".1"; }, kMismatch},
        Refusal{"CreatedLongAgo", [](auto& t, auto& v, auto& p, auto&) { p = pendingAt(t, v, now() - 3600); },
                kMismatch},
        Refusal{"CreatedInTheFuture", [](auto& t, auto& v, auto& p, auto&) { p = pendingAt(t, v, now() + 600); },
                kMismatch},
        Refusal{"CreatedAtTheMostNegativeTime",
                [](auto& t, auto& v, auto& p, auto&) { p = pendingAt(t, v, INT64_MIN); }, kMismatch},
        Refusal{"PendingFileTooLarge", [](auto&, auto&, auto& p, auto&) { p.resize(1025, ' '); },
                errorReply("invalid setup confirmation")},
        Refusal{"PendingFileIsASymlink",
                [](auto&, auto&, auto& p, const std::string& path) {
                  writeFile(path + ".real", p);
                  std::filesystem::remove(path);
                  std::filesystem::create_symlink(path + ".real", path);
                  p.clear();
                },
                errorReply("invalid setup confirmation")},
        Refusal{"FourthMember", [](auto&, auto&, auto& p, auto&) { p.insert(p.size() - 1, R"(,"extra":1)"); },
                errorReply(R"(json: unknown field \"extra\")")},
        Refusal{"TextAfterTheObject", [](auto&, auto&, auto& p, auto&) { p += "x"; }, errorReply("trailing JSON data")},
        Refusal{"CreatedAtAsText",
                [](auto& t, auto& v, auto& p, auto&) {
                  p = R"({"token":")" + t + R"(","version":")" + v + R"(","createdAt":"1"})";
                },
                errorReply("json: cannot unmarshal string into setupState.createdAt of type int64")},
        Refusal{"CreatedAtWithFraction",
                [](auto& t, auto& v, auto& p, auto&) {
                  p = R"({"token":")" + t + R"(","version":")" + v + R"(","createdAt":1.5})";
                },
                errorReply("json: cannot unmarshal number 1.5 into setupState.createdAt of type int64")}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder in the way of the pending file's temporary name makes the write
// fail; the installation that ran first stays.
TEST_F(Setup, FailedTokenWriteEndsTheRunAfterTheInstallation) {
  std::filesystem::create_directories(root() + "/setup-pending.json.new");
  auto result = setup();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Is a directory\n");
  EXPECT_FALSE(validManifestVersion(extension()).empty());
  EXPECT_TRUE(exists(updater()));
  EXPECT_FALSE(exists(pendingFile()));
  EXPECT_FALSE(exists(probeFile()));
}

TEST_F(Setup, AgeWellWithinTheLimitIsAccepted) {
  const SetupLine line = setupOk();
  writeFile(pendingFile(), pendingAt(line.token, line.version, now() - 1700));
  EXPECT_EQ(ready(line.token, line.version), confirmedReply(line.version));
}

}  // namespace
}  // namespace tarn
