#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn::release_tool {

// The identifier that Chromium derives from an extension's key (base64 of its
// DER SubjectPublicKeyInfo): the first 128 bits of the key's SHA-256, each hex
// digit 0-f written as a letter a-p. Fails when the text is not base64 of an
// RSA public key.
[[nodiscard]] Result<std::string> extensionIdOf(std::string_view base64Key);

}  // namespace tarn::release_tool
