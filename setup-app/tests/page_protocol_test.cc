#include "page_protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

// The page (ui/setup.js) against the app's lists: what it sends must be a
// command, and what it listens for must be an event the app sends.
namespace tarn::setup::page {
namespace {

using Names = std::set<std::string, std::less<>>;

// The page's code, without its comment lines.
std::string pageScript() {
  std::ifstream in(TARN_PAGE_SCRIPT);
  static const std::regex comment("^\\s*//");
  std::string code, line;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, comment)) code += line + "\n";
  }
  return code;
}

// The names the page passes to `function` ("send" or "on"). Each call must
// spell its name as a literal, so that none escapes this test.
Names calledWith(const std::string& script, const std::string& function) {
  Names names;
  const std::regex call("(function\\s+)?\\b" + function + "\\(\\s*([^,)]*)");
  const std::regex literal("\"(\\w+)\"");
  for (std::sregex_iterator it(script.begin(), script.end(), call), end; it != end; ++it) {
    if ((*it)[1].matched) continue;  // the function's own definition
    std::smatch name;
    std::string argument = (*it)[2];
    if (std::regex_match(argument, name, literal)) {
      names.insert(name[1]);
    } else {
      ADD_FAILURE() << function << "(" << argument << ") does not name a literal";
    }
  }
  return names;
}

// What `a` holds that `b` lacks, for the failure message.
std::string missing(const Names& a, const Names& b) {
  std::string out;
  for (const auto& name : a) {
    if (!b.contains(name)) out += " \"" + name + "\"";
  }
  return out;
}

struct PageScript : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(script.empty()) << "cannot read " << TARN_PAGE_SCRIPT; }
  std::string script = pageScript();
};

TEST_F(PageScript, SendsOnlyTheAppsCommandsToItsHandler) {
  Names commands;
  for (auto [name, command] : kCommands) commands.emplace(name);
  Names sent = calledWith(script, "send");
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(missing(sent, commands), "") << "sent by the page, unknown to the app";
  EXPECT_NE(script.find(std::string("messageHandlers.") + kMessageHandler), std::string::npos);
}

// Both ways: an event the page does not answer leaves it waiting, as an
// "error" would leave it busy.
TEST_F(PageScript, ListensForEveryEventTheAppSendsAndNoOther) {
  Names events(std::begin(kEvents), std::end(kEvents));
  Names heard = calledWith(script, "on");
  EXPECT_EQ(missing(heard, events), "") << "listened for by the page, never sent by the app";
  EXPECT_EQ(missing(events, heard), "") << "sent by the app, unanswered by the page";
  std::string receiverObject(kReceiver.substr(0, kReceiver.rfind('.')));
  EXPECT_NE(script.find(receiverObject + " = "), std::string::npos);
}

}  // namespace
}  // namespace tarn::setup::page
