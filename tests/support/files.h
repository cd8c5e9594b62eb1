#pragma once

#include <sys/types.h>
#include <string>

namespace tarn::test {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600);
// Permission bits of the path (not followed), or -1 when missing.
int modeOf(const std::string& path);
bool exists(const std::string& path);  // not following a final symlink

}  // namespace tarn::test
