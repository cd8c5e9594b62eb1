#include "setup_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "fake_platform.h"

namespace tarn::setup {
namespace {

using test::FakePlatform;

constexpr const char* kExtensionsPage = "chrome://extensions/";
constexpr const char* kPage = "tarn-setup://ui/index.html";
const std::string kRoot = "/home/ada/root";
const std::string kApps = "/home/ada/Applications";
const std::string kTarget = kApps + "/Tarn Preview Setup.app";
const std::string kTemporary = kApps + "/.Tarn Preview Setup-0F3C2B1A-8D7E-4F60-9A5B-1C2D3E4F5A6B.app";
const std::string kReceiptPath = kRoot + "/setup-confirmed.json";

std::string script(const std::string& json) { return "window.tarnSetup.receive(" + json + ")"; }

const std::string kInstalled = script(R"({"folder":"/home/ada/root/extension","type":"installed"})");
const std::string kConfirmed = script(R"({"type":"confirmed"})");

std::string receipt(const std::string& token, const std::string& version, const std::string& createdAt) {
  return R"({"token":")" + token + R"(","version":")" + version + R"(","createdAt":)" + createdAt + "}";
}

struct Fixture : ::testing::Test {
  FakePlatform platform;
  SetupController controller{platform, kExtensionsPage, ""};

  void send(const std::string& command) { controller.receiveMessage(true, kPage, command); }
  void installNow() {
    send("install");
    platform.finishWork();
  }
  // A look at the confirmation file, with the worker's read come back.
  void check() {
    controller.checkConfirmation();
    platform.finishWork();
  }
  void confirmNow() {
    installNow();
    platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
    check();
  }
};

TEST_F(Fixture, LaunchBuildsTheWindowLoadsThePageAndTicksEverySecond) {
  controller.launched();
  std::vector<std::string> expected = {
      "createWebView",
      "showWindow 680x760 Tarn Preview Setup",
      "setIcon /home/ada/Downloads/Tarn Preview Setup.app/Contents/Resources/ui/mark.png",
      std::string("loadPage ") + kPage,
      "startTimer",
  };
  EXPECT_EQ(platform.calls, expected);
  EXPECT_EQ(platform.tickSeconds, 1.0);
  EXPECT_TRUE(controller.allowNavigation(std::string(kPage))) << "the first load must pass the policy";

  // The tick is the watcher: idle before an installation, confirming after.
  platform.tick();
  platform.finishWork();
  EXPECT_TRUE(platform.scripts.empty());
  installNow();
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  platform.tick();
  EXPECT_EQ(platform.scripts.back(), kInstalled) << "the file is read on the worker";
  platform.finishWork();
  EXPECT_EQ(platform.scripts.back(), kConfirmed);
}

TEST(SetupControllerTitle, ADevelopmentBuildSaysSoInTheTitle) {
  FakePlatform platform;
  SetupController controller(platform, kExtensionsPage, "development build");
  controller.launched();
  ASSERT_GE(platform.calls.size(), 2u);
  EXPECT_EQ(platform.calls[1], "showWindow 680x760 Tarn Preview Setup (development build)");
}

// Every command in every state of the controller.
enum class State { idle, installing, installed, confirmed };

struct CommandCase {
  State state;
  std::string command;
  std::vector<std::string> events;  // scripts run by the command
  bool startsInstall;
  bool terminates;
  std::string clipboard;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.command; }

class CommandTable : public Fixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, HasItsEffectOnlyInItsState) {
  const CommandCase& c = GetParam();
  if (c.state == State::installing) send("install");
  if (c.state == State::installed) installNow();
  if (c.state == State::confirmed) confirmNow();
  // A receipt that would confirm, so that "check" shows whether it looked.
  bool wasConfirmed = controller.confirmed();
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  size_t before = platform.scripts.size();
  const bool wasInstalling = controller.installing();

  send(c.command);
  const bool started = !wasInstalling && controller.installing();
  if (!controller.installing()) platform.finishWork();  // what "check" read comes back

  std::vector<std::string> events(platform.scripts.begin() + static_cast<long>(before), platform.scripts.end());
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(started, c.startsInstall);
  EXPECT_EQ(platform.terminated, c.terminates ? 1 : 0);
  EXPECT_EQ(platform.clipboard, c.clipboard);
  if (c.startsInstall) {
    EXPECT_TRUE(controller.installing());
    EXPECT_FALSE(controller.confirmed());
    EXPECT_FALSE(controller.result());
  } else if (c.command != "check") {
    EXPECT_EQ(controller.confirmed(), wasConfirmed);
  }
}

const std::string kCopiedExtensions = script(R"({"target":"extensions","type":"copied"})");
const std::string kCopiedFolder = script(R"({"target":"folder","type":"copied"})");
const std::string kOld = "old clipboard";

INSTANTIATE_TEST_SUITE_P(
    AllStates, CommandTable,
    ::testing::Values(
        CommandCase{State::idle, "install", {}, true, false, kOld},
        CommandCase{State::installing, "install", {}, false, false, kOld},
        CommandCase{State::installed, "install", {}, true, false, kOld},
        CommandCase{State::confirmed, "install", {}, true, false, kOld},
        CommandCase{State::idle, "copyExtensions", {kCopiedExtensions}, false, false, kExtensionsPage},
        CommandCase{State::installing, "copyExtensions", {kCopiedExtensions}, false, false, kExtensionsPage},
        CommandCase{State::confirmed, "copyExtensions", {kCopiedExtensions}, false, false, kExtensionsPage},
        CommandCase{State::idle, "copyFolder", {}, false, false, kOld},
        CommandCase{State::installing, "copyFolder", {}, false, false, kOld},
        CommandCase{State::installed, "copyFolder", {kCopiedFolder}, false, false, kRoot + "/extension"},
        CommandCase{State::confirmed, "copyFolder", {kCopiedFolder}, false, false, kRoot + "/extension"},
        CommandCase{State::idle, "check", {}, false, false, kOld},
        CommandCase{State::installing, "check", {}, false, false, kOld},
        CommandCase{State::installed, "check", {kConfirmed}, false, false, kOld},
        CommandCase{State::confirmed, "check", {}, false, false, kOld},
        CommandCase{State::idle, "done", {}, false, false, kOld},
        CommandCase{State::installing, "done", {}, false, false, kOld},
        CommandCase{State::installed, "done", {}, false, false, kOld},
        CommandCase{State::confirmed, "done", {}, false, true, kOld},
        CommandCase{State::idle, "Install", {}, false, false, kOld},
        CommandCase{State::idle, " install", {}, false, false, kOld},
        CommandCase{State::idle, "install\n", {}, false, false, kOld},
        CommandCase{State::confirmed, "Done", {}, false, false, kOld},
        CommandCase{State::installed, "", {}, false, false, kOld},
        CommandCase{State::installed, "copyfolder", {}, false, false, kOld}));

// Which script messages count as commands at all.
struct MessageCase {
  bool mainFrame;
  std::optional<std::string> frameURL;
  std::optional<std::string> body;
  bool accepted;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << testing::PrintToString(c.body); }

class MessageTable : public Fixture, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTable, OnlyStringsFromThePageItself) {
  const MessageCase& c = GetParam();
  controller.receiveMessage(c.mainFrame, c.frameURL, c.body);
  EXPECT_EQ(platform.clipboard, c.accepted ? kExtensionsPage : kOld);
  EXPECT_EQ(platform.scripts.size(), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, MessageTable,
                         ::testing::Values(MessageCase{true, kPage, "copyExtensions", true},
                                           MessageCase{true, "tarn-setup://ui/./index.html", "copyExtensions", true},
                                           MessageCase{true, "tarn-setup://ui/x/../index.html", "copyExtensions", true},
                                           MessageCase{false, kPage, "copyExtensions", false},
                                           MessageCase{true, std::nullopt, "copyExtensions", false},
                                           MessageCase{true, "tarn-setup://ui/other.html", "copyExtensions", false},
                                           MessageCase{true, "tarn-setup://ui/index.html?x=1", "copyExtensions", false},
                                           MessageCase{true, "https://example.com/index.html", "copyExtensions", false},
                                           MessageCase{true, "about:blank", "copyExtensions", false},
                                           MessageCase{true, kPage, std::nullopt, false}));

// The web view may show the page and nothing else.
struct NavigationCase {
  std::optional<std::string> url;
  bool allowed;
};

void PrintTo(const NavigationCase& c, std::ostream* os) { *os << testing::PrintToString(c.url); }

class NavigationTable : public Fixture, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTable, AllowsOnlyThePage) {
  EXPECT_EQ(controller.allowNavigation(GetParam().url), GetParam().allowed) << GetParam().url.value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationTable,
    ::testing::Values(NavigationCase{std::string(kPage), true}, NavigationCase{"tarn-setup://ui/./index.html", true},
                      NavigationCase{"tarn-setup://ui/deeper/../index.html", true},
                      NavigationCase{"tarn-setup://ui/a/b/../../index.html", true},
                      NavigationCase{"tarn-setup://ui/%2e/index.html", true},
                      NavigationCase{"tarn-setup://ui/../ui/index.html", false},
                      NavigationCase{"tarn-setup://ui/setup.js", false}, NavigationCase{"tarn-setup://ui/", false},
                      NavigationCase{"tarn-setup://ui/index.html#done", false},
                      NavigationCase{"tarn-setup://other/index.html", false},
                      NavigationCase{"file:///etc/passwd", false}, NavigationCase{"https://example.com/", false},
                      NavigationCase{"chrome://extensions/", false}, NavigationCase{"about:blank", false},
                      NavigationCase{"", false}, NavigationCase{std::nullopt, false}));

// What the updater's run turns into on the page.
struct ChildCase {
  std::string name;
  Result<ChildExit> child;
  std::string event;  // the one script that follows
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class ChildTable : public Fixture, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ChildTable, EndsInOneEvent) {
  platform.child = GetParam().child;
  installNow();
  ASSERT_EQ(platform.scripts.size(), 1u);
  EXPECT_EQ(platform.scripts[0], GetParam().event);
  EXPECT_FALSE(controller.installing());
  EXPECT_TRUE(controller.windowShouldClose());
  bool succeeded = GetParam().event == kInstalled;
  EXPECT_EQ(controller.result().has_value(), succeeded);
  if (succeeded) {
    EXPECT_EQ(controller.result()->token, "t1");
    EXPECT_EQ(controller.result()->version, "1.2");
  }
}

std::string errorEvent(const std::string& escapedText) {
  return script(R"({"message":"Installation could not finish. )" + escapedText + R"(","type":"error"})");
}

const std::string kGood = R"({"folder":"/home/ada/root/extension","token":"t1","version":"1.2"})";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChildTable,
    ::testing::Values(
        ChildCase{"Success", ChildExit{0, kGood + "\n", ""}, kInstalled},
        ChildCase{
            "ExtraMembersIgnored",
            ChildExit{
                0,
                R"({"createdAt":5,"folder":"/home/ada/root/extension","more":{"a":[1,null]},"token":"t1","version":"1.2"})",
                ""},
            kInstalled},
        ChildCase{"StandardErrorIgnoredOnSuccess", ChildExit{0, kGood, "warning\n"}, kInstalled},
        ChildCase{"LockBusyLineWhole", ChildExit{1, "", "another Tarn update is running; try again shortly\n"},
                  errorEvent(R"(another Tarn update is running; try again shortly\u000a)")},
        ChildCase{"FailureWinsOverGoodOutput", ChildExit{1, kGood, "failed\n"}, errorEvent(R"(failed\u000a)")},
        ChildCase{"KilledBySignal", ChildExit{-1, kGood, ""}, errorEvent("")},
        ChildCase{"InvalidUtf8Replaced", ChildExit{2, "", "bad \xff byte"}, errorEvent("bad \xef\xbf\xbd byte")},
        ChildCase{"EmptyOutput", ChildExit{0, "", ""}, errorEvent("unexpected end of JSON input")},
        ChildCase{"VersionMissing", ChildExit{0, R"({"folder":"/f","token":"t1"})", ""},
                  errorEvent(R"(missing member \"version\")")},
        ChildCase{"TokenNotText", ChildExit{0, R"({"folder":"/f","token":1,"version":"1.2"})", ""},
                  errorEvent(R"(member \"token\" is not a string)")},
        ChildCase{"TwoValues", ChildExit{0, kGood + kGood, ""}, errorEvent("invalid JSON at offset 66")},
        ChildCase{"LaunchFailed", Result<ChildExit>(fail("No such file or directory")),
                  errorEvent("No such file or directory")}),
    [](const auto& info) { return info.param.name; });

// The copy into ~/Applications: which operations run, and what a failure
// leaves behind.
struct PlacementCase {
  std::string name;
  std::string bundle;
  std::set<std::string> existing;
  std::string failingOp;
  std::vector<std::string> calls;
  bool succeeds;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PlacementTable : public Fixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTable, CopiesThroughATemporaryName) {
  const PlacementCase& c = GetParam();
  FakePlatform fresh;
  fresh.bundle = c.bundle;
  fresh.existing = c.existing;
  if (!c.failingOp.empty()) fresh.failing[c.failingOp] = "Operation not permitted";
  SetupController installer(fresh, kExtensionsPage, "");
  installer.receiveMessage(true, kPage, "install");
  fresh.finishWork();
  EXPECT_EQ(fresh.calls, c.calls);
  ASSERT_EQ(fresh.scripts.size(), 1u);
  EXPECT_EQ(fresh.scripts[0], c.succeeds ? kInstalled : errorEvent("Operation not permitted"));
}

const std::string kDownloaded = "/home/ada/Downloads/Tarn Preview Setup.app";
const std::string kCopy = "copy " + kDownloaded + " -> " + kTemporary;
const std::string kRemove = "remove " + kTemporary;
const std::string kRun = "run " + kTarget + "/Contents/MacOS/tarn-updater --setup";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PlacementTable,
    ::testing::Values(
        PlacementCase{"FirstCopy",
                      kDownloaded,
                      {},
                      "",
                      {"createFolder " + kApps, kCopy, "move " + kTemporary + " -> " + kTarget, kRemove, kRun},
                      true},
        PlacementCase{"OlderCopyReplaced",
                      kDownloaded,
                      {kTarget},
                      "",
                      {"createFolder " + kApps, kCopy, "replace " + kTarget + " with " + kTemporary, kRemove, kRun},
                      true},
        PlacementCase{"RunningFromTarget", kTarget, {kTarget}, "", {"createFolder " + kApps, kRun}, true},
        PlacementCase{"RunningFromTargetNamedOddly",
                      kApps + "/./x/../Tarn Preview Setup.app",
                      {},
                      "",
                      {"createFolder " + kApps, kRun},
                      true},
        PlacementCase{
            "FolderNamedLikeEscapedDotsIsNoTarget",
            kApps + "/%2e%2e/Applications/Tarn Preview Setup.app",
            {},
            "",
            {"createFolder " + kApps, "copy " + kApps + "/%2e%2e/Applications/Tarn Preview Setup.app -> " + kTemporary,
             "move " + kTemporary + " -> " + kTarget, kRemove, kRun},
            true},
        // Installed by the package manager: no copy, and no ~/Applications.
        PlacementCase{"SystemFolderRunsInPlace",
                      "/usr/lib/tarn-preview-setup",
                      {},
                      "",
                      {"run /usr/lib/tarn-preview-setup/Contents/MacOS/tarn-updater --setup"},
                      true},
        PlacementCase{"SystemFolderNeedsNoApplicationsFolder",
                      "/usr/lib/tarn-preview-setup",
                      {},
                      "createFolder",
                      {"run /usr/lib/tarn-preview-setup/Contents/MacOS/tarn-updater --setup"},
                      true},
        PlacementCase{"BundleReachedThroughDotsIsStillABundle",
                      kDownloaded + "/.",
                      {},
                      "",
                      {"createFolder " + kApps, "copy " + kDownloaded + "/. -> " + kTemporary,
                       "move " + kTemporary + " -> " + kTarget, kRemove, kRun},
                      true},
        PlacementCase{"FolderNotCreated", kDownloaded, {}, "createFolder", {"createFolder " + kApps}, false},
        PlacementCase{"CopyFailed", kDownloaded, {}, "copyItem", {"createFolder " + kApps, kCopy, kRemove}, false},
        PlacementCase{"ReplaceFailed",
                      kDownloaded,
                      {kTarget},
                      "replaceItem",
                      {"createFolder " + kApps, kCopy, "replace " + kTarget + " with " + kTemporary, kRemove},
                      false},
        PlacementCase{"MoveFailed",
                      kDownloaded,
                      {},
                      "moveItem",
                      {"createFolder " + kApps, kCopy, "move " + kTemporary + " -> " + kTarget, kRemove},
                      false},
        PlacementCase{"LeftoverRemovalFailureIgnored",
                      kDownloaded,
                      {},
                      "removeItem",
                      {"createFolder " + kApps, kCopy, "move " + kTemporary + " -> " + kTarget, kRemove, kRun},
                      true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fixture, OneInstallationAtATimeAndTheWindowStaysOpenMeanwhile) {
  send("install");
  send("install");
  EXPECT_EQ(platform.background.size(), 1u);
  EXPECT_FALSE(controller.windowShouldClose());
  platform.finishWork();
  EXPECT_EQ(platform.scripts, std::vector<std::string>{kInstalled});
  EXPECT_TRUE(controller.windowShouldClose());
}

TEST_F(Fixture, ANewInstallationForgetsTheLastOne) {
  confirmNow();
  send("install");
  EXPECT_FALSE(controller.result());
  EXPECT_FALSE(controller.confirmed());
  // The old receipt is still there, but nothing is confirmed while installing.
  controller.checkConfirmation();
  send("copyFolder");
  EXPECT_EQ(platform.scripts, (std::vector<std::string>{kInstalled, kConfirmed}));
}

// The watcher's rules for the confirmation file.
struct ReceiptCase {
  std::string name;
  std::string content;
  test::FileType type = test::FileType::regular;
  std::optional<std::uint64_t> size;  // as recorded, when it differs from the content
  bool confirms = false;
};

void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << c.name; }

class ReceiptTable : public Fixture, public ::testing::WithParamInterface<ReceiptCase> {};

TEST_P(ReceiptTable, ConfirmsOnlyTheMatchingFreshFile) {
  const ReceiptCase& c = GetParam();
  installNow();
  platform.files[kReceiptPath] = c.content;
  platform.types[kReceiptPath] = c.type;
  if (c.size) platform.sizes[kReceiptPath] = *c.size;
  check();
  check();
  send("check");
  platform.finishWork();
  std::vector<std::string> expected{kInstalled};
  if (c.confirms) expected.push_back(kConfirmed);
  EXPECT_EQ(platform.scripts, expected) << "confirmed once at most";
  EXPECT_EQ(controller.confirmed(), c.confirms);
}

// The fake clock stands at 1800000000.
std::string padded(std::string json, size_t size) {
  json.insert(json.size() - 1, size - json.size(), ' ');
  return json;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReceiptTable,
    ::testing::Values(ReceiptCase{"Matching", receipt("t1", "1.2", "1799999990"), {}, {}, true},
                      ReceiptCase{
                          "ExactlyTheSizeLimit", padded(receipt("t1", "1.2", "1799999990"), 1024), {}, {}, true},
                      ReceiptCase{"OneByteOver", padded(receipt("t1", "1.2", "1799999990"), 1025)},
                      ReceiptCase{"RecordedSizeOver", receipt("t1", "1.2", "1799999990"), {}, 5000},
                      ReceiptCase{"SymbolicLink", receipt("t1", "1.2", "1799999990"), test::FileType::symlink},
                      ReceiptCase{"Folder", receipt("t1", "1.2", "1799999990"), test::FileType::directory},
                      ReceiptCase{"OtherToken", receipt("t0", "1.2", "1799999990")},
                      ReceiptCase{"OtherVersion", receipt("t1", "1.3", "1799999990")},
                      ReceiptCase{"Aged1799Seconds", receipt("t1", "1.2", "1799998201"), {}, {}, true},
                      ReceiptCase{"Aged1800Seconds", receipt("t1", "1.2", "1799998200")},
                      ReceiptCase{"Aged1800SecondsAndABit", receipt("t1", "1.2", "1799998199.5")},
                      ReceiptCase{"MadeNow", receipt("t1", "1.2", "1800000000"), {}, {}, true},
                      ReceiptCase{"FromTheFuture", receipt("t1", "1.2", "1800000001")},
                      ReceiptCase{"FractionAccepted", receipt("t1", "1.2", "1799999999.25"), {}, {}, true},
                      ReceiptCase{"ExponentAccepted", receipt("t1", "1.2", "1.79999999e9"), {}, {}, true},
                      ReceiptCase{"ExtraMembersIgnored",
                                  R"({"a":[],"token":"t1","version":"1.2","createdAt":1799999990,"z":null})",
                                  {},
                                  {},
                                  true},
                      ReceiptCase{"TimeMissing", R"({"token":"t1","version":"1.2"})"},
                      ReceiptCase{"TimeAsText", R"({"token":"t1","version":"1.2","createdAt":"1799999990"})"},
                      ReceiptCase{"TokenAsNumber", R"({"token":1,"version":"1.2","createdAt":1799999990})"},
                      ReceiptCase{"KeyInOtherCase", R"({"Token":"t1","version":"1.2","createdAt":1799999990})"},
                      ReceiptCase{"HalfWritten", R"({"token":"t1","version":"1.2","crea)"}, ReceiptCase{"Empty", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fixture, WatcherLooksBesideTheExtensionFolderAndWaitsForAFile) {
  installNow();
  check();  // nothing there yet
  platform.failing["readRegularFile"] = "Permission denied";
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  check();  // unreadable: try again next time
  EXPECT_FALSE(controller.confirmed());
  platform.failing.clear();
  check();
  EXPECT_TRUE(controller.confirmed());
}

// The main thread never waits on the disk: the read is the worker's, one at a
// time, and an answer that comes back once a new installation runs is dropped.
TEST_F(Fixture, TheFileIsReadOnTheWorkerOneReadAtATime) {
  installNow();
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  controller.checkConfirmation();
  controller.checkConfirmation();
  send("check");
  EXPECT_EQ(platform.background.size(), 1u);
  EXPECT_FALSE(controller.confirmed());
  platform.finishWork();
  EXPECT_TRUE(controller.confirmed());

  send("install");
  platform.finishWork();
  controller.checkConfirmation();
  ASSERT_EQ(platform.background.size(), 1u);
  auto read = std::move(platform.background.front());
  platform.background.clear();
  read();  // the worker's read is done, its answer waits on the main queue
  send("install");
  platform.finishWork();
  EXPECT_FALSE(controller.confirmed());
}

TEST_F(Fixture, NothingIsConfirmedBeforeAnInstallationOrDuringOne) {
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  check();
  send("check");
  send("install");
  controller.checkConfirmation();
  EXPECT_TRUE(platform.scripts.empty());
  EXPECT_FALSE(controller.confirmed());
}

TEST_F(Fixture, EventTextsReachThePageUnchanged) {
  controller.emit({{"type", "error"}, {"message", "a \"quoted\" \\ / path\nline\xe2\x80\xa8"}});
  controller.emit({{"type", "error"}, {"message", "not utf-8 \xc3"}});
  ASSERT_EQ(platform.scripts.size(), 1u) << "an event that cannot be encoded is dropped";
  EXPECT_EQ(platform.scripts[0], script(R"({"message":"a \"quoted\" \\ / path\u000aline\u2028","type":"error"})"));
}

// The doctor, while the app waits for the confirmation. The fake's steady
// clock stands still unless the test moves it.
struct DoctorFixture : Fixture {
  const std::string kUpdater = kTarget + "/Contents/MacOS/tarn-updater";
  void SetUp() override { controller.launched(); }
  // One timer tick at `at` on the steady clock, with the worker's answers back.
  void tickAt(double at) {
    platform.steady = at;
    platform.tick();
    platform.finishWork();
  }
  int doctorRuns() const {
    return static_cast<int>(std::ranges::count(platform.calls, "run " + kUpdater + " --doctor"));
  }
  std::vector<std::string> doctorEvents() const {
    std::vector<std::string> events;
    std::ranges::copy_if(platform.scripts, std::back_inserter(events),
                         [](const std::string& s) { return s.find(R"("type":"doctor")") != std::string::npos; });
    return events;
  }
};

const std::string kWhole = script(R"({"problems":"","type":"doctor"})");

TEST_F(DoctorFixture, AsksAfterFifteenSecondsOfWaitingThenEveryFifteenAtMost) {
  platform.steady = 100;
  installNow();
  tickAt(114.9);
  EXPECT_EQ(doctorRuns(), 0) << "not before 15 s of waiting";
  tickAt(115);
  EXPECT_EQ(doctorRuns(), 1) << "the installed app's own updater";
  EXPECT_EQ(doctorEvents(), std::vector<std::string>{kWhole});
  tickAt(129.9);
  EXPECT_EQ(doctorRuns(), 1);
  tickAt(130);
  EXPECT_EQ(doctorRuns(), 2);
  EXPECT_EQ(doctorEvents(), (std::vector<std::string>{kWhole, kWhole}));
}

// Off the main thread, one run at a time; the next is due 15 s after the
// slow one's answer.
TEST_F(DoctorFixture, OneRunAtATimeOnTheWorker) {
  installNow();
  platform.steady = 15;
  platform.tick();
  platform.steady = 40;
  platform.tick();
  controller.askDoctor();
  EXPECT_EQ(doctorRuns(), 0) << "the worker runs it";
  platform.finishWork();
  EXPECT_EQ(doctorRuns(), 1);
  tickAt(54.9);
  EXPECT_EQ(doctorRuns(), 1);
  tickAt(55);
  EXPECT_EQ(doctorRuns(), 2);
}

TEST_F(DoctorFixture, OnlyWhileWaiting) {
  tickAt(1000);  // no installation yet
  send("install");
  tickAt(2000);  // installing
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  check();
  ASSERT_TRUE(controller.confirmed());
  tickAt(4000);
  EXPECT_EQ(doctorRuns(), 0);
  EXPECT_TRUE(doctorEvents().empty());

  platform.child = fail("Permission denied");  // a failed installation waits for nothing
  send("install");
  platform.finishWork();
  tickAt(5000);
  EXPECT_EQ(doctorRuns(), 0);
}

// An answer that comes back once the wait is over, or for an installation
// that another has replaced, is not shown.
TEST_F(DoctorFixture, ALateAnswerIsDropped) {
  installNow();
  platform.steady = 15;
  controller.askDoctor();
  ASSERT_EQ(platform.background.size(), 1u);
  auto run = std::move(platform.background.front());
  platform.background.clear();
  run();
  send("install");
  platform.finishWork();
  EXPECT_TRUE(doctorEvents().empty());

  platform.steady = 100;
  controller.askDoctor();
  ASSERT_EQ(platform.background.size(), 1u);
  run = std::move(platform.background.front());
  platform.background.clear();
  platform.files[kReceiptPath] = receipt("t1", "1.2", "1799999990");
  check();
  ASSERT_TRUE(controller.confirmed());
  run();
  platform.finishWork();
  EXPECT_TRUE(doctorEvents().empty());
}

// What the page gets: the problems in the doctor's words and order, without
// its mark; nothing when the doctor could not judge.
struct DoctorCase {
  std::string name;
  Result<ChildExit> run;
  std::vector<std::string> events;
};

void PrintTo(const DoctorCase& c, std::ostream* os) { *os << c.name; }

class DoctorTable : public DoctorFixture, public ::testing::WithParamInterface<DoctorCase> {};

TEST_P(DoctorTable, SendsWhatTheDoctorFound) {
  platform.doctor = GetParam().run;
  installNow();
  tickAt(15);
  EXPECT_EQ(doctorRuns(), 1);
  EXPECT_EQ(doctorEvents(), GetParam().events);
}

const std::string kPolicy =
    "Chromium's managed policy NativeMessagingUserLevelHosts is false (set in /etc/chromium/policies/managed/a.json): "
    "in Chromium, the browser ignores every per-user host manifest, ours included; ask your administrator";
const std::string kMissing =
    "/home/ada/.config/chromium/NativeMessagingHosts/com.tarnworks.beta_updater.json: "
    "missing; run the installation again to register";

INSTANTIATE_TEST_SUITE_P(
    Runs, DoctorTable,
    ::testing::Values(
        DoctorCase{"NothingFound", ChildExit{0, "ok: fine\nabsent: x\nno problems found\n", ""}, {kWhole}},
        DoctorCase{"TwoProblems",
                   ChildExit{1,
                             "note: a development build\nproblem: " + kPolicy + "\nproblem: " + kMissing +
                                 "\nok: fine\n2 problem(s) found\n",
                             ""},
                   {script(R"({"problems":")" + kPolicy + "\\u000a" + kMissing + R"(","type":"doctor"})")}},
        DoctorCase{"LastLineWithoutNewline",
                   ChildExit{1, "problem: " + kMissing, ""},
                   {script(R"({"problems":")" + kMissing + R"(","type":"doctor"})")}},
        DoctorCase{"FailedBeforeLooking", ChildExit{1, "", "HOME is not set\n"}, {}},
        DoctorCase{"EndedBySignal", ChildExit{-1, "problem: " + kMissing + "\n", ""}, {}},
        DoctorCase{"CannotStart", fail("No such file or directory"), {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn::setup
