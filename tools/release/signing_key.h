#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

struct evp_pkey_st;

// The Ed25519 private key that signs releases. Only this tool ever holds it;
// the updater only verifies.
namespace tarn::release_tool {

class SigningKey {
 public:
  // A fresh key pair from the system's secure random source.
  [[nodiscard]] static Result<SigningKey> generate();
  // Reads an unencrypted PEM private key; refuses any other kind of key.
  [[nodiscard]] static Result<SigningKey> load(const std::string& path);

  // Writes the private key as PEM to a new file with mode 0600; an existing
  // file is never replaced.
  [[nodiscard]] Result<void> save(const std::string& path) const;

  // The 32-byte public key as base64 (44 characters): the release key.
  std::string publicKey() const;
  // The 64-byte Ed25519 signature of `message`.
  [[nodiscard]] Result<std::string> sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  explicit SigningKey(evp_pkey_st* key) : key_(key) {}
  std::unique_ptr<evp_pkey_st, Free> key_;
};

// What the publisher should hear about the key file at `path` before it
// signs with it: that it is a symbolic link (whoever can change the link
// chooses the key), or that users other than its owner may read it. Each a
// line of its own; none when the file cannot be inspected (loading says why).
[[nodiscard]] std::vector<std::string> keyFileWarnings(const std::string& path);

}  // namespace tarn::release_tool
