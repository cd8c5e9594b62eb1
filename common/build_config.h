#pragma once

#include <string>
#include <string_view>

// Values fixed when the program is built; the same for every user. They are
// defined in a generated source file so that a test variant of a program can
// link other values without recompiling the rest.
namespace tarn::config {

extern const std::string_view updateHost;      // host name, optionally ":port"
extern const std::string_view extensionKey;    // base64 DER SubjectPublicKeyInfo
extern const std::string_view extensionId;     // 32 letters a..p, derived from extensionKey
extern const std::string_view releaseKey;      // base64 of the 32-byte Ed25519 public key
extern const std::string_view testCaFile;      // extra trust anchor; empty outside test builds
extern const std::string_view extensionsPage;  // browser's extension page address
// "development build" in every build but one from a published release for a
// real extension key; empty there. Shown wherever a person looks.
extern const std::string_view developmentMark;

inline constexpr std::string_view youtubeHostPattern = "https://www.youtube.com/*";
inline constexpr std::string_view hostName = "com.tarnworks.beta_updater";

// "chrome-extension://<id>/"
std::string extensionOrigin();
// "https://<host>/*"
std::string productHostPattern();
// "https://<host>/downloads/beta-update.json"
std::string metadataURL();
// "https://<host>/downloads/tarn-beta-update.zip"
std::string archiveURL();

}  // namespace tarn::config
