#pragma once

#include <optional>
#include <string>

// Who holds update.lock now, as the system tells it, found without taking
// the lock: the doctor must never keep an update from it.
namespace tarn {

struct LockHolder {
  long pid = 0;         // 0 when the system does not say
  std::string program;  // empty when the system does not say
};

// The holder of a lock on `lockFile` that keeps lockRoot from it; nullopt
// when there is none, or when the system does not tell.
[[nodiscard]] std::optional<LockHolder> lockHolder(const std::string& lockFile);

}  // namespace tarn
