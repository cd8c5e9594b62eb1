#include "fuzz_support.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "build_config.h"
#include "crypto.h"
#include "json.h"
#include "version.h"

namespace tarn::fuzz {
namespace {

release_tool::SigningKey freshKey() {
  auto key = release_tool::SigningKey::generate();
  if (!key) violated("cannot make a signing key: " + key.error().text);
  return std::move(*key);
}

int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : errno;
}

// Scratch folders still there at exit: libFuzzer ends a timed run by exit().
std::vector<std::string>& scratchFolders() {
  static std::vector<std::string> folders;
  return folders;
}

void removeScratchFolders() {
  for (const auto& folder : scratchFolders()) removeTree(folder);
}

}  // namespace

void violated(std::string_view what) {
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

StartupSigner::StartupSigner() : key_(freshKey()), publicKey_(key_.publicKey()) {}

std::string StartupSigner::signature(std::string_view payload) const {
  auto signature = key_.sign(payload);
  if (!signature) violated("cannot sign: " + signature.error().text);
  return std::move(*signature);
}

std::string envelopeOf(std::string_view payload, std::string_view signature) {
  return json::ObjectWriter().add("payload", base64Encode(payload)).add("signature", base64Encode(signature)).finish() +
         "\n";
}

std::string releasePayload(std::string_view archive, std::string_view version) {
  return json::ObjectWriter()
      .add("version", version)
      .add("sha256", hexEncode(sha256(archive).value()))
      .add("bytes", static_cast<std::int64_t>(archive.size()))
      .add("extensionId", config::extensionId)
      .add("minUpdater", std::int64_t{1})
      .finish();
}

// The limits are written out here rather than taken from the code under test.
void checkVerified(const Result<VerifiedRelease>& rel, std::string_view data) {
  if (!rel) {
    const std::string& text = rel.error().text;
    if (text.empty() || text.find('\n') != std::string::npos) violated("refusal without a one-line text");
    return;
  }
  if (data.size() > 16384) violated("accepted metadata over the size limit");
  if (!versionParts(rel->version())) violated("accepted an invalid version");
  const auto digest = hexDecode(rel->sha256());
  if (!digest || digest->size() != 32) violated("accepted a digest that is not 32 bytes");
  if (rel->bytes() < 1 || rel->bytes() > 41943040) violated("accepted a size out of range");
  if (rel->extensionId() != config::extensionId) violated("accepted another extension");
  if (rel->minUpdater() != 1) violated("accepted a release for another updater format");
}

std::string scratchFolder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp && *tmp ? tmp : "/tmp";
  std::string folder = uniqueFolder(parent, name);
  if (scratchFolders().empty()) std::atexit(removeScratchFolders);
  scratchFolders().push_back(folder);
  return folder;
}

std::string uniqueFolder(const std::string& parent, const char* prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) violated("cannot make a folder in " + parent + ": " + std::strerror(errno));
  return pattern;
}

void removeTree(const std::string& path) {
  // A few descriptors suffice: nftw reopens folders by path when it runs out.
  if (int err = nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); err != 0) {
    violated("cannot remove " + path + ": " + std::strerror(err > 0 ? err : errno));
  }
}

std::vector<std::string> namesIn(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) violated("cannot list " + folder + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::ranges::sort(names);
  return names;
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace tarn::fuzz
