#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "error.h"

namespace tarn {

// The libcrypto functions the updater uses, reached through a table so that
// only runs that verify a release or a token load the library: OpenSSL's
// algorithm tables, linked into the program, would be relocated at every
// start. X(name) is applied to each; the members carry OpenSSL's own names.
// clang-format off
#define TARN_CRYPTO_FUNCTIONS(X) \
  X(EVP_Digest) \
  X(EVP_sha256) \
  X(EVP_PKEY_new_raw_public_key) \
  X(EVP_PKEY_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_MD_CTX_free) \
  X(EVP_DigestVerifyInit) \
  X(EVP_DigestVerify) \
  X(CRYPTO_memcmp)
// clang-format on

struct CryptoApi {
#define TARN_CRYPTO_MEMBER(name) decltype(&::name) name;
  TARN_CRYPTO_FUNCTIONS(TARN_CRYPTO_MEMBER)
#undef TARN_CRYPTO_MEMBER
};

// The table, made on the first call and kept for the process; the platform's
// error when the library cannot be loaded.
[[nodiscard]] Result<const CryptoApi*> cryptoLibrary();

}  // namespace tarn
