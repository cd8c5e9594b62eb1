#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

namespace tarn {

// The functions below that use libcrypto fail only when it cannot be loaded.

// The 32 raw bytes of the SHA-256 digest of `data`; "download checksum could
// not be computed" when libcrypto fails to compute it.
[[nodiscard]] Result<std::string> sha256(std::string_view data);

struct CryptoApi;
// The same through the given libcrypto table, which tests vary.
[[nodiscard]] Result<std::string> sha256(const CryptoApi& api, std::string_view data);

// Plain Ed25519 (RFC 8032, no pre-hash, no context). False for a key that is
// not 32 bytes or a signature that is not 64 bytes.
[[nodiscard]] Result<bool> ed25519Verify(std::string_view publicKey, std::string_view message,
                                         std::string_view signature);

// Whether two secrets are equal, in a time that tells nothing of where they
// differ; false when their lengths differ.
[[nodiscard]] Result<bool> sameSecret(std::string_view a, std::string_view b);

// `count` bytes from the system's cryptographically secure source.
[[nodiscard]] Result<std::string> randomBytes(std::size_t count);

}  // namespace tarn
