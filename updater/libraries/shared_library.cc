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

Result<void*> openLibrary(const LibraryNames& names) {
  std::string tried;
  std::string last;
  for (const char* soname : names.sonames) {
    auto library = openLibrary(soname);
    if (library) return library;
    if (!tried.empty()) tried += ", ";
    tried += soname;
    last = library.error().text;
  }
  std::string text(names.library);
  text += " cannot be opened: tried " + tried;
  if (!last.empty()) text += " (" + last + ")";
  text += "; install the package ";
  text += names.packages;
  return fail(text);
}

}  // namespace tarn
