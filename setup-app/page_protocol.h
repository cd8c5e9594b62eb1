#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What crosses the bridge between the page (ui/setup.js) and the app, named
// once: the handler the page posts its commands to, the commands, and the
// events sent back to the page's receiver. page_protocol_test holds the page
// to these lists.
namespace tarn::setup {

// A page event: a flat object of text members, always with "type".
using Event = std::map<std::string, std::string>;

namespace page {

// The script message handler: the page posts each command as a plain string
// to window.webkit.messageHandlers.setup.
inline constexpr const char* kMessageHandler = "setup";
// The page's function that takes each event object.
inline constexpr std::string_view kReceiver = "window.tarnSetup.receive";

enum class Command { install, copyExtensions, copyFolder, check, done };

// Every command, in the order a body is matched against them.
inline constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"install", Command::install},
    {"copyExtensions", Command::copyExtensions},
    {"copyFolder", Command::copyFolder},
    {"check", Command::check},
    {"done", Command::done},
};

// The command a body names exactly (case-sensitive, no trimming); nothing
// for any other text.
std::optional<Command> commandNamed(std::string_view body);

// Every event's "type"; the functions below make each with its members.
inline constexpr std::string_view kInstalled = "installed";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kConfirmed = "confirmed";
inline constexpr std::string_view kCopied = "copied";
// While the app waits for the confirmation: what the updater's doctor found.
inline constexpr std::string_view kDoctor = "doctor";
inline constexpr std::string_view kEvents[] = {kInstalled, kError, kConfirmed, kCopied, kDoctor};

// What "copied" says was put on the clipboard.
inline constexpr std::string_view kExtensionsTarget = "extensions";
inline constexpr std::string_view kFolderTarget = "folder";

Event installedEvent(const std::string& folder);  // "folder": the installed extension folder
Event errorEvent(const std::string& message);     // "message": what failed
Event confirmedEvent();
Event copiedEvent(std::string_view target);  // "target": kExtensionsTarget or kFolderTarget
// "problems": each problem the doctor found on a line of its own, in its
// words; empty when it found nothing in the way.
Event doctorEvent(const std::vector<std::string>& problems);

// The script that hands the event to the receiver, the event's JSON object
// as its argument; nothing when a text is not valid UTF-8.
[[nodiscard]] std::optional<std::string> receiveScript(const Event& event);

}  // namespace page
}  // namespace tarn::setup
