#include "setup_controller.h"

#include "setup_files.h"
#include "url_path.h"

namespace tarn::setup {

SetupController::SetupController(SetupPlatform& platform, std::string extensionsPage, std::string_view developmentMark)
    : platform_(platform),
      extensionsPage_(std::move(extensionsPage)),
      title_(std::string(kWindowTitle) + (developmentMark.empty() ? "" : " (" + std::string(developmentMark) + ")")),
      bundle_(platform.bundlePath()),
      resources_(bundle_ + "/Contents/Resources/ui/") {}

std::string SetupController::pageURL() const { return standardizeURL(platform_.pageFolderURL() + "index.html"); }

void SetupController::launched() {
  // The web view asks allowNavigation() from its creation on, so the first
  // load passes the same policy as every later one.
  platform_.createWebView();
  platform_.showWindow(kWindowWidth, kWindowHeight, title_);
  platform_.setIcon(resources_ + "mark.png");
  platform_.loadPage(pageURL());
  platform_.startTimer(1.0, [this] {
    checkConfirmation();
    askDoctor();
  });
}

void SetupController::receiveMessage(bool mainFrame, const std::optional<std::string>& frameURL,
                                     const std::optional<std::string>& body) {
  if (!mainFrame || !frameURL || standardizeURL(*frameURL) != pageURL() || !body) return;
  auto command = page::commandNamed(*body);
  if (!command) return;
  switch (*command) {
    case page::Command::install:
      if (!installing_) install();
      break;
    case page::Command::copyExtensions: copy(extensionsPage_, page::kExtensionsTarget); break;
    case page::Command::copyFolder:
      if (result_) copy(result_->folder, page::kFolderTarget);
      break;
    case page::Command::check: checkConfirmation(); break;
    case page::Command::done:
      if (confirmed_) platform_.terminate();
      break;
  }
}

bool SetupController::allowNavigation(const std::optional<std::string>& url) const {
  return url && standardizeURL(*url) == pageURL();
}

void SetupController::emit(const Event& event) {
  if (auto script = page::receiveScript(event)) platform_.runScript(*script);
}

void SetupController::copy(const std::string& text, std::string_view target) {
  platform_.setClipboardText(text);
  emit(page::copiedEvent(target));
}

void SetupController::install() {
  ++installation_;
  installing_ = true;
  confirmed_ = false;
  result_.reset();
  // The controller outlives the worker: the window cannot close while
  // `installing_` is set.
  platform_.runInBackground([this] {
    auto outcome = installWork();
    platform_.postToMain([this, outcome = std::move(outcome)]() mutable { finishInstall(std::move(outcome)); });
  });
}

Result<void> SetupController::placeBundle(const std::string& applications, const std::string& target) const {
  std::string temporary = applications + "/.Tarn Preview Setup-" + platform_.newUUID() + ".app";
  // A partial copy is never left behind, whatever happens below.
  auto placed = [&]() -> Result<void> {
    if (auto copied = platform_.copyItem(bundle_, temporary); !copied) return copied;
    if (platform_.itemExists(target)) return platform_.replaceItem(target, temporary);
    return platform_.moveItem(temporary, target);
  }();
  (void)platform_.removeItem(temporary);
  return placed;
}

Result<std::string> SetupController::installedApp() const {
  // A folder that is no ".app" bundle is where a package manager put the app
  // (Linux): it stays there, and its updater copies itself into the root.
  std::string folder = standardizePath(bundle_);
  while (folder.ends_with('/')) folder.pop_back();
  if (!folder.ends_with(".app")) return bundle_;
  std::string applications = platform_.homeFolder() + "/Applications";
  if (auto made = platform_.createFolder(applications); !made) return std::unexpected(made.error());
  std::string target = applications + "/" + std::string(kAppName);
  if (standardizePath(bundle_) != standardizePath(target)) {
    if (auto placed = placeBundle(applications, target); !placed) return std::unexpected(placed.error());
  }
  return target;
}

Result<SetupController::Installed> SetupController::installWork() const {
  auto app = installedApp();
  if (!app) return std::unexpected(app.error());
  std::string updater = *app + "/Contents/MacOS/tarn-updater";
  auto child = platform_.runChild(updater, {"--setup"});
  if (!child) return std::unexpected(child.error());
  // A non-zero status fails whatever standard output holds; the updater's
  // line is passed on whole, newline included.
  if (child->status != 0) return fail(lossyUtf8(child->err));
  auto result = decodeSetupResult(child->out);
  if (!result) return std::unexpected(result.error());
  return Installed{std::move(*result), std::move(updater)};
}

void SetupController::finishInstall(Result<Installed> outcome) {
  installing_ = false;
  if (!outcome) {
    emit(page::errorEvent(std::string(kFailurePrefix) + outcome.error().text));
    return;
  }
  result_ = std::move(outcome->result);
  updater_ = std::move(outcome->updater);
  doctorDue_ = platform_.steadyNow() + kDoctorSeconds;
  emit(page::installedEvent(result_->folder));
}

// The app's own updater, not the root's copy: that copy may be what is
// broken. The doctor takes no lock and writes nothing, so it may run beside
// the extension's first request.
void SetupController::askDoctor() {
  if (!waiting() || doctoring_ || platform_.steadyNow() < doctorDue_) return;
  doctoring_ = true;
  platform_.runInBackground([this, updater = updater_, installation = installation_] {
    auto run = platform_.runChild(updater, {"--doctor"});
    platform_.postToMain([this, run = std::move(run), installation] { finishDoctor(run, installation); });
  });
}

void SetupController::finishDoctor(const Result<ChildExit>& run, unsigned installation) {
  doctoring_ = false;
  doctorDue_ = platform_.steadyNow() + kDoctorSeconds;
  if (installation != installation_ || !waiting() || !run) return;
  if (auto problems = doctorProblems(run->status, run->out)) emit(page::doctorEvent(*problems));
}

// The disk is the worker's: a FIFO or a slow mount at the path must not hold
// the window. One look at a time; the answer is judged on the main thread.
void SetupController::checkConfirmation() {
  if (installing_ || confirmed_ || checking_ || !result_) return;
  checking_ = true;
  std::string path = parentFolder(result_->folder) + std::string(setup_files::kConfirmed);
  platform_.runInBackground([this, path = std::move(path)] {
    auto bytes = platform_.readRegularFile(path, setup_files::kMaxBytes);
    platform_.postToMain([this, bytes = std::move(bytes)] { finishCheck(bytes); });
  });
}

void SetupController::finishCheck(const Result<std::string>& bytes) {
  checking_ = false;
  if (installing_ || confirmed_ || !result_ || !bytes) return;
  auto receipt = decodeSetupReceipt(*bytes);
  if (!receipt || receipt->token != result_->token || receipt->version != result_->version) return;
  if (platform_.now() < receipt->createdAt) return;
  if (platform_.now() - receipt->createdAt >= setup_files::kMaxAgeSeconds) return;
  confirmed_ = true;
  emit(page::confirmedEvent());
}

}  // namespace tarn::setup
