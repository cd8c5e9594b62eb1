#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn {

// Standard base64 (RFC 4648 section 4) with "=" padding. Carriage returns and
// line feeds are skipped; any other fault fails with a text that says what is
// wrong and at which input byte, e.g. "illegal base64 data at input byte 7".
[[nodiscard]] Result<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

// Hexadecimal, either case on input; lower case on output.
[[nodiscard]] Result<std::string> hexDecode(std::string_view text);
std::string hexEncode(std::string_view bytes);

}  // namespace tarn
