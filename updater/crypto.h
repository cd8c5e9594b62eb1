#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

namespace tarn {

// The 32 raw bytes of the SHA-256 digest of `data`.
std::string sha256(std::string_view data);

// Plain Ed25519 (RFC 8032, no pre-hash, no context). False for a key that is
// not 32 bytes or a signature that is not 64 bytes.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// `count` bytes from the system's cryptographically secure source.
[[nodiscard]] Result<std::string> randomBytes(std::size_t count);

}  // namespace tarn
