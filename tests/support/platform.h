#pragma once

// What the test helpers need that Linux and macOS spell differently
// (platform_linux.cc, platform_mac.cc).
namespace tarn::test {

// A pipe whose ends close on exec; throws std::runtime_error when none can
// be made.
void cloexecPipe(int fds[2]);

// Called in a child right after fork: on Linux the kernel kills the child
// when the test that forked it dies. macOS has no such tie; there a test
// that crashes can leave its child running until it ends by itself.
void endWithParent();

}  // namespace tarn::test
