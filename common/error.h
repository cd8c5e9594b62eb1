#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarn {

// A failure, carrying the exact text that reaches the user. Callers pass it on
// unchanged or replace it whole; they never add context.
struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// The platform's own wording of an errno value.
std::unexpected<Error> failErrno(int err);

}  // namespace tarn
