#pragma once

#include <functional>
#include <memory>

#include "local_files.h"
#include "page_folder.h"
#include "setup_controller.h"

// SetupPlatform on AppKit and WebKit. The page is served from the bundle's
// page folder under the page scheme, which reads nothing outside that folder.
// The windows, web view, clipboard and timer are in platform_mac.mm; the
// queues, clock, UUIDs, files and child process, plain C and POSIX, in
// platform_mac.cc.
namespace tarn::setup {

class MacPlatform final : public LocalFilesPlatform {
 public:
  MacPlatform();
  ~MacPlatform() override;
  // The controller that answers the application and the web view; set
  // before run().
  void attach(SetupController& controller) { controller_ = &controller; }
  // Makes a regular application with its menus and runs it until it ends;
  // the controller's launched() is called once it has finished launching.
  void run();

  std::string bundlePath() override;
  std::string homeFolder() override;
  std::string pageFolderURL() override { return std::string(kPageScheme) + "://ui/"; }

  void createWebView() override;
  void showWindow(int width, int height, const std::string& title) override;
  void setIcon(const std::string& pngPath) override;
  void loadPage(const std::string& url) override;
  void runScript(const std::string& script) override;
  void setClipboardText(const std::string& text) override;
  void terminate() override;

  void startTimer(double seconds, std::function<void()> tick) override;
  void postToMain(std::function<void()> completion) override;
  void runInBackground(std::function<void()> work) override;
  double now() override;
  double steadyNow() override;
  std::string newUUID() override;

 private:
  struct Shell;  // the AppKit and WebKit objects, strongly held
  SetupController* controller_ = nullptr;
  std::unique_ptr<Shell> shell_;
  std::function<void()> tick_;
};

}  // namespace tarn::setup
