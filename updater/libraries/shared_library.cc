#include "shared_library.h"

#include <string>

namespace tarn {

std::unexpected<Error> loaderFailure() {
  const char* text = dlerror();
  return fail(text ? text : "dynamic loader error");
}

Result<void*> openLibrary(const char* name) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) return loaderFailure();
  return library;
}

}  // namespace tarn
