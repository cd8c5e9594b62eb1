// tarn-release as packagers run it: real key files, real folders, the real
// program; its output is checked with the updater's own code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <functional>

#include "base64.h"
#include "build_config.h"
#include "crypto.h"
#include "files.h"
#include "process.h"
#include "release.h"
#include "signing_key.h"
#include "temp_dir.h"

namespace tarn {
namespace {

const std::string kTool = TARN_RELEASE_TOOL_PATH;

test::ProcessResult tool(std::vector<std::string> args, const test::ProcessOptions& options = {}) {
  args.insert(args.begin(), kTool);
  return test::runProcess(args, options);
}

std::string manifestJson(std::string_view permissions = R"(["nativeMessaging","storage","alarms"])",
                         std::string_view version = "1.0.1", std::string_view key = config::extensionKey) {
  return R"({"manifest_version":3,"name":"Tarn Beta","version":")" + std::string(version) + R"(","key":")" +
         std::string(key) + R"(","permissions":)" + std::string(permissions) +
         R"(,"host_permissions":["https://www.youtube.com/*"],"background":{"service_worker":"background.js"}})";
}

void makeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The fault is reported before anything is written, as one line.
void expectRefusal(const test::ProcessResult& r, std::string_view text) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarn-release: " + std::string(text) + "\n");
}

class ReleaseToolTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto r = tool({"keygen", keyFile()});
    ASSERT_EQ(r.status, 0) << r.err;
    publicKey = r.out.substr(0, r.out.size() - 1);
    makeExtension();
  }

  // A small extension with nested folders, an executable and a private file.
  void makeExtension() {
    makeFolder(ext());
    makeFolder(ext() + "/lib");
    makeFolder(ext() + "/lib/deep");
    makeFolder(ext() + "/icons");
    test::writeFile(ext() + "/manifest.json", manifestJson());
    test::writeFile(ext() + "/background.js", std::string(2000, 'b'), 0644);
    test::writeFile(ext() + "/lib/deep/util.js", "export const x = 1;\n", 0600);
    test::writeFile(ext() + "/lib/run.sh", "#!/bin/sh\necho tarn\n", 0700);
    test::writeFile(ext() + "/icons/icon.svg", "<svg/>", 0644);
  }

  test::ProcessResult pack(const std::string& folder, const std::string& outFolder,
                           const test::ProcessOptions& options = {}) {
    return tool({"pack", folder, outFolder, "--signing-key", keyFile()}, options);
  }

  std::string ext() const { return dir / "ext"; }
  std::string out() const { return dir / "out"; }
  std::string keyFile() const { return dir / "signing.pem"; }

  test::TempDir dir;
  std::string publicKey;
};

TEST_F(ReleaseToolTest, KeygenWritesAPrivateKeyOnceAndPrintsTheReleaseKey) {
  EXPECT_EQ(test::modeOf(keyFile()), 0600);
  EXPECT_TRUE(test::readFile(keyFile()).starts_with("-----BEGIN PRIVATE KEY-----\n"));
  ASSERT_EQ(publicKey.size(), 44u);
  EXPECT_EQ(base64Decode(publicKey).value().size(), 32u);

  const std::string before = test::readFile(keyFile());
  expectRefusal(tool({"keygen", keyFile()}), keyFile() + ": File exists");
  EXPECT_EQ(test::readFile(keyFile()), before);
}

TEST_F(ReleaseToolTest, ExtensionIdIsTheOneTheBuildDerives) {
  const auto r = tool({"extension-id", std::string(config::extensionKey)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(config::extensionId) + "\n");

  expectRefusal(tool({"extension-id", "not base64"}), "invalid extension key: illegal base64 data at input byte 3");
  expectRefusal(tool({"extension-id", publicKey}), "invalid extension key: not an RSA public key");
}

TEST_F(ReleaseToolTest, PackWritesASignedReleaseThatClientsAccept) {
  const auto r = pack(ext(), out());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.0.1\n");
  EXPECT_EQ(r.err, "");

  const std::string metadata = test::readFile(out() + "/beta-update.json");
  const std::string archive = test::readFile(out() + "/tarn-beta-update.zip");
  EXPECT_EQ(test::modeOf(out()), 0755);
  EXPECT_EQ(test::modeOf(out() + "/beta-update.json"), 0644);
  EXPECT_EQ(test::modeOf(out() + "/tarn-beta-update.zip"), 0644);

  // One line: payload first, signature second, one closing line feed.
  ASSERT_TRUE(metadata.starts_with(R"({"payload":")"));
  EXPECT_NE(metadata.find(R"(","signature":")"), std::string::npos);
  EXPECT_TRUE(metadata.ends_with("\"}\n"));
  EXPECT_EQ(std::ranges::count(metadata, '\n'), 1);
  const std::string payloadB64 = metadata.substr(12, metadata.find('"', 12) - 12);
  EXPECT_EQ(base64Decode(payloadB64).value(), R"({"version":"1.0.1","sha256":")" + hexEncode(sha256(archive).value()) +
                                                  R"(","bytes":)" + std::to_string(archive.size()) +
                                                  R"(,"extensionId":")" + std::string(config::extensionId) +
                                                  R"(","minUpdater":1})");
  const auto rel = verifyRelease(metadata, publicKey);
  ASSERT_TRUE(rel) << rel.error().text;
  EXPECT_EQ(rel->version(), "1.0.1");

  const auto v = tool({"verify", out(), "--key", publicKey});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "1.0.1\n");
}

struct ZipEntry {
  std::string name;
  std::uint32_t mode;
  zip_uint16_t method;
  std::uint8_t system;
  bool operator==(const ZipEntry&) const = default;
};

std::vector<ZipEntry> zipEntries(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  std::vector<ZipEntry> entries;
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
    entries.push_back({st.name, attributes >> 16, st.comp_method, system});
  }
  zip_discard(archive);
  return entries;
}

TEST_F(ReleaseToolTest, ArchiveIsDeterministicAndNormalised) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const std::string first = test::readFile(out() + "/tarn-beta-update.zip");

  // Times, time zone and group/other bits of the files must not matter.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (ext() + "/background.js").c_str(), times, 0), 0);
  ASSERT_EQ(::chmod((ext() + "/background.js").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((ext() + "/lib/run.sh").c_str(), 0755), 0);
  ASSERT_EQ(pack(ext(), dir / "again", {.env = {{"TZ", "Pacific/Kiritimati"}}}).status, 0);
  const std::string second = test::readFile(dir / "again/tarn-beta-update.zip");
  EXPECT_EQ(first, second);
  EXPECT_EQ(test::readFile(out() + "/beta-update.json"), test::readFile(dir / "again/beta-update.json"));

  // Sorted, a folder entry for every folder, Unix modes 0644/0755, deflate.
  const std::vector<ZipEntry> expected = {
      {"background.js", S_IFREG | 0644, ZIP_CM_DEFLATE, ZIP_OPSYS_UNIX},
      {"icons/", S_IFDIR | 0755, ZIP_CM_STORE, ZIP_OPSYS_UNIX},
      {"icons/icon.svg", S_IFREG | 0644, ZIP_CM_DEFLATE, ZIP_OPSYS_UNIX},
      {"lib/", S_IFDIR | 0755, ZIP_CM_STORE, ZIP_OPSYS_UNIX},
      {"lib/deep/", S_IFDIR | 0755, ZIP_CM_STORE, ZIP_OPSYS_UNIX},
      {"lib/deep/util.js", S_IFREG | 0644, ZIP_CM_DEFLATE, ZIP_OPSYS_UNIX},
      {"lib/run.sh", S_IFREG | 0755, ZIP_CM_DEFLATE, ZIP_OPSYS_UNIX},
      {"manifest.json", S_IFREG | 0644, ZIP_CM_DEFLATE, ZIP_OPSYS_UNIX},
  };
  const auto entries = zipEntries(first);
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].mode, expected[i].mode) << expected[i].name;
    EXPECT_EQ(entries[i].method, expected[i].method) << expected[i].name;
    EXPECT_EQ(entries[i].system, expected[i].system) << expected[i].name;
  }
}

struct RefusalCase {
  std::string_view name;
  std::function<void(const std::string& ext)> spoil;
  std::string_view error;  // "$EXT" stands for the extension folder
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PackRefusalTest : public ReleaseToolTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PackRefusalTest, RefusesBeforeWritingAnything) {
  GetParam().spoil(ext());
  std::string error(GetParam().error);
  if (const auto at = error.find("$EXT"); at != std::string::npos) error.replace(at, 4, ext());
  expectRefusal(pack(ext(), out()), error);
  EXPECT_FALSE(test::exists(out()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackRefusalTest,
    testing::Values(
        RefusalCase{"extra_permission",
                    [](const std::string& e) {
                      test::writeFile(e + "/manifest.json", manifestJson(R"(["nativeMessaging","tabs"])"));
                    },
                    "release requests unexpected permissions"},
        RefusalCase{"missing_native_messaging",
                    [](const std::string& e) { test::writeFile(e + "/manifest.json", manifestJson(R"(["storage"])")); },
                    "release is missing the updater permission"},
        RefusalCase{"wrong_key",
                    [](const std::string& e) {
                      std::string key(config::extensionKey);
                      key[100] = key[100] == 'A' ? 'B' : 'A';
                      test::writeFile(e + "/manifest.json", manifestJson(R"(["nativeMessaging"])", "1.0.1", key));
                    },
                    "extension identity or version does not match"},
        RefusalCase{"invalid_version",
                    [](const std::string& e) {
                      test::writeFile(e + "/manifest.json", manifestJson(R"(["nativeMessaging"])", "1.0.01"));
                    },
                    "invalid version"},
        RefusalCase{"no_manifest", [](const std::string& e) { ::unlink((e + "/manifest.json").c_str()); },
                    "$EXT/manifest.json: No such file or directory"},
        RefusalCase{
            "symlink_inside",
            [](const std::string& e) { ASSERT_EQ(::symlink("../background.js", (e + "/lib/link.js").c_str()), 0); },
            "symbolic link in extension folder: lib/link.js"},
        RefusalCase{"named_pipe_inside",
                    [](const std::string& e) { ASSERT_EQ(::mkfifo((e + "/pipe").c_str(), 0600), 0); },
                    "special file in extension folder: pipe"},
        RefusalCase{"more_than_4096_entries",
                    [](const std::string& e) {
                      // With the eight entries already there: 4097.
                      for (int i = 0; i < 4089; ++i) test::writeFile(e + "/f" + std::to_string(i), "");
                    },
                    "too many files in release"},
        // Rules that only the updater's extraction knows still stop the pack.
        RefusalCase{"backslash_in_name", [](const std::string& e) { test::writeFile(e + "/a\\b.js", "x"); },
                    "unsafe archive path"},
        // Names that are one file on a Mac's file systems.
        RefusalCase{"names_equal_ignoring_case",
                    [](const std::string& e) {
                      test::writeFile(e + "/README.TXT", "x");
                      test::writeFile(e + "/Readme.txt", "y");
                    },
                    "names collide on macOS: README.TXT and Readme.txt"},
        RefusalCase{"composed_and_decomposed_names",
                    [](const std::string& e) {
                      test::writeFile(e + "/caf\u00e9.js", "x");
                      test::writeFile(e + "/cafe\u0301.js", "y");
                    },
                    "names collide on macOS: cafe\u0301.js and caf\u00e9.js"},
        RefusalCase{"folders_equal_ignoring_case",
                    [](const std::string& e) {
                      makeFolder(e + "/A");
                      makeFolder(e + "/a");
                      test::writeFile(e + "/A/x", "x");
                      test::writeFile(e + "/a/y", "y");
                    },
                    "names collide on macOS: A/ and a/"},
        RefusalCase{"file_and_folder_equal_once_decomposed",
                    [](const std::string& e) {
                      test::writeFile(e + "/\u00c5", "x");
                      makeFolder(e + "/a\u030a");
                      test::writeFile(e + "/a\u030a/y", "y");
                    },
                    "names collide on macOS: a\u030a/ and \u00c5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseToolTest, PackNeverReplacesAPublishedReleaseWithARefusedOne) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const std::string metadata = test::readFile(out() + "/beta-update.json");
  const std::string archive = test::readFile(out() + "/tarn-beta-update.zip");

  test::writeFile(ext() + "/manifest.json", manifestJson(R"(["nativeMessaging","tabs"])", "1.0.2"));
  expectRefusal(pack(ext(), out()), "release requests unexpected permissions");
  EXPECT_EQ(test::readFile(out() + "/beta-update.json"), metadata);
  EXPECT_EQ(test::readFile(out() + "/tarn-beta-update.zip"), archive);
  EXPECT_FALSE(test::exists(out() + "/beta-update.json.new"));
  EXPECT_FALSE(test::exists(out() + "/tarn-beta-update.zip.new"));
}

TEST_F(ReleaseToolTest, PackRefusesAnythingButAnEd25519PrivateKey) {
  const std::string notAKey = dir / "not-a-key.pem";
  test::writeFile(notAKey, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  for (const std::string& key : {notAKey, dir / "missing.pem"}) {
    const auto r = tool({"pack", ext(), out(), "--signing-key", key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("tarn-release: " + key + ": ")) << r.err;
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << r.err;
    EXPECT_FALSE(test::exists(out()));
  }
}

// A leftover at a temporary name of the served folder, from a run that died
// or from anyone else who may write there.
struct LeftoverCase {
  std::string name;
  std::string file;  // the published name whose ".new" it takes
  bool fifo;         // a FIFO; else a link to a file outside
};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class PackLeftoverTest : public ReleaseToolTest, public testing::WithParamInterface<LeftoverCase> {};

// The leftover is replaced, never written through: the file outside keeps
// its content and mode, a reader of the FIFO gets nothing, and the published
// names are files of their own.
TEST_P(PackLeftoverTest, ReplacesItWithoutWritingThrough) {
  makeFolder(out());
  const std::string leftover = out() + "/" + GetParam().file + ".new";
  const std::string outside = dir / "outside";
  test::writeFile(outside, "not a release", 0600);
  int reader = -1;
  if (GetParam().fifo) {
    ASSERT_EQ(::mkfifo(leftover.c_str(), 0644), 0);
    // With a reader, a writer through the FIFO does not wait: it fails.
    reader = ::open(leftover.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  } else {
    ASSERT_EQ(::symlink(outside.c_str(), leftover.c_str()), 0);
  }

  const auto r = pack(ext(), out());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(outside), "not a release");
  EXPECT_EQ(test::modeOf(outside), 0600);
  if (reader >= 0) {
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
  }
  for (const std::string name : {"beta-update.json", "tarn-beta-update.zip"}) {
    struct stat st;
    ASSERT_EQ(::lstat((out() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_FALSE(test::exists(out() + "/" + name + ".new")) << name;
  }
  EXPECT_EQ(tool({"verify", out(), "--key", publicKey}).out, "1.0.1\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PackLeftoverTest,
                         testing::Values(LeftoverCase{"metadata_link", "beta-update.json", false},
                                         LeftoverCase{"metadata_fifo", "beta-update.json", true},
                                         LeftoverCase{"archive_link", "tarn-beta-update.zip", false},
                                         LeftoverCase{"archive_fifo", "tarn-beta-update.zip", true}),
                         [](const auto& info) { return info.param.name; });

// Whoever may change a link to the key, or read the key, can sign releases:
// the publisher hears of it, and the pack still goes ahead.
TEST_F(ReleaseToolTest, PackWarnsOfAKeyOthersCanReadOrALinkedKey) {
  ASSERT_EQ(::chmod(keyFile().c_str(), 0644), 0);
  auto r = pack(ext(), out());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tarn-release: warning: " + keyFile() + " is readable by other users (mode 0644); chmod 600 " +
                       keyFile() + "\n");

  ASSERT_EQ(::chmod(keyFile().c_str(), 0600), 0);
  const std::string link = dir / "linked.pem";
  ASSERT_EQ(::symlink(keyFile().c_str(), link.c_str()), 0);
  r = tool({"pack", ext(), out(), "--signing-key", link});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tarn-release: warning: " + link +
                       " is a symbolic link: whoever can change it chooses the key that signs\n");
}

// What verify and builtin (a shipping build's first step) meet in a folder:
// files they read as the client downloads them, within the client's limits,
// and never a special file, which could block them or fill their memory.
struct PublishedCase {
  std::string name;
  std::string file;  // the published name that is spoilt
  std::function<void(const std::string& path)> spoil;
  std::string error;  // after "<path>: "
};
void PrintTo(const PublishedCase& c, std::ostream* os) { *os << c.name; }

class VerifyPublishedTest : public ReleaseToolTest, public testing::WithParamInterface<PublishedCase> {};

TEST_P(VerifyPublishedTest, RefusesWhatTheClientWouldNotTake) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const std::string path = out() + "/" + GetParam().file;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  GetParam().spoil(path);
  expectRefusal(tool({"verify", out(), "--key", publicKey}), path + ": " + GetParam().error);
  const std::string assets = dir / "assets";
  expectRefusal(tool({"builtin", out(), assets, "--key", publicKey, "--version", "1.0.1"}),
                path + ": " + GetParam().error);
  EXPECT_FALSE(test::exists(assets));
}

void linkToZero(const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }
void fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }
// A sparse file of `size` bytes.
void sized(const std::string& path, off_t size) {
  test::writeFile(path, "", 0644);
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyPublishedTest,
    testing::Values(PublishedCase{"metadata_link_to_dev_zero", "beta-update.json", linkToZero, "not a regular file"},
                    PublishedCase{"archive_link_to_dev_zero", "tarn-beta-update.zip", linkToZero, "not a regular file"},
                    PublishedCase{"metadata_fifo", "beta-update.json", fifo, "not a regular file"},
                    PublishedCase{"archive_fifo", "tarn-beta-update.zip", fifo, "not a regular file"},
                    PublishedCase{"metadata_past_the_client_limit", "beta-update.json",
                                  [](const std::string& p) { sized(p, 16385); }, "release metadata too large"},
                    PublishedCase{"archive_past_the_client_limit", "tarn-beta-update.zip",
                                  [](const std::string& p) { sized(p, 40 * 1024 * 1024 + 1); },
                                  "larger than 41943040 bytes, more than the updater takes"}),
    [](const auto& info) { return info.param.name; });

// A published name may be a link, as web servers follow links.
TEST_F(ReleaseToolTest, VerifyFollowsALinkToAPublishedFile) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const std::string archive = out() + "/tarn-beta-update.zip";
  ASSERT_EQ(::rename(archive.c_str(), (dir / "kept.zip").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "kept.zip").c_str(), archive.c_str()), 0);
  const auto v = tool({"verify", out(), "--key", publicKey});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "1.0.1\n");
}

struct TamperCase {
  std::string_view name;
  std::string_view file;
  std::function<void(std::string&)> change;
  std::string_view error;
};
void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class VerifyTamperTest : public ReleaseToolTest, public testing::WithParamInterface<TamperCase> {};

// Flips one bit of the byte at `at`, keeping base64 text within its alphabet.
void changeBase64Char(std::string& text, std::size_t at) { text[at] = text[at] == 'A' ? 'B' : 'A'; }

TEST_P(VerifyTamperTest, RefusesAPairChangedByOneByte) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const std::string path = out() + "/" + std::string(GetParam().file);
  std::string bytes = test::readFile(path);
  GetParam().change(bytes);
  test::writeFile(path, bytes, 0644);
  expectRefusal(tool({"verify", out(), "--key", publicKey}), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTamperTest,
    testing::Values(TamperCase{"archive_byte_changed", "tarn-beta-update.zip",
                               [](std::string& b) { b[b.size() / 2] ^= 0x01; }, "download checksum did not match"},
                    TamperCase{"archive_byte_added", "tarn-beta-update.zip", [](std::string& b) { b.push_back('\0'); },
                               "download checksum did not match"},
                    TamperCase{"payload_byte_changed", "beta-update.json",
                               [](std::string& b) { changeBase64Char(b, 20); },
                               "release signature could not be verified"},
                    TamperCase{"signature_byte_changed", "beta-update.json",
                               [](std::string& b) { changeBase64Char(b, b.find("signature") + 20); },
                               "release signature could not be verified"},
                    TamperCase{"metadata_byte_added", "beta-update.json",
                               [](std::string& b) { b.insert(b.size() - 1, "x"); }, "trailing JSON data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseToolTest, VerifyRefusesAnotherReleaseKeyAndAMissingArchive) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const auto other = tool({"keygen", dir / "other.pem"});
  ASSERT_EQ(other.status, 0);
  expectRefusal(tool({"verify", out(), "--key", other.out.substr(0, 44)}), "release signature could not be verified");
  expectRefusal(tool({"verify", out(), "--key", "short"}), "invalid release verification key");

  ASSERT_EQ(::unlink((out() + "/tarn-beta-update.zip").c_str()), 0);
  expectRefusal(tool({"verify", out(), "--key", publicKey}),
                out() + "/tarn-beta-update.zip: No such file or directory");
}

// A published pair as a build's built-in release: taken, byte for byte, only
// when it fits the build's release key, extension key and version; otherwise
// every setting it misses is named, and nothing is written.
TEST_F(ReleaseToolTest, BuiltinTakesOnlyAPairThatFitsTheBuild) {
  ASSERT_EQ(pack(ext(), out()).status, 0);
  const std::string metadata = test::readFile(out() + "/beta-update.json");
  const std::string archive = test::readFile(out() + "/tarn-beta-update.zip");
  const auto other = tool({"keygen", dir / "other.pem"});
  ASSERT_EQ(other.status, 0);
  const std::string otherKey = other.out.substr(0, 44);

  // Another extension's release, signed with the right key.
  const std::string foreignId(32, 'a');
  std::string payload = base64Decode(metadata.substr(12, metadata.find('"', 12) - 12)).value();
  payload.replace(payload.find(config::extensionId), foreignId.size(), foreignId);
  const auto signature = release_tool::SigningKey::load(keyFile()).value().sign(payload).value();
  makeFolder(dir / "foreign");
  test::writeFile(dir / "foreign/beta-update.json",
                  R"({"payload":")" + base64Encode(payload) + R"(","signature":")" + base64Encode(signature) + "\"}\n");
  test::writeFile(dir / "foreign/tarn-beta-update.zip", archive);
  // The right metadata beside an archive changed by one byte.
  makeFolder(dir / "changed");
  test::writeFile(dir / "changed/beta-update.json", metadata);
  test::writeFile(dir / "changed/tarn-beta-update.zip", archive.substr(0, archive.size() - 1) + "x");

  const std::string misfit = "the published release does not fit this build: ";
  const std::string keyMisfit = "it is not signed by the release key " + otherKey;
  const std::string extensionMisfit =
      "it is for the extension " + foreignId + ", the extension key gives " + std::string(config::extensionId);
  const std::string versionMisfit = "it is version 1.0.1, the build 1.0.2";
  struct Case {
    std::string name, folder, key, version, error;  // no error: taken
  };
  const std::vector<Case> cases = {
      {"fits", out(), publicKey, "1.0.1", ""},
      {"another release key", out(), otherKey, "1.0.1", misfit + keyMisfit},
      {"another extension", dir / "foreign", publicKey, "1.0.1", misfit + extensionMisfit},
      {"another version", out(), publicKey, "1.0.2", misfit + versionMisfit},
      {"all three", dir / "foreign", otherKey, "1.0.2",
       misfit + keyMisfit + "; " + extensionMisfit + "; " + versionMisfit},
      {"archive changed", dir / "changed", publicKey, "1.0.1", "download checksum did not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string assets = dir / ("assets-" + c.name);
    const auto r = tool({"builtin", c.folder, assets, "--key", c.key, "--version", c.version});
    if (!c.error.empty()) {
      expectRefusal(r, c.error);
      EXPECT_FALSE(test::exists(assets));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1.0.1\n");
    EXPECT_EQ(test::readFile(assets + "/beta-update.json"), metadata);
    EXPECT_EQ(test::readFile(assets + "/tarn-beta-update.zip"), archive);
  }
}

TEST(ReleaseToolUsageTest, MalformedCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sign"},
      {"keygen"},
      {"keygen", "a.pem", "b.pem"},
      {"extension-id"},
      {"pack", "ext", "out"},
      {"pack", "ext", "--signing-key", "k.pem"},
      {"pack", "ext", "out", "--signing-key"},
      {"pack", "ext", "out", "--signing-key", "k.pem", "--signing-key", "k.pem"},
      {"pack", "ext", "out", "--key", "k"},
      {"verify", "out"},
      {"verify", "out", "--signing-key", "k.pem"},
      {"builtin", "published", "assets", "--key", "k"},
      {"builtin", "published", "--key", "k", "--version", "1.0.1"},
  };
  for (const auto& args : cases) {
    const auto r = tool(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_TRUE(r.err.starts_with("tarn-release: usage: ")) << r.err;
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1);
  }
}

}  // namespace
}  // namespace tarn
