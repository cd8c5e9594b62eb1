// `tarn-updater --doctor` through the real program, each test in a fresh
// HOME: what it finds, its exit status, and that it neither waits for the
// lock nor changes anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "browser_folders.h"
#include "build_config.h"
#include "case_name.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const std::string kHostFile = "NativeMessagingHosts/com.tarnworks.beta_updater.json";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Doctor : public ::testing::Test {
 protected:
  std::string root() const { return home_ / "Library/Application Support/Tarn Beta"; }
  std::string updater() const { return root() + "/tarn-updater"; }
  // Folders from the platform's table, for the HOME the updater is given:
  // browsersHome() reads the environment, so the test's own is made the
  // child's.
  std::string hostFile(std::string_view browser) const {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return browsersHome().value() + "/" + std::string(browser) + "/" + kHostFile;
  }
  // The table's first browser is registered always; the second is a release
  // channel, registered because install() makes its folder first; the third
  // is left absent.
  static std::string_view browser(std::size_t i) { return platformBrowsers()[i].folder; }
  ProcessResult run(const std::string& mode) const {
    return runProcess({TARN_UPDATER_PATH, mode}, {.env = {{"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  void install() const {
    std::filesystem::create_directories(std::filesystem::path(hostFile(browser(1))).parent_path().parent_path());
    auto r = run("--install");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string manifest(const std::string& path, const std::string& origin) const {
    return R"({"allowed_origins":[")" + origin + R"("],"name":"com.tarnworks.beta_updater","path":")" + path +
           R"(","type":"stdio"})";
  }
  // Everything below HOME, each entry with its type, mode, size, times and
  // content: what must be the same before and after a diagnosis.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      struct stat st;
      const std::string path = entry.path().string();
      if (lstat(path.c_str(), &st) != 0) continue;
      std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                          std::to_string(st.st_mtime) + " " + std::to_string(st.st_ctime) + " " +
                          std::to_string(st.st_ino);
      if (S_ISREG(st.st_mode)) state += " " + readFile(path);
      seen[path] = state;
    }
    return seen;
  }
  // Runs --doctor and checks that it changed nothing.
  ProcessResult diagnose() const {
    const auto before = snapshot();
    auto r = run("--doctor");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(r.err, "");
    return r;
  }

  TempDir home_;
};

TEST_F(Doctor, NothingInstalled) {
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  const auto lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "problem: Tarn Beta is not installed (" + root() + " is missing)");
  EXPECT_EQ(lines.back(), "1 problem(s) found");
  EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
}

TEST_F(Doctor, AllGood) {
  install();
  auto r = diagnose();
  EXPECT_EQ(r.status, 0) << r.out;
  const auto lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("ok: Tarn Beta ")) << lines[0];
  EXPECT_EQ(lines[1], "ok: " + updater() + " is there and executable");
  for (std::size_t i : {0, 1}) {
    const std::string line = "ok: " + hostFile(browser(i)) + ": ours, starting " + updater() + " for our extension";
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << browser(i);
  }
  EXPECT_NE(r.out.find("absent: " + hostFile(browser(2)) + ": the browser's folder is absent"), std::string::npos);
  EXPECT_EQ(lines.back(), "no problems found");
}

// What a browser would find in a release channel's folder, and the line that
// names it.
// "@" in a manifest stands for this root's updater, "%" for the extension
// origin.
struct FindingCase {
  std::string name;
  std::optional<std::string> manifest;  // nullopt: none written
  std::string line;                     // after "problem: <manifest>: "
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

class DoctorFinds : public Doctor, public ::testing::WithParamInterface<FindingCase> {};

TEST_P(DoctorFinds, AndPutsTheProblemFirst) {
  const FindingCase& c = GetParam();
  install();
  auto fill = [&](std::string text) {
    for (auto [mark, value] : {std::pair{std::string("@"), updater()}, {"%", config::extensionOrigin()}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 1, value);
    }
    return text;
  };
  std::filesystem::remove(hostFile(browser(1)));
  if (c.manifest) writeFile(hostFile(browser(1)), fill(*c.manifest));
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  const auto lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "problem: " + hostFile(browser(1)) + ": " + fill(c.line));
  EXPECT_EQ(lines.back(), "1 problem(s) found");
}

const std::string kNotFound = "the browser says \"Specified native messaging host not found\"";

INSTANTIATE_TEST_SUITE_P(
    Table, DoctorFinds,
    ::testing::Values(
        FindingCase{"not registered", std::nullopt,
                    "missing, so " + kNotFound + "; run the installation again to register"},
        FindingCase{
            "program missing",
            R"({"allowed_origins":["%"],"name":"com.tarnworks.beta_updater","path":"/nonexistent/tarn-updater","type":"stdio"})",
            "our host name, but its program /nonexistent/tarn-updater is missing; run the installation "
            "again to register"},
        FindingCase{"another program",
                    R"({"allowed_origins":["%"],"name":"com.tarnworks.beta_updater","path":"/bin/sh","type":"stdio"})",
                    "our host name, but it starts another program, /bin/sh"},
        FindingCase{
            "our extension not allowed",
            R"({"allowed_origins":["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"],"name":"com.tarnworks.beta_updater","path":"@","type":"stdio"})",
            "ours, but without our extension (%) in \"allowed_origins\", so the browser says \"Access to the "
            "specified native messaging host is forbidden\""},
        FindingCase{"not JSON", "not JSON",
                    "unreadable or malformed (invalid character 'o' in literal null (expecting 'u')), so " + kNotFound},
        FindingCase{
            "path named twice",
            R"({"allowed_origins":["%"],"name":"com.tarnworks.beta_updater","path":"@","path":"@","type":"stdio"})",
            "unreadable or malformed (json: duplicate field \"path\"), so " + kNotFound},
        FindingCase{"path in another case",
                    R"({"allowed_origins":["%"],"name":"com.tarnworks.beta_updater","Path":"@","type":"stdio"})",
                    "unreadable or malformed (its \"path\" is not an absolute path), so " + kNotFound},
        FindingCase{"another host name",
                    R"({"allowed_origins":["%"],"name":"org.example.other","path":"@","type":"stdio"})",
                    "unreadable or malformed (its \"name\" is not \"com.tarnworks.beta_updater\"), so " + kNotFound}),
    test::ByCaseName());

// Files a browser cannot read as a manifest: never opened in a way that
// could block, never followed further than the browser would follow.
TEST_F(Doctor, FifoOrFolderAtTheManifestIsMalformedAndDoesNotBlock) {
  install();
  std::filesystem::remove(hostFile(browser(1)));
  ASSERT_EQ(mkfifo(hostFile(browser(1)).c_str(), 0600), 0);
  std::filesystem::remove(hostFile(browser(0)));
  std::filesystem::create_directory(hostFile(browser(0)));
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  for (std::size_t i : {0, 1}) {
    const std::string line =
        "problem: " + hostFile(browser(i)) + ": unreadable or malformed (not a regular file), so " + kNotFound;
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  }
}

// A browser follows a link at the manifest's name, and so does the doctor.
TEST_F(Doctor, LinkedManifestIsReadAsTheBrowserReadsIt) {
  install();
  TempDir elsewhere;
  std::filesystem::rename(hostFile(browser(1)), elsewhere / "manifest.json");
  ASSERT_EQ(symlink((elsewhere / "manifest.json").c_str(), hostFile(browser(1)).c_str()), 0);
  auto r = diagnose();
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Doctor, BrokenInstallation) {
  install();
  chmod(updater().c_str(), 0600);
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(linesOf(r.out).front(), "problem: " + updater() + " is not an executable file");
}

// It takes no lock: an update in progress does not hold it up, and it says
// the same as without one.
TEST_F(Doctor, AnswersWhileTheLockIsHeld) {
  install();
  const std::string unlocked = diagnose().out;
  int fd = open((root() + "/update.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = diagnose();
  close(fd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, unlocked);
}

TEST_F(Doctor, HelpListsIt) {
  auto r = run("--help");
  EXPECT_NE(r.out.find("--doctor"), std::string::npos);
}

}  // namespace
}  // namespace tarn
