#include <dispatch/dispatch.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <chrono>

#include "local_files.h"
#include "platform_mac.h"

namespace tarn::setup {
namespace {

// Runs and frees a function handed to a dispatch queue.
void runOnce(void* fn) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(fn));
  (*owned)();
}

void dispatch(dispatch_queue_t queue, std::function<void()> fn) {
  dispatch_async_f(queue, new std::function<void()>(std::move(fn)), runOnce);
}

}  // namespace

// HOME first, as the updater reads it, so that both agree on the user's
// folders.
std::string MacPlatform::homeFolder() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  const passwd* user = getpwuid(getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

void MacPlatform::postToMain(std::function<void()> completion) {
  dispatch(dispatch_get_main_queue(), std::move(completion));
}

void MacPlatform::runInBackground(std::function<void()> work) {
  dispatch(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), std::move(work));
}

double MacPlatform::now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double MacPlatform::steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string MacPlatform::newUUID() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  uuid_string_t text;
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace tarn::setup
