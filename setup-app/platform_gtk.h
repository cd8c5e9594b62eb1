#pragma once

#include <webkit2/webkit2.h>

#include "local_files.h"
#include "page_folder.h"
#include "setup_controller.h"

// SetupPlatform on GTK 3 and WebKitGTK 4.1. The page is served from the
// bundle's page folder under the "tarn-setup" scheme, which reads nothing
// outside that folder.
namespace tarn::setup {

class GtkPlatform final : public LocalFilesPlatform {
 public:
  GtkPlatform();
  // The controller that answers the web view; set before launched().
  void attach(SetupController& controller) { controller_ = &controller; }

  std::string bundlePath() override { return bundle_; }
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
  static void servePage(WebKitURISchemeRequest* request, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);

  SetupController* controller_ = nullptr;
  std::string bundle_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
  std::function<void()> tick_;
};

// The ".app" folder two levels above the running executable's folder.
std::string runningBundle();

}  // namespace tarn::setup
