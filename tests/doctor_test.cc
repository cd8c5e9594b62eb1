// `tarn-updater --doctor` through the real program, each test in a fresh
// HOME: what it finds, its exit status, and that it neither waits for the
// lock nor changes anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
#include "user_home.h"

namespace tarn {
namespace {

using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The report without its first line, which in a test build (a development
// build) says so.
ProcessResult withoutDevelopmentNote(ProcessResult r) {
  constexpr std::string_view kNote = "note: development build: not made from a published release, so not for testers\n";
  EXPECT_TRUE(r.out.starts_with(kNote)) << r.out;
  if (r.out.starts_with(kNote)) r.out.erase(0, kNote.size());
  return r;
}

class Doctor : public ::testing::Test {
 protected:
  std::string root() const { return home_.root(); }
  std::string updaterPath() const { return home_.updaterPath(); }
  std::string hostFile(std::string_view browser) const { return home_.hostFile(browser); }
  // The browsers that an installation registers on a fresh account, and the
  // first one that it leaves alone there.
  static std::vector<std::string_view> registeredAlways() {
    std::vector<std::string_view> names;
    for (const BrowserName& b : test::UserHome::browsers()) {
      if (b.always) names.push_back(b.folder);
    }
    return names;
  }
  static std::string_view notRegistered() {
    for (const BrowserName& b : test::UserHome::browsers()) {
      if (!b.always) return b.folder;
    }
    return {};
  }
  static std::string_view first() { return test::UserHome::firstBrowser(); }
  ProcessResult run(const std::string& mode) const {
    return runProcess({TARN_UPDATER_PATH, mode}, {.env = home_.processEnv()});
  }
  void install() const {
    auto r = run("--install");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The updater as an ordinary user, for what root's rights would hide: as
  // nobody, owning the home folder, when the tests run as root.
  static bool runsAsRoot() { return geteuid() == 0; }
  static bool canRunAsNobody() { return !runsAsRoot() || std::filesystem::exists("/usr/bin/setpriv"); }
  void handHomeToTheUser() const {
    if (runsAsRoot()) {
      ASSERT_EQ(chown(home_.path().c_str(), 65534, 65534), 0);
    }
  }
  static ProcessResult runAsUser(const std::string& mode, const test::ProcessOptions& options) {
    std::vector<std::string> argv = {TARN_UPDATER_PATH, mode};
    if (runsAsRoot()) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return runProcess(argv, options);
  }
  ProcessResult runAsUser(const std::string& mode) const { return runAsUser(mode, {.env = home_.processEnv()}); }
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
    auto r = withoutDevelopmentNote(run("--doctor"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(r.err, "");
    return r;
  }

  test::UserHome home_;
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
  EXPECT_EQ(lines[1], "ok: " + updaterPath() + " is our updater and executable");
  for (auto browser : registeredAlways()) {
    const std::string line = "ok: " + hostFile(browser) + ": ours, starting " + updaterPath() + " for our extension";
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << browser;
  }
  EXPECT_NE(r.out.find("absent: " + hostFile(notRegistered()) + ": the browser's folder is absent"), std::string::npos);
  EXPECT_EQ(lines.back(), "no problems found");
}

// What a browser would find in the first browser's folder, and the line that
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
    for (auto [mark, value] : {std::pair{std::string("@"), updaterPath()}, {"%", config::extensionOrigin()}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 1, value);
    }
    return text;
  };
  std::filesystem::remove(hostFile(first()));
  if (c.manifest) writeFile(hostFile(first()), fill(*c.manifest));
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  const auto lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "problem: " + hostFile(first()) + ": " + fill(c.line));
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
        FindingCase{"path names a folder",
                    R"({"allowed_origins":["%"],"name":"com.tarnworks.beta_updater","path":"/","type":"stdio"})",
                    "our host name, but its \"path\" / is a folder, not a program; run the installation again to "
                    "register ours"},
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
  const std::string_view fifo = first();
  const std::string_view folder = test::UserHome::browsers().back().folder;
  home_.makeBrowser(folder);
  install();
  std::filesystem::remove(hostFile(fifo));
  ASSERT_EQ(mkfifo(hostFile(fifo).c_str(), 0600), 0);
  std::filesystem::remove(hostFile(folder));
  std::filesystem::create_directory(hostFile(folder));
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  for (auto browser : {fifo, folder}) {
    const std::string line =
        "problem: " + hostFile(browser) + ": unreadable or malformed (not a regular file), so " + kNotFound;
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  }
}

// A browser follows a link at the manifest's name, and so does the doctor.
TEST_F(Doctor, LinkedManifestIsReadAsTheBrowserReadsIt) {
  install();
  TempDir elsewhere;
  std::filesystem::rename(hostFile(first()), elsewhere / "manifest.json");
  ASSERT_EQ(symlink((elsewhere / "manifest.json").c_str(), hostFile(first()).c_str()), 0);
  auto r = diagnose();
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Doctor, BrokenInstallation) {
  install();
  chmod(updaterPath().c_str(), 0600);
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(linesOf(r.out).front(), "problem: " + updaterPath() + " is not an executable file");
}

// It takes no lock: an update in progress does not hold it up, it finds
// everything else as without one, and the lock stays with its holder.
TEST_F(Doctor, AnswersWhileTheLockIsHeld) {
  install();
  const std::string unlocked = diagnose().out;
  int fd = open(home_.lockFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = diagnose();
  for (const std::string& line : linesOf(unlocked)) {
    if (line.starts_with("ok: ")) {
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(run("--install").err, "another Tarn update is running; try again shortly\n");
  close(fd);
}

// A root the user cannot write in (mode 0500): installations and updates
// fail naming it, and the doctor says so with the fix, which works. Run as an
// ordinary user; as root, as nobody.
TEST_F(Doctor, RootThatIsNotWritable) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs setpriv to run as nobody";
  handHomeToTheUser();
  ASSERT_EQ(runAsUser("--install").status, 0);
  ASSERT_EQ(chmod(this->root().c_str(), 0500), 0);
  const std::string error = this->root() + " is not writable for you (it belongs to ";
  const std::string fix = "), so nothing can be put in it; give yourself write access to it again (chmod u+rwx '" +
                          this->root() + "'), then try again";
  auto r = withoutDevelopmentNote(runAsUser("--doctor"));
  EXPECT_EQ(r.status, 1);
  const std::string first = linesOf(r.out).front();
  EXPECT_TRUE(first.starts_with("problem: every update and installation fail with \"" + error)) << r.out;
  EXPECT_TRUE(first.ends_with(fix + "\"")) << r.out;
  auto again = runAsUser("--install");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.err.starts_with(error) && again.err.ends_with(fix + "\n")) << again.err;
  ASSERT_EQ(chmod(this->root().c_str(), 0700), 0);
  EXPECT_EQ(runAsUser("--install").status, 0);
  EXPECT_EQ(runAsUser("--doctor").status, 0);
}

// States in which the updater itself refuses to work, or registration stops:
// the doctor says so, with the error the updater gives, and its advice works.
// In the texts, "<root>", "<home>", "<browsers>" (where the browsers keep
// their folders), "<first>" (the first browser's folder) and "<host file>" (our
// manifest in it) stand for those.
struct StateCase {
  std::string name;
  std::function<void(const test::UserHome& home)> arrange;  // after an installation
  std::string problem;                                      // the first line
  std::string installError;                                 // what --install then fails with; empty: it repairs
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class DoctorAgrees : public Doctor, public ::testing::WithParamInterface<StateCase> {
 protected:
  std::string fill(std::string text) const {
    for (auto [mark, value] : {std::pair{std::string("<root>"), root()},
                               {"<browsers>", home_.browsersHome()},
                               {"<first>", std::string(first())},
                               {"<host file>", hostFile(first())},
                               {"<home>", home_.path()}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }
};

TEST_P(DoctorAgrees, WithTheUpdater) {
  const StateCase& c = GetParam();
  install();
  c.arrange(home_);
  auto r = diagnose();
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(linesOf(r.out).empty());
  EXPECT_EQ(linesOf(r.out).front(), fill(c.problem));
  auto again = run("--install");
  if (!c.installError.empty()) {
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, fill(c.installError) + "\n");
  } else {
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(run("--doctor").status, 0) << "the advice repaired it";
  }
}

void moveAndLink(const std::string& path, const std::string& to) {
  std::filesystem::rename(path, to);
  std::filesystem::create_directory_symlink(to, path);
}

const std::string kRefused = "installation path is not a regular directory";
const std::string kStops = "registration stops there with ";
const std::string kNotRegistered = " and the browsers after it are not registered; ";
const std::string kLockFolder =
    "<root>/update.lock is a folder, not a lock file; move the folder out of the way, then try again";
const std::string kLockLink = "<root>/update.lock is a symbolic link, not a lock file; remove the link, then try again";
const std::string kLockSpecial = "<root>/update.lock is not a regular file; remove it, then try again";
const std::string kNotOurs =
    ", not our updater, so the browser says \"Native host has exited\"; run the installation "
    "again to put ours back";

INSTANTIATE_TEST_SUITE_P(
    Table, DoctorAgrees,
    ::testing::Values(
        StateCase{"linked root", [](auto& home) { moveAndLink(home.root(), home / "moved"); },
                  "problem: <root> is a symbolic link to <home>/moved, so every request and installation fail with \"" +
                      kRefused + "\"; move the folder back to <root>, or remove the link and install again",
                  kRefused},
        StateCase{"linked extension", [](auto& home) { moveAndLink(home.extension(), home / "moved"); },
                  "problem: <root>/extension is a symbolic link to <home>/moved, so every request and installation "
                  "fail with \"" +
                      kRefused + "\"; move the folder back to <root>/extension, or remove the link and install again",
                  kRefused},
        StateCase{"previous a file in place of a missing extension",
                  [](auto& home) {
                    std::filesystem::remove_all(home.extension());
                    writeFile(home.previous(), "");
                  },
                  "problem: <root>/previous is not a folder, so every request and installation fail with \"" +
                      kRefused + "\"; move it out of the way, then install again",
                  kRefused},
        StateCase{"root a file",
                  [](auto& home) {
                    std::filesystem::remove_all(home.root());
                    writeFile(home.root(), "");
                  },
                  "problem: <root> is a file, not a folder, so installing fails with \"Not a directory\"; move the "
                  "file out of the way, then install again",
                  "Not a directory"},
        StateCase{"empty updater", [](auto& home) { writeFile(home.updaterPath(), "", 0700); },
                  "problem: <root>/tarn-updater is an empty file" + kNotOurs, ""},
        StateCase{"updater cut short",
                  [](auto& home) {
                    const std::string program = readFile(home.updaterPath());
                    writeFile(home.updaterPath(), program.substr(0, program.size() - 1), 0700);
                  },
                  "problem: <root>/tarn-updater is our updater cut short or damaged, so the browser says \"Native "
                  "host has exited\"; run the installation again to put ours back",
                  ""},
        StateCase{"another program as the updater",
                  [](auto& home) {
                    std::filesystem::copy_file("/bin/sh", home.updaterPath(),
                                               std::filesystem::copy_options::overwrite_existing);
                  },
                  "problem: <root>/tarn-updater is another program" + kNotOurs, ""},
        StateCase{"a link to another program as the updater",
                  [](auto& home) {
                    std::filesystem::remove(home.updaterPath());
                    std::filesystem::create_symlink("/bin/sh", home.updaterPath());
                  },
                  "problem: <root>/tarn-updater is a link to another program, /bin/sh" + kNotOurs, ""},
        StateCase{"a file where a browser's folder should be",
                  [](auto& home) {
                    const std::string folder = home.browserFolder(test::UserHome::firstBrowser());
                    std::filesystem::remove_all(folder);
                    writeFile(folder, "");
                  },
                  "problem: <browsers>/<first> is a file where a folder should be, so " + kStops +
                      "\"Not a directory\"" + kNotRegistered +
                      "move the file out of the way, then run the installation again",
                  "Not a directory"},
        StateCase{"a browser's folder linked to nothing",
                  [](auto& home) {
                    const std::string folder = home.browserFolder(test::UserHome::firstBrowser());
                    std::filesystem::remove_all(folder);
                    std::filesystem::create_directory_symlink(home / "gone", folder);
                  },
                  "problem: <browsers>/<first> is a symbolic link to <home>/gone, which does not exist, so " + kStops +
                      "\"No such file or directory\"" + kNotRegistered +
                      "remove the link, or create the folder it points to, then run the installation again",
                  "No such file or directory"},
        StateCase{"lock file a folder",
                  [](auto& home) {
                    std::filesystem::remove(home.lockFile());
                    std::filesystem::create_directory(home.lockFile());
                  },
                  "problem: every request and installation fail with \"" + kLockFolder + "\"", kLockFolder},
        StateCase{"lock file a link to nothing",
                  [](auto& home) {
                    std::filesystem::remove(home.lockFile());
                    std::filesystem::create_symlink(home / "gone", home.lockFile());
                  },
                  "problem: every request and installation fail with \"" + kLockLink + "\"", kLockLink},
        StateCase{"lock file a FIFO",
                  [](auto& home) {
                    std::filesystem::remove(home.lockFile());
                    ASSERT_EQ(mkfifo(home.lockFile().c_str(), 0600), 0);
                  },
                  "problem: every request and installation fail with \"" + kLockSpecial + "\"", kLockSpecial},
        StateCase{"a folder at the manifest's temporary name",
                  [](auto& home) {
                    std::filesystem::create_directory(home.hostFile(test::UserHome::firstBrowser()) + ".new");
                  },
                  "problem: <host file>.new is a folder, so " + kStops + "\"Is a directory\"" + kNotRegistered +
                      "remove that folder, then run the installation again",
                  "Is a directory"}),
    test::ByCaseName());

// A folder left to root by a browser once run with sudo: the user cannot
// write in it. Run as an ordinary user; as root, as nobody.
TEST_F(Doctor, FolderThatIsNotWritable) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs setpriv to run as nobody";
  const bool root = runsAsRoot();
  handHomeToTheUser();
  ASSERT_EQ(runAsUser("--install").status, 0);
  const std::string chromium = home_.browserFolder(first());
  std::filesystem::remove_all(chromium);
  std::filesystem::create_directory(chromium);  // the test's own, root's when root runs it
  if (!root) chmod(chromium.c_str(), 0555);
  auto r = withoutDevelopmentNote(runAsUser("--doctor"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(linesOf(r.out).front().starts_with("problem: " + chromium + " is not writable for you (it belongs to "))
      << r.out;
  EXPECT_NE(r.out.find(kStops + "\"Permission denied\""), std::string::npos) << r.out;
  EXPECT_EQ(runAsUser("--install").err, "Permission denied\n");
  chmod(chromium.c_str(), 0700);
}

// A HOME that is missing, or XDG_CONFIG_HOME set to a system folder, leads
// the check out of the user's folders: there the doctor names the folder in
// the way and what is wrong with it, and advises no change to it.
TEST_F(Doctor, AdviceChangesNothingOutsideTheUsersFolders) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs setpriv to run as nobody";
  ASSERT_FALSE(std::filesystem::exists("/nonexistent"));
  // A folder that the user cannot write in, holding a home never made.
  TempDir closed;
  ASSERT_EQ(chmod(closed.path().c_str(), 0555), 0);
  handHomeToTheUser();
  const std::vector<UserEnvironment> cases = {
      {.home = "/nonexistent"},
      {.home = home_.path(), .configHome = "/"},
      {.home = home_.path(), .configHome = "/usr/share"},
      {.home = closed / "never-made"},
  };
  for (const UserEnvironment& c : cases) {
    // The folder the doctor names: where the walk from the browsers' folders
    // meets one that exists. Where this platform keeps them in HOME whatever
    // XDG_CONFIG_HOME says, the case does not apply.
    std::filesystem::path blocked = browsersHome(c).value();
    while (!std::filesystem::exists(blocked)) blocked = blocked.parent_path();
    if (blocked.string().starts_with(home_.path())) continue;
    auto r = runAsUser("--doctor", test::ProcessOptions{.env = {{"HOME", c.home}, {"XDG_CONFIG_HOME", c.configHome}}});
    const std::string where = *c.home + " " + c.configHome.value_or("(unset)");
    EXPECT_EQ(r.status, 1) << where;
    EXPECT_EQ(r.out.find("chown"), std::string::npos) << where << "\n" << r.out;
    EXPECT_EQ(r.out.find("chmod"), std::string::npos) << where << "\n" << r.out;
    const std::string named = "problem: " + blocked.string() + " is not writable for you (it belongs to ";
    const std::string advice =
        "; it lies outside your own folders, so change nothing there: let HOME (and XDG_CONFIG_HOME, when set) "
        "name an existing folder of yours, then run the installation again";
    const auto lines = linesOf(r.out);
    EXPECT_TRUE(std::ranges::any_of(
        lines, [&](const std::string& line) { return line.starts_with(named) && line.ends_with(advice); }))
        << where << "\n"
        << r.out;
  }
  chmod(closed.path().c_str(), 0700);
}

TEST_F(Doctor, HomeThatIsNotUtf8) {
  const std::string home = home_ / "\xff";
  std::filesystem::create_directory(home);
  auto with = [&](const std::string& mode) {
    return runProcess({TARN_UPDATER_PATH, mode}, {.env = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}}});
  };
  auto r = withoutDevelopmentNote(with("--doctor"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(linesOf(r.out).front(), "problem: " + home_.path() +
                                        "/\\xff/Library/Application Support/Tarn Beta: the home folder's path is not "
                                        "valid UTF-8, and installation is refused for such a home: a browser could "
                                        "not be told the updater's path");
  EXPECT_EQ(with("--install").err, "the home folder's path is not valid UTF-8\n");
}

// A line break in HOME shows escaped: it can neither split a line nor forge
// a problem.
TEST_F(Doctor, LineBreakInAPathIsEscaped) {
  const std::string home = home_ / "a\nproblem: forged";
  std::filesystem::create_directory(home);
  auto with = [&](const std::string& mode) {
    return runProcess({TARN_UPDATER_PATH, mode}, {.env = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}}});
  };
  ASSERT_EQ(with("--install").status, 0);
  auto r = withoutDevelopmentNote(with("--doctor"));
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& line : linesOf(r.out)) {
    EXPECT_TRUE(line.starts_with("ok: ") || line.starts_with("absent: ") || line == "no problems found") << line;
  }
  EXPECT_NE(r.out.find("a\\nproblem: forged/Library"), std::string::npos) << r.out;
}

TEST_F(Doctor, HelpListsIt) {
  auto r = run("--help");
  EXPECT_NE(r.out.find("--doctor"), std::string::npos);
}

}  // namespace
}  // namespace tarn
