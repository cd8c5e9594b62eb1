// Commits arbitrary bytes as a release archive into a fresh installation
// root, so the stage, its removal after a refusal and the move into place are
// those of a real install. The harness signs metadata that describes the
// input exactly, so every input passes the size and digest checks and reaches
// the ZIP reader, the archive rules and the manifest policy.
//
// Checked after each input: beside the lock file, a refused archive leaves
// the root empty (its stage removed), an accepted one leaves only `extension`
// there; nothing appears beside the root; an installed tree holds only
// private folders and private regular files.

#include <ftw.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "root_layout.h"
#include "store.h"

namespace {

using tarn::fuzz::violated;

struct Harness {
  tarn::fuzz::StartupSigner signer;
  std::string base = tarn::fuzz::scratchFolder("fuzz_archive-");
  mode_t mask = tarn::fuzz::currentUmask();
};

Harness& harness() {
  static Harness h;
  return h;
}

int checkEntry(const char*, const struct stat* st, int type, struct FTW*) {
  const mode_t mask = harness().mask;
  const mode_t mode = st->st_mode & 07777;
  if (type == FTW_D && S_ISDIR(st->st_mode) && mode == (0700 & ~mask)) return 0;
  if (type == FTW_F && S_ISREG(st->st_mode) && mode == (0600 & ~mask)) return 0;
  return 1;
}

void checkInstalledTree(const std::string& folder) {
  if (nftw(folder.c_str(), checkEntry, 16, FTW_PHYS) != 0)
    violated("installed tree holds something other than private folders and files");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // no release is empty
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  Harness& h = harness();
  const std::string metadata = h.signer.envelope(tarn::fuzz::releasePayload(archive, tarn::fuzz::kReleaseVersion));
  const auto rel = tarn::verifyRelease(metadata, h.signer.publicKey());
  if (!rel) violated("the harness's own metadata was refused: " + rel.error().text);

  const std::string root = tarn::fuzz::uniqueFolder(h.base, "root-");
  const auto lock = tarn::lockRoot(root);
  if (!lock) violated("cannot lock the root: " + lock.error().text);
  const auto committed = tarn::commitRelease(*lock, root, archive, *rel);

  std::vector<std::string> left = tarn::fuzz::namesIn(root);
  std::erase(left, std::string(tarn::root_layout::kLock));
  if (committed) {
    if (left != std::vector<std::string>{std::string(tarn::root_layout::kExtension)}) {
      violated("an accepted archive left more than the extension");
    }
    checkInstalledTree(tarn::root_layout::path(root, tarn::root_layout::kExtension));
  } else {
    const std::string& text = committed.error().text;
    if (text.empty() || text.find('\n') != std::string::npos) violated("refusal without a one-line text");
    if (!left.empty()) violated("a refused archive left its stage behind: " + left.front());
  }
  if (tarn::fuzz::namesIn(h.base).size() != 1) violated("something was written beside the installation root");
  tarn::fuzz::removeTree(root);
  return 0;
}
