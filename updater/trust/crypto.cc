#include "crypto.h"

#include <sys/random.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "crypto_library.h"

namespace tarn {
namespace {

const unsigned char* bytesOf(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

}  // namespace

Result<std::string> sha256(std::string_view data) {
  auto library = cryptoLibrary();
  if (!library) return std::unexpected(library.error());
  return sha256(**library, data);
}

// A digest that fails (no memory, a library without SHA-256) must not read as
// an archive that does not match.
Result<std::string> sha256(const CryptoApi& api, std::string_view data) {
  std::string digest(32, '\0');
  unsigned int length = 0;
  if (api.EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                     api.EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return fail("download checksum could not be computed");
  }
  return digest;
}

Result<bool> ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  auto library = cryptoLibrary();
  if (!library) return std::unexpected(library.error());
  const CryptoApi& api = **library;
  const std::unique_ptr<EVP_PKEY, decltype(api.EVP_PKEY_free)> key(
      api.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()),
      api.EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(api.EVP_MD_CTX_free)> ctx(api.EVP_MD_CTX_new(), api.EVP_MD_CTX_free);
  if (!key || !ctx) return false;
  // Ed25519 takes no digest: plain RFC 8032 over the whole message.
  if (api.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return api.EVP_DigestVerify(ctx.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) == 1;
}

Result<bool> sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto library = cryptoLibrary();
  if (!library) return std::unexpected(library.error());
  return (*library)->CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // getentropy is on both Linux and macOS (getrandom is Linux only) and
  // gives at most 256 bytes a call.
  constexpr std::size_t kMaxChunk = 256;
  for (std::size_t done = 0; done < count; done += kMaxChunk) {
    if (getentropy(out.data() + done, std::min(kMaxChunk, count - done)) != 0) return failErrno(errno);
  }
  return out;
}

}  // namespace tarn
