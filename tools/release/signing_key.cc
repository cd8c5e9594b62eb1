#include "signing_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base64.h"
#include "file_io.h"

namespace tarn::release_tool {
namespace {

// The text of OpenSSL's most recent error, or `fallback` when it left none.
std::string opensslError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Never prompt for a pass phrase: a release build runs unattended.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

void SigningKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Result<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) return fail(opensslError("could not generate an Ed25519 key"));
  return SigningKey(key);
}

Result<SigningKey> SigningKey::load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return fail(path + ": " + std::strerror(errno));
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, noPassphrase, nullptr);
  std::fclose(file);
  ERR_clear_error();
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return fail(path + ": not an unencrypted Ed25519 private key in PEM form");
  }
  return SigningKey(key);
}

Result<void> SigningKey::save(const std::string& path) const {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(opensslError("could not encode the private key"));
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // O_EXCL: a signing key is never overwritten, not even by a new one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  auto written = writeAll(fd, std::string_view(data, static_cast<std::size_t>(size)));
  if (written && ::fsync(fd) != 0) written = failErrno(errno);
  if (::close(fd) != 0 && written) written = failErrno(errno);
  if (!written) {
    ::unlink(path.c_str());
    return fail(path + ": " + written.error().text);
  }
  return {};
}

std::string SigningKey::publicKey() const {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
  raw.resize(length);
  return base64Encode(raw);
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Plain Ed25519: no digest, no context, the whole message.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return fail(opensslError("could not sign the release"));
  }
  signature.resize(length);
  return signature;
}

std::vector<std::string> keyFileWarnings(const std::string& path) {
  std::vector<std::string> warnings;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    warnings.push_back(path + " is a symbolic link: whoever can change it chooses the key that signs");
  }
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH))) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    warnings.push_back(path + " is readable by other users (mode " + mode + "); chmod 600 " + path);
  }
  return warnings;
}

}  // namespace tarn::release_tool
