#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::test {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the terminating signal, if any
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct ProcessOptions {
  std::string input;                                      // written to standard input, then closed
  std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt unsets
  std::string cwd;                                        // empty: inherit
  bool closeStdout = false;                               // start with standard output's reader closed
};

// Runs argv[0] with the arguments and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A native-messaging frame: 4-byte little-endian length, then the body.
std::string frame(const std::string& body);

// Splits a reply frame into its body; empty when the frame is malformed.
std::string frameBody(const std::string& bytes);

}  // namespace tarn::test
