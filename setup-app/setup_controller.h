#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "page_protocol.h"
#include "setup_platform.h"
#include "setup_records.h"

// All state and decisions of the setup app: the page's commands and the
// events sent back, the installation into ~/Applications (of a bundle) and the run of the
// updater's "--setup", the watch for the extension's confirmation, and which
// addresses the web view may load. Main thread only; the background halves
// of the installation and of the confirmation check read nothing but
// constant members and what they are given.
namespace tarn::setup {

inline constexpr std::string_view kWindowTitle = "Tarn Preview Setup";
inline constexpr int kWindowWidth = 680;
inline constexpr int kWindowHeight = 760;
inline constexpr std::string_view kAppName = "Tarn Preview Setup.app";
inline constexpr std::string_view kFailurePrefix = "Installation could not finish. ";
// How long the app waits for the confirmation before it asks the updater's
// doctor what is in the way, and again between two answers.
inline constexpr double kDoctorSeconds = 15;

class SetupController {
 public:
  // `extensionsPage` is the browser's extension page address that
  // "copyExtensions" puts on the clipboard; a `developmentMark` that is not
  // empty goes into the window's title, in parentheses.
  SetupController(SetupPlatform& platform, std::string extensionsPage, std::string_view developmentMark);

  // Builds the web view and window, loads the page and starts the timer,
  // whose every tick runs the confirmation check and, while the app waits
  // for the confirmation, the doctor when it is due.
  void launched();
  // False while an installation runs: the window stays open.
  bool windowShouldClose() const { return !installing_; }
  // A script message. Only string bodies from the main frame whose document
  // is the page are commands; anything else is dropped.
  void receiveMessage(bool mainFrame, const std::optional<std::string>& frameURL,
                      const std::optional<std::string>& body);
  // Whether the web view may load the address: only the page itself.
  bool allowNavigation(const std::optional<std::string>& url) const;

  void install();
  // Reads the confirmation file on the worker and judges it when the read
  // comes back; nothing happens while an earlier read is out.
  void checkConfirmation();
  // Runs the doctor of the installed app's updater on the worker, once
  // kDoctorSeconds of waiting have passed since the installation or the last
  // answer, and sends the page what it found; nothing while an earlier run is
  // out, and nothing when the wait has ended before its answer.
  void askDoctor();
  void emit(const Event& event);
  void copy(const std::string& text, std::string_view target);

  const std::string& resources() const { return resources_; }  // the page folder, ending in "/"
  std::string pageURL() const;
  // State for tests to look at; the shells decide nothing from it.
  bool installing() const { return installing_; }
  bool confirmed() const { return confirmed_; }
  const std::optional<SetupResult>& result() const { return result_; }

 private:
  // The background half of install(): copy the bundle into place, run the
  // updater, decode its output. Touches no controller state.
  struct Installed {
    SetupResult result;
    std::string updater;  // the app's updater that ran "--setup"
  };
  Result<Installed> installWork() const;
  void finishInstall(Result<Installed> outcome);
  // The app whose updater runs: the bundle's copy in ~/Applications, put
  // there first unless it runs from there, or the app's own folder when it
  // is installed for the whole system.
  Result<std::string> installedApp() const;
  void finishCheck(const Result<std::string>& bytes);
  Result<void> placeBundle(const std::string& applications, const std::string& target) const;
  bool waiting() const { return !installing_ && !confirmed_ && result_; }
  void finishDoctor(const Result<ChildExit>& run, unsigned installation);

  SetupPlatform& platform_;
  const std::string extensionsPage_;
  const std::string title_;
  const std::string bundle_;
  const std::string resources_;
  std::optional<SetupResult> result_;
  bool confirmed_ = false;
  bool installing_ = false;
  bool checking_ = false;
  std::string updater_;
  unsigned installation_ = 0;  // counts installations: a doctor's late answer is for its own
  bool doctoring_ = false;
  double doctorDue_ = 0;  // on steadyNow()
};

}  // namespace tarn::setup
