#include "page_protocol.h"

#include <unistr.h>

#include "json_writer.h"

namespace tarn::setup::page {
namespace {

// An event is a script's argument, never HTML: JSON's own escapes (control
// characters as \u00XX) and the always escaped U+2028 and U+2029 make it a
// valid expression.
constexpr json::Escaping kEventEscaping{};

constexpr std::string_view kType = "type";

Event event(std::string_view type) { return {{std::string(kType), std::string(type)}}; }

Event event(std::string_view type, std::string_view key, std::string_view value) {
  Event made = event(type);
  made.emplace(key, value);
  return made;
}

bool validUtf8(std::string_view text) {
  return u8_check(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == nullptr;
}

}  // namespace

std::optional<Command> commandNamed(std::string_view body) {
  for (auto [name, command] : kCommands) {
    if (body == name) return command;
  }
  return std::nullopt;
}

Event installedEvent(const std::string& folder) { return event(kInstalled, "folder", folder); }
Event errorEvent(const std::string& message) { return event(kError, "message", message); }
Event confirmedEvent() { return event(kConfirmed); }
Event copiedEvent(std::string_view target) { return event(kCopied, "target", target); }

Event doctorEvent(const std::vector<std::string>& problems) {
  std::string lines;
  for (const std::string& problem : problems) lines += (lines.empty() ? "" : "\n") + problem;
  return event(kDoctor, "problems", lines);
}

std::optional<std::string> receiveScript(const Event& event) {
  json::BasicObjectWriter<kEventEscaping> object;
  for (const auto& [key, value] : event) {
    // The writer would put U+FFFD in place; the page gets no altered text.
    if (!validUtf8(key) || !validUtf8(value)) return std::nullopt;
    object.add(key, value);
  }
  return std::string(kReceiver) + "(" + object.finish() + ")";
}

}  // namespace tarn::setup::page
