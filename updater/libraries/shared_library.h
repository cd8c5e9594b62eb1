#pragma once

#include <dlfcn.h>

#include <span>
#include <string_view>

#include "error.h"

// Libraries that only some runs need are opened on first use: the host is
// started once per message, and every library linked in is loaded and
// relocated on every start.
namespace tarn {

// A library as the systems we run on ship it: the sonames to try in order,
// and the packages that provide them, for the error that names neither
// found.
struct LibraryNames {
  std::string_view library;              // "libzip"
  std::span<const char* const> sonames;  // "libzip.so.5", "libzip.so.4"
  std::string_view packages;             // "libzip5 or libzip4"
};

// Opens `name` for the rest of the process; the dynamic loader's own text
// when it cannot.
[[nodiscard]] Result<void*> openLibrary(const char* name);

// Opens the first of `names.sonames` that loads. When none does, the error
// names the library, every soname tried, the loader's text for the last one
// and the packages to install.
[[nodiscard]] Result<void*> openLibrary(const LibraryNames& names);

// The dynamic loader's text for its last failure.
std::unexpected<Error> loaderFailure();

// Points `fn` at the symbol `name` of `library`; false when there is none.
template <class F>
bool bindSymbol(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

// Opens the library and fills a table of its functions through
// `bind(library, api)`, which binds each member and says whether all were
// found.
template <class Api, class Names, class Bind>
Result<Api> loadLibrary(const Names& names, Bind bind) {
  auto library = openLibrary(names);
  if (!library) return std::unexpected(library.error());
  Api api{};
  if (!bind(*library, api)) return loaderFailure();
  return api;
}

}  // namespace tarn
