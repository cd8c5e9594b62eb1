#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup_platform.h"

namespace tarn::setup::test {

// What lies at a path, for the fake reader's refusals.
enum class FileType { regular, directory, symlink, other };

// A platform without a window or a disk: it records what the controller asks
// for, and the test decides what each operation answers and when queued work
// runs.
class FakePlatform final : public SetupPlatform {
 public:
  std::string bundle = "/home/ada/Downloads/Tarn Preview Setup.app";
  std::string home = "/home/ada";
  std::string uuid = "0F3C2B1A-8D7E-4F60-9A5B-1C2D3E4F5A6B";
  double clock = 1'800'000'000;
  double steady = 0;  // steadyNow(), moved on by the test

  std::vector<std::string> calls;    // file, process and window operations, in order
  std::vector<std::string> scripts;  // scripts run in the page
  std::string clipboard = "old clipboard";
  int terminated = 0;
  std::function<void()> tick;
  double tickSeconds = 0;
  std::deque<std::function<void()>> background, main;

  std::map<std::string, std::string> failing;  // operation name -> error text
  std::set<std::string> existing;              // paths itemExists() reports
  Result<ChildExit> child =
      ChildExit{0, "{\"folder\":\"/home/ada/root/extension\",\"token\":\"t1\",\"version\":\"1.2\"}\n", ""};
  Result<ChildExit> doctor = ChildExit{0, "ok: Tarn Beta 1.2 is installed in /home/ada/root\nno problems found\n", ""};
  std::map<std::string, FileType> types;       // files not listed are regular
  std::map<std::string, std::string> files;    // readRegularFile()
  std::map<std::string, std::uint64_t> sizes;  // overrides the size of a file

  // Runs queued background work, then what it posted to the main queue.
  void finishWork() {
    while (!background.empty()) {
      auto work = std::move(background.front());
      background.pop_front();
      work();
    }
    while (!main.empty()) {
      auto completion = std::move(main.front());
      main.pop_front();
      completion();
    }
  }

  std::string bundlePath() override { return bundle; }
  std::string homeFolder() override { return home; }
  std::string pageFolderURL() override { return "tarn-setup://ui/"; }

  void createWebView() override { calls.push_back("createWebView"); }
  void showWindow(int width, int height, const std::string& title) override {
    calls.push_back("showWindow " + std::to_string(width) + "x" + std::to_string(height) + " " + title);
  }
  void setIcon(const std::string& path) override { calls.push_back("setIcon " + path); }
  void loadPage(const std::string& url) override { calls.push_back("loadPage " + url); }
  void runScript(const std::string& script) override { scripts.push_back(script); }
  void setClipboardText(const std::string& text) override { clipboard = text; }
  void terminate() override { ++terminated; }
  void startTimer(double seconds, std::function<void()> t) override {
    calls.push_back("startTimer");
    tickSeconds = seconds;
    tick = std::move(t);
  }
  void postToMain(std::function<void()> f) override { main.push_back(std::move(f)); }
  void runInBackground(std::function<void()> f) override { background.push_back(std::move(f)); }
  double now() override { return clock; }
  double steadyNow() override { return steady; }
  std::string newUUID() override { return uuid; }

  Result<void> op(const std::string& name, const std::string& record) {
    calls.push_back(record);
    if (auto it = failing.find(name); it != failing.end()) return fail(it->second);
    return {};
  }
  Result<void> createFolder(const std::string& p) override { return op("createFolder", "createFolder " + p); }
  Result<void> copyItem(const std::string& f, const std::string& t) override {
    return op("copyItem", "copy " + f + " -> " + t);
  }
  Result<void> replaceItem(const std::string& t, const std::string& w) override {
    return op("replaceItem", "replace " + t + " with " + w);
  }
  Result<void> moveItem(const std::string& f, const std::string& t) override {
    return op("moveItem", "move " + f + " -> " + t);
  }
  Result<void> removeItem(const std::string& p) override { return op("removeItem", "remove " + p); }
  bool itemExists(const std::string& p) override { return existing.contains(p); }
  // Refuses what the real reader refuses: anything but a regular file
  // within the limit.
  Result<std::string> readRegularFile(const std::string& p, std::size_t limit) override {
    if (failing.contains("readRegularFile")) return fail(failing["readRegularFile"]);
    if (!files.contains(p)) return fail("No such file or directory");
    const std::uint64_t size = sizes.contains(p) ? sizes[p] : files[p].size();
    if (types.contains(p) && types[p] != FileType::regular) return fail("refused");
    if (size > limit) return fail("refused");
    return files.at(p);
  }
  Result<ChildExit> runChild(const std::string& program, const std::vector<std::string>& args) override {
    std::string record = "run " + program;
    for (const auto& a : args) record += " " + a;
    calls.push_back(record);
    return args == std::vector<std::string>{"--doctor"} ? doctor : child;
  }
};

}  // namespace tarn::setup::test
