// Writes the seed corpora of the release, archive and manifest harnesses:
// a real release packed and signed by the packager, and small cases made with
// the tests' archive builders, among them the refusals the unit tests know.
//
// usage: fuzz_seeds <corpus-folder> <seed-signing-key.pem> <extension-folder>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.h"
#include "build_config.h"
#include "fuzz_support.h"
#include "pack.h"
#include "release.h"
#include "release_check.h"
#include "release_files.h"
#include "release_zip.h"
#include "signing_key.h"
#include "tool_files.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ZipWriter;

const std::string kVersion(tarn::fuzz::kReleaseVersion);

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", text.c_str());
  std::exit(1);
}

template <class T>
T orDie(tarn::Result<T> result) {
  if (!result) die(result.error().text);
  return std::move(*result);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One target's seed folder, emptied first so that removed cases go too.
class Corpus {
 public:
  Corpus(const fs::path& root, const char* target) : folder_(root / target) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void add(const std::string& name, std::string_view bytes) const {
    std::ofstream(folder_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path folder_;
};

// Placeholders of the unit tests' tables: $ID, $KEY, $SHA, $YOUTUBE, $PRODUCT.
std::string fill(std::string text) {
  const std::pair<std::string, std::string> values[] = {
      {"$ID", std::string(tarn::config::extensionId)},
      {"$KEY", std::string(tarn::config::extensionKey)},
      {"$SHA", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"$YOUTUBE", std::string(tarn::config::youtubeHostPattern)},
      {"$PRODUCT", tarn::config::productHostPattern()},
  };
  for (const auto& [name, value] : values) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, name.size(), value);
  }
  return text;
}

ZipWriter& withManifest(ZipWriter& zip) { return zip.file("manifest.json", tarn::test::manifestJson(kVersion)); }

std::string oneEntry(const std::function<void(ZipWriter&)>& add) {
  ZipWriter zip;
  add(withManifest(zip));
  return zip.bytes();
}

std::string damaged(const std::function<void(std::string&)>& damage) {
  std::string bytes = oneEntry([](ZipWriter& z) { z.file("data.txt", std::string(500, 'z')); });
  damage(bytes);
  return bytes;
}

void archiveSeeds(const Corpus& c, const std::string& packed) {
  c.add("packed-release.zip", packed);
  {
    ZipWriter zip;
    withManifest(zip)
        .folder("icons")
        .file("icons/16.png", "png", S_IFREG | 0777)
        .file("bin/tool", "#!/bin/sh\n", S_IFREG | S_ISUID | S_ISGID | 0755)
        .file("stored.txt", std::string(300, 'x'), S_IFREG | 0644, ZIP_OPSYS_UNIX, ZIP_CM_STORE)
        .folder("dos", 0x10, ZIP_OPSYS_DOS)
        .file("dos/readonly.txt", "dos", 0x01, ZIP_OPSYS_DOS)
        .file("ntfs.txt", "ntfs", 0x20, ZIP_OPSYS_WINDOWS_NTFS)
        .file("..a", "an ordinary name")
        .folder(".");
    c.add("tree.zip", zip.bytes());
  }
  const std::pair<const char*, std::string> unsafe[] = {
      {"absolute", "/etc/x"},   {"escaping", "../x"},  {"folded", "a/../b"}, {"dot", "./a"},
      {"double-slash", "a//b"}, {"backslash", "a\\b"}, {"colon", "c:x"},     {"empty", ""},
  };
  for (const auto& [what, name] : unsafe) {
    c.add(std::string("unsafe-") + what + ".zip", oneEntry([&](ZipWriter& z) { z.file(name, "payload"); }));
  }
  std::string nul = oneEntry([](ZipWriter& z) { z.file("a_b", "payload"); });
  tarn::test::renameRaw(nul, "a_b", std::string("a\0b", 3));
  c.add("unsafe-nul.zip", nul);
  c.add("duplicate-case.zip", oneEntry([](ZipWriter& z) { z.file("README.TXT", "1").file("Readme.txt", "2"); }));
  c.add("duplicate-kelvin.zip", oneEntry([](ZipWriter& z) { z.file("\u212a.txt", "1").file("k.txt", "2"); }));
  c.add("duplicate-folder.zip", oneEntry([](ZipWriter& z) { z.folder("dir").file("dir", "2"); }));
  c.add("symlink.zip", oneEntry([](ZipWriter& z) { z.file("link", "/etc/passwd", S_IFLNK | 0777); }));
  c.add("fifo.zip", oneEntry([](ZipWriter& z) { z.file("fifo", "", S_IFIFO | 0644); }));
  c.add("file-in-the-way.zip", oneEntry([](ZipWriter& z) { z.file("a", "file").file("a/b", "below a file"); }));
  c.add("file-named-dot.zip", oneEntry([](ZipWriter& z) { z.file(".", "x"); }));
  c.add("declared-too-large.zip", damaged([](std::string& z) {
          tarn::test::patchField(z, "data.txt", tarn::test::kUncompressedSizeField, 167772161);
        }));
  c.add("crc-mismatch.zip",
        damaged([](std::string& z) { tarn::test::patchField(z, "data.txt", tarn::test::kCrcField, 0x12345678); }));
  c.add("longer-than-declared.zip",
        damaged([](std::string& z) { tarn::test::patchField(z, "data.txt", tarn::test::kUncompressedSizeField, 10); }));
  c.add("method-implode.zip",
        damaged([](std::string& z) { tarn::test::patchField(z, "data.txt", tarn::test::kMethodField, 6, 2); }));
  {
    ZipWriter zip;
    zip.file("sub/manifest.json", tarn::test::manifestJson(kVersion));
    c.add("no-manifest.zip", zip.bytes());
  }
  {
    ZipWriter zip;
    zip.file("manifest.json", tarn::test::manifestJson(kVersion, R"(["nativeMessaging", "tabs"])"));
    c.add("extra-permission.zip", zip.bytes());
  }
  c.add("not-a-zip", "this is not a zip archive at all");
}

// Payloads of the unit tests' table of signed releases.
const std::pair<const char*, const char*> kPayloads[] = {
    {"valid", R"({"version":"1.2.3","sha256":"$SHA","bytes":900782,"extensionId":"$ID","minUpdater":1})"},
    {"extra-member", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1,"x":1})"},
    {"text-after-object", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1} {})"},
    {"leading-zero-version", R"({"version":"1.0.01","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":1})"},
    {"digest-63-digits", R"({"version":"1.0","sha256":"$SHAx","bytes":1,"extensionId":"$ID","minUpdater":1})"},
    {"digest-upper-case",
     R"({"version":"1.0","sha256":"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08","bytes":1,"extensionId":"$ID","minUpdater":1})"},
    {"bytes-negative", R"({"version":"1.0","sha256":"$SHA","bytes":-1,"extensionId":"$ID","minUpdater":1})"},
    {"bytes-at-limit", R"({"version":"1.0","sha256":"$SHA","bytes":41943040,"extensionId":"$ID","minUpdater":1})"},
    {"bytes-over-limit", R"({"version":"1.0","sha256":"$SHA","bytes":41943041,"extensionId":"$ID","minUpdater":1})"},
    {"other-extension", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$IDa","minUpdater":1})"},
    {"min-updater-2", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID","minUpdater":2})"},
    {"min-updater-missing", R"({"version":"1.0","sha256":"$SHA","bytes":1,"extensionId":"$ID"})"},
    {"members-in-another-order", R"({"minUpdater":1,"extensionId":"$ID","bytes":1,"sha256":"$SHA","version":"1.0"})"},
};

void releaseSeeds(const Corpus& envelopes, const Corpus& payloads, const tarn::release_tool::SigningKey& key,
                  const std::string& packedMetadata) {
  envelopes.add("packed-release.json", packedMetadata);
  tarn::envelope packed;
  if (!tarn::decodeStrict(packedMetadata, packed)) die("the packed metadata does not decode");
  payloads.add("packed-release", orDie(tarn::base64Decode(packed.payload)));
  for (const auto& [name, text] : kPayloads) {
    const std::string payload = fill(text);
    payloads.add(name, payload);
    envelopes.add(std::string(name) + ".json", tarn::fuzz::envelopeOf(payload, orDie(key.sign(payload))));
  }
  const std::string valid = fill(kPayloads[0].second);
  const std::string signature = orDie(key.sign(valid));
  const std::string good = tarn::fuzz::envelopeOf(valid, signature);
  std::string lineBreaks = tarn::base64Encode(valid);
  lineBreaks.insert(8, "\\r\\n");
  envelopes.add("third-member.json", std::string(good).insert(good.rfind('}'), R"(,"note":"")"));
  envelopes.add("payload-not-base64.json",
                R"({"payload":"eyJ2*","signature":")" + tarn::base64Encode(signature) + "\"}");
  envelopes.add("payload-line-breaks.json",
                R"({"payload":")" + lineBreaks + R"(","signature":")" + tarn::base64Encode(signature) + "\"}");
  envelopes.add("signature-missing.json", R"({"payload":")" + tarn::base64Encode(valid) + "\"}");
  envelopes.add("signature-63-bytes.json", tarn::fuzz::envelopeOf(valid, signature.substr(0, 63)));
  envelopes.add("signature-over-other-payload.json", tarn::fuzz::envelopeOf("not json", signature));
}

// The unit tests' manifests, each valid for the harness's expected version
// unless the case says otherwise.
const std::pair<const char*, const char*> kManifests[] = {
    {"minimal", R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})"},
    {"every-allowed-entry",
     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["storage","alarms","nativeMessaging","declarativeNetRequestWithHostAccess","storage"],"host_permissions":["$PRODUCT","$YOUTUBE","$YOUTUBE"]})"},
    {"names-ignore-case",
     R"({"MANIFEST_VERSION":3,"Version":"1.0.1","KEY":"$KEY","Permissions":["nativeMessaging"],"Host_Permissions":["$YOUTUBE"]})"},
    {"format-2", R"({"manifest_version":2,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})"},
    {"key-missing", R"({"manifest_version":3,"version":"1.0.1","permissions":["nativeMessaging"]})"},
    {"unexpected-permission",
     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging","tabs"]})"},
    {"updater-permission-missing",
     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["storage"]})"},
    {"all-urls",
     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"],"host_permissions":["<all_urls>"]})"},
    {"version-a-number", R"({"manifest_version":3,"version":1,"key":"$KEY","permissions":["nativeMessaging"]})"},
    {"format-a-fraction",
     R"({"manifest_version":3.5,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]})"},
    {"permission-not-text",
     R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging",7]})"},
    {"two-values", R"({"manifest_version":3,"version":"1.0.1","key":"$KEY","permissions":["nativeMessaging"]} {})"},
    {"leading-zero-version", R"({"version":"01"})"},
    {"not-json", "manifest"},
};

void manifestSeeds(const Corpus& c, const std::string& extensionFolder) {
  c.add("packed-extension.json", readFile(extensionFolder + "/manifest.json"));
  for (const auto& [name, text] : kManifests) c.add(std::string(name) + ".json", fill(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: fuzz_seeds <corpus-folder> <seed-signing-key.pem> <extension-folder>");
  const fs::path corpus = argv[1];
  const std::string keyPath = argv[2], extensionFolder = argv[3];
  const auto key = orDie(tarn::release_tool::SigningKey::load(keyPath));

  const auto out = orDie(tarn::release_tool::scratchFolder());
  const std::string version = orDie(tarn::release_tool::pack(extensionFolder, out.path(), keyPath));
  if (version != kVersion)
    std::fprintf(stderr, "fuzz_seeds: the packed release is %s, the archive harness expects %s\n", version.c_str(),
                 kVersion.c_str());
  const std::string packedArchive = readFile(fs::path(out.path()) / tarn::release_files::kArchive);
  const std::string packedMetadata = readFile(fs::path(out.path()) / tarn::release_files::kMetadata);

  archiveSeeds(Corpus(corpus, "fuzz_archive"), packedArchive);
  releaseSeeds(Corpus(corpus, "fuzz_release"), Corpus(corpus, "fuzz_release_signed"), key, packedMetadata);
  manifestSeeds(Corpus(corpus, "fuzz_manifest"), extensionFolder);
  return 0;
}
