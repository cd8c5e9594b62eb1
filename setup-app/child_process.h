#pragma once

#include <spawn.h>

#include <string>
#include <vector>

#include "setup_platform.h"

// The updater run as the app's child process: POSIX in child_process.cc; the
// pipe and the child's descriptors in child_process_<platform>. Safe to call
// from any thread.
namespace tarn::setup::child {

// Runs the program as SetupPlatform::runChild states, draining both pipes
// while it runs.
[[nodiscard]] Result<ChildExit> runChild(const std::string& program, const std::vector<std::string>& args);

// A pipe whose ends close on exec, for runChild.
[[nodiscard]] Result<void> openPipe(int fds[2]);

// Makes the child inherit only its standard streams, where the platform can
// say so; `actions` already puts the pipes on its output and error.
[[nodiscard]] Result<void> inheritOnlyStandardStreams(posix_spawnattr_t& attributes,
                                                      posix_spawn_file_actions_t& actions);

}  // namespace tarn::setup::child
