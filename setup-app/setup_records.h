#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// The records that cross into the setup app: the updater's setup output, its
// confirmation file and its doctor's findings.
namespace tarn::setup {

// The updater's "--setup" output.
struct SetupResult {
  std::string folder;   // the installed extension folder; its parent is the installation root
  std::string token;    // opaque; compared with the confirmation
  std::string version;  // opaque; compared with the confirmation
};

// The confirmation file "setup-confirmed.json" written by the updater.
struct SetupReceipt {
  std::string token;
  std::string version;
  double createdAt = 0;  // seconds since the Unix epoch
};

// Exactly one JSON object (white space around it allowed) whose members
// "folder", "token" and "version" are strings. Keys match exactly; other
// members are ignored; a later duplicate wins.
[[nodiscard]] Result<SetupResult> decodeSetupResult(std::string_view bytes);

// As above with "token", "version" (strings) and "createdAt" (any number).
[[nodiscard]] Result<SetupReceipt> decodeSetupReceipt(std::string_view bytes);

// What the updater's "--doctor" found, from its exit status and standard
// output: the lines marked "problem: ", without the mark, in its order; none
// when it exits 0. Nothing when it could not judge: any other status, or
// status 1 without a problem (it failed before it looked).
[[nodiscard]] std::optional<std::vector<std::string>> doctorProblems(int status, std::string_view out);

// Text decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

}  // namespace tarn::setup
