#include "lock_holder.h"

namespace tarn {

// Without Linux's /proc/locks the only question flock() answers is by taking
// the lock for a moment, which could turn an update away; so the doctor is
// not told here.
std::optional<LockHolder> lockHolder(const std::string&) { return std::nullopt; }

}  // namespace tarn
