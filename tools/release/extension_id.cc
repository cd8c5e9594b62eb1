#include "extension_id.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base64.h"
#include "crypto.h"

namespace tarn::release_tool {

Result<std::string> extensionIdOf(std::string_view base64Key) {
  const auto der = base64Decode(base64Key);
  if (!der) return fail("invalid extension key: " + der.error().text);
  // Chromium hashes any bytes; parsing catches a key pasted from the wrong place.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der->size()));
  const bool rsa = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                   bytes == reinterpret_cast<const unsigned char*>(der->data() + der->size());
  EVP_PKEY_free(key);
  if (!rsa) return fail("invalid extension key: not an RSA public key");

  const auto digest = sha256(*der);
  if (!digest) return std::unexpected(digest.error());
  const std::string hex = hexEncode(digest->substr(0, 16));
  std::string id;
  for (const char digit : hex) id.push_back(static_cast<char>('a' + (digit <= '9' ? digit - '0' : digit - 'a' + 10)));
  return id;
}

}  // namespace tarn::release_tool
