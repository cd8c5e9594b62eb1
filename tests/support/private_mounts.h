#pragma once

#include <string>
#include <vector>

namespace tarn::test {

// Mounts that only this process and its children see, for tests of what
// meets another file system inside a tree (Linux only, and only as root).
// The process moves into a mount namespace of its own, and back into its old
// one when the object goes away, after detaching what it mounted.
class PrivateMounts {
 public:
  PrivateMounts();
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // Why no mounts can be made here, or empty when they can.
  const std::string& unavailable() const { return unavailable_; }

  // Each reports a failure to the running test and returns false.
  bool mountTmpfs(const std::string& at);
  bool bind(const std::string& from, const std::string& to);
  // `from` again at `to`, where nothing can be written.
  bool bindReadOnly(const std::string& from, const std::string& to);
  bool unmount(const std::string& at);

 private:
  std::string unavailable_;
  int home_ = -1;  // the mount namespace the process came from
  std::vector<std::string> mounted_;
};

}  // namespace tarn::test
