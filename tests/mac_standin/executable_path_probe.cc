// Prints the path the updater's code records at start (executable_path.h),
// for tests that start it by another path than its own.
#include <cstdio>

#include "executable_path.h"

int main(int argc, char** argv) {
  tarn::recordStartup(argc, argv);
  auto path = tarn::executablePath();
  if (!path) {
    std::fputs(path.error().text.c_str(), stderr);
    return 1;
  }
  std::fputs(path->c_str(), stdout);
  return 0;
}
