#pragma once

#include <dlfcn.h>

#include "error.h"

// Libraries that only some runs need are opened on first use: the host is
// started once per message, and every library linked in is loaded and
// relocated on every start.
namespace tarn {

// Opens `name` for the rest of the process; the dynamic loader's own text
// when it cannot.
[[nodiscard]] Result<void*> openLibrary(const char* name);

// The dynamic loader's text for its last failure.
std::unexpected<Error> loaderFailure();

// Points `fn` at the symbol `name` of `library`; false when there is none.
template <class F>
bool bindSymbol(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

// Opens `name` and fills a table of its functions through `bind(library,
// api)`, which binds each member and says whether all were found.
template <class Api, class Bind>
Result<Api> loadLibrary(const char* name, Bind bind) {
  auto library = openLibrary(name);
  if (!library) return std::unexpected(library.error());
  Api api{};
  if (!bind(*library, api)) return loaderFailure();
  return api;
}

}  // namespace tarn
