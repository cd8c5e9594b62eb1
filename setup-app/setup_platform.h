#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error.h"

// What the setup controller needs of the platform. The shell implements it
// for one toolkit; tests implement it with fakes. The file and process
// operations are called from the background worker, everything else on the
// main thread only.
namespace tarn::setup {

struct ChildExit {
  int status = -1;  // the exit status, or -1 when a signal ended the child
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

class SetupPlatform {
 public:
  virtual ~SetupPlatform() = default;

  // Where the program runs from and whose it is.
  virtual std::string bundlePath() = 0;     // the running ".app" folder
  virtual std::string homeFolder() = 0;     // the user's home
  virtual std::string pageFolderURL() = 0;  // the URL under which the web view sees the page folder, ending in "/"

  // Window and web view, at launch. The web view keeps no data beyond the
  // process, takes the page's script messages (page_protocol.h) and asks the
  // controller before every navigation.
  virtual void createWebView() = 0;
  virtual void showWindow(int width, int height, const std::string& title) = 0;
  virtual void setIcon(const std::string& pngPath) = 0;  // a missing file leaves the default icon
  virtual void loadPage(const std::string& url) = 0;
  virtual void runScript(const std::string& script) = 0;  // result and errors ignored
  virtual void setClipboardText(const std::string& text) = 0;
  virtual void terminate() = 0;

  // Main loop: a repeating timer, work posted back from the worker, and the
  // worker itself (one thread per call).
  virtual void startTimer(double seconds, std::function<void()> tick) = 0;
  virtual void postToMain(std::function<void()> completion) = 0;
  virtual void runInBackground(std::function<void()> work) = 0;
  virtual double now() = 0;           // wall clock, seconds since the Unix epoch
  virtual double steadyNow() = 0;     // seconds on a clock that never jumps, for intervals
  virtual std::string newUUID() = 0;  // 36 characters, upper case

  // Files. Each fails with the platform's description of the error.
  [[nodiscard]] virtual Result<void> createFolder(
      const std::string& path) = 0;  // with parents; an existing folder is fine
  [[nodiscard]] virtual Result<void> copyItem(const std::string& from,
                                              const std::string& to) = 0;  // `to` must not exist
  [[nodiscard]] virtual Result<void> replaceItem(const std::string& target,
                                                 const std::string& with) = 0;  // no backup left
  [[nodiscard]] virtual Result<void> moveItem(const std::string& from,
                                              const std::string& to) = 0;      // `to` must not exist
  [[nodiscard]] virtual Result<void> removeItem(const std::string& path) = 0;  // recursively
  virtual bool itemExists(const std::string& path) = 0;                        // following symlinks
  // The content of `path` when it is a regular file of at most `limit`
  // bytes, not reached through a link at its end; fails for anything else,
  // without waiting on a special file (a FIFO) put there.
  [[nodiscard]] virtual Result<std::string> readRegularFile(const std::string& path, std::size_t limit) = 0;

  // Starts the program with the arguments and the app's own environment,
  // working folder and standard input, and waits for it; fails only when it
  // cannot be started.
  [[nodiscard]] virtual Result<ChildExit> runChild(const std::string& program,
                                                   const std::vector<std::string>& args) = 0;
};

}  // namespace tarn::setup
