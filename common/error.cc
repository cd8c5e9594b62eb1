#include "error.h"

#include <cstring>

namespace tarn {

std::unexpected<Error> failErrno(int err) { return fail(std::strerror(err)); }

}  // namespace tarn
