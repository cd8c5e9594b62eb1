#include "archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "release_zip.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::listing;
using test::manifestJson;
using test::modeOf;
using test::releaseOf;
using test::verified;
using test::verifiedReleaseOf;
using test::ZipWriter;

// Only a release that verifyRelease made reaches the archive reader.
template <class Description>
concept Extractable = requires(std::string_view bytes, const std::string& folder, const Description& rel) {
  extract(bytes, folder, rel);
};
static_assert(Extractable<VerifiedRelease> && !Extractable<release>);

constexpr std::uint32_t kLimit = 167772160;
const std::string kVersion = "1.2.3";

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(stage.c_str(), 0700), 0); }

  Result<void> run(const std::string& zip) { return extract(zip, stage, verifiedReleaseOf(zip, kVersion)); }

  // The manifest first, then whatever the case adds.
  static ZipWriter& withManifest(ZipWriter& zip) { return zip.file("manifest.json", manifestJson(kVersion)); }

  test::TempDir dir;
  std::string stage = dir / "stage";
};

TEST_F(ArchiveTest, UnpacksFoldersAndFilesWithOwnModes) {
  ZipWriter zip;
  withManifest(zip)
      .folder("icons")
      .file("icons/16.png", "png", S_IFREG | 0777)
      .file("bin/tool", "#!/bin/sh\n", S_IFREG | S_ISUID | S_ISGID | 0755)  // parent has no entry
      .file("stored.txt", std::string(100000, 'x'), S_IFREG | 0644, ZIP_OPSYS_UNIX, ZIP_CM_STORE)
      .folder("dos", 0x10, ZIP_OPSYS_DOS)
      .file("dos/readonly.txt", "dos", 0x01, ZIP_OPSYS_DOS)
      .file("ntfs.txt", "ntfs", 0x20, ZIP_OPSYS_WINDOWS_NTFS)
      .file("..a", "an ordinary name")
      .folder(".");  // the stage itself
  auto result = run(zip.bytes());
  ASSERT_TRUE(result) << result.error().text;

  EXPECT_EQ(listing(stage), (std::set<std::string>{"manifest.json", "icons/", "icons/16.png", "bin/", "bin/tool",
                                                   "stored.txt", "dos/", "dos/readonly.txt", "ntfs.txt", "..a"}));
  EXPECT_EQ(test::readFile(stage + "/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(test::readFile(stage + "/stored.txt"), std::string(100000, 'x'));
  mode_t mask = umask(0);
  umask(mask);
  for (const char* file : {"manifest.json", "icons/16.png", "bin/tool", "stored.txt", "dos/readonly.txt", "ntfs.txt"}) {
    EXPECT_EQ(modeOf(stage + "/" + file), static_cast<int>(0600 & ~mask)) << file;
  }
  for (const char* folder : {"icons", "bin", "dos"}) {
    EXPECT_EQ(modeOf(stage + "/" + folder), static_cast<int>(0700 & ~mask)) << folder;
  }
}

TEST_F(ArchiveTest, ChecksSizeAndDigestBeforeReading) {
  std::string zip = test::releaseZip(kVersion);
  release exact = releaseOf(zip, kVersion);
  struct Case {
    const char* what;
    std::string bytes;
    release rel;
  };
  release upper = exact;
  for (char& c : upper.sha256) c = static_cast<char>(toupper(c));
  release otherDigest = exact;
  otherDigest.sha256[0] = otherDigest.sha256[0] == '0' ? '1' : '0';
  std::vector<Case> cases = {
      {"one byte short", zip.substr(0, zip.size() - 1), exact},
      {"one byte long", zip + "x", exact},
      {"digest in upper case", zip, upper},
      {"other digest", zip, otherDigest},
      {"other bytes, same length", std::string(zip.size(), 'x'), exact},
  };
  for (const auto& c : cases) {
    auto result = extract(c.bytes, stage, verified(c.rel));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().text, "download checksum did not match") << c.what;
  }
  EXPECT_TRUE(listing(stage).empty());
}

TEST_F(ArchiveTest, PassesOnTheReadersErrorForNonZipData) {
  auto result = run("this is not a zip archive at all");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Not a zip archive");
}

TEST_F(ArchiveTest, AllowsAtMost4096Entries) {
  for (int count : {4096, 4097}) {
    ZipWriter zip;
    withManifest(zip);
    for (int i = 1; i < count; ++i) zip.folder("d" + std::to_string(i));
    std::string folder = dir / ("stage" + std::to_string(count));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string bytes = zip.bytes();
    auto result = extract(bytes, folder, verifiedReleaseOf(bytes, kVersion));
    if (count == 4096) {
      EXPECT_TRUE(result) << result.error().text;
      EXPECT_EQ(listing(folder).size(), 4096u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, "too many files in release");
      EXPECT_TRUE(listing(folder).empty());
    }
  }
}

// Each name, stored after a valid manifest, must stop the extraction without
// touching anything outside the stage.
TEST_F(ArchiveTest, RefusesUnsafeNames) {
  const std::vector<std::string> names = {
      "/etc/x",
      "../x",
      "..",
      "../",
      "a/../b",
      "a/..",
      "./a",
      "a/./b",
      "a//b",
      "a//",
      "a\\b",
      "c:x",
      std::string("a\0b", 3),
      "",
      "/",
      "//",
      "x/../../y",
  };
  for (const auto& name : names) {
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    withManifest(zip);
    // The writer cannot store a NUL; patch it into the stored name afterwards.
    bool nul = name.find('\0') != std::string::npos;
    zip.file(nul ? "a_b" : name, "payload");
    std::string bytes = zip.bytes();
    if (nul) test::renameRaw(bytes, "a_b", name);
    auto result = run(bytes);
    ASSERT_FALSE(result) << "name: " << name;
    EXPECT_EQ(result.error().text, "unsafe archive path") << "name: " << name;
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"stage/", "stage/manifest.json"})) << "name: " << name;
  }
}

TEST_F(ArchiveTest, FileNamedDotMeetsTheStageFolder) {
  ZipWriter zip;
  withManifest(zip).file(".", "x");
  auto result = run(zip.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, strerror(EEXIST));
}

TEST_F(ArchiveTest, RefusesNamesThatDifferOnlyInCase) {
  struct Case {
    std::string first;
    bool firstIsFolder;
    std::string second;
    bool secondIsFolder;
    bool duplicate;
  };
  const std::vector<Case> cases = {
      {"README.TXT", false, "Readme.txt", false, true},
      {"dir", true, "dir", false, true},
      {"dir", false, "DIR", true, true},
      {"Ärger.txt", false, "ärger.txt", false, true},
      {"\u212a.txt", false, "k.txt", false, true},  // Kelvin sign lower-cases to k
      {"STRASSE", false, "straße", false, false},   // no full case folding
      {"a/b", false, "a/B", false, true},
  };
  for (const auto& c : cases) {
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    withManifest(zip);
    c.firstIsFolder ? zip.folder(c.first) : zip.file(c.first, "1");
    c.secondIsFolder ? zip.folder(c.second) : zip.file(c.second, "2");
    auto result = run(zip.bytes());
    if (c.duplicate) {
      ASSERT_FALSE(result) << c.first << " / " << c.second;
      EXPECT_EQ(result.error().text, "duplicate archive path") << c.first << " / " << c.second;
      if (c.first != c.second) {
        EXPECT_FALSE(test::exists(stage + "/" + c.second));
      }
    } else {
      EXPECT_TRUE(result) << c.first << " / " << c.second << ": " << result.error().text;
    }
  }
}

TEST_F(ArchiveTest, RefusesLinksAndSpecialFiles) {
  struct Case {
    const char* what;
    std::string name;
    std::uint32_t mode;
    zip_uint8_t system;
  };
  const std::vector<Case> cases = {
      {"symbolic link", "link", S_IFLNK | 0777, ZIP_OPSYS_UNIX},
      {"symbolic link from macOS", "link", S_IFLNK | 0777, ZIP_OPSYS_OS_X},
      {"symbolic link named as a folder", "link/", S_IFLNK | 0777, ZIP_OPSYS_UNIX},
      {"named pipe", "fifo", S_IFIFO | 0644, ZIP_OPSYS_UNIX},
      {"socket", "socket", S_IFSOCK | 0644, ZIP_OPSYS_UNIX},
      {"block device", "disk", S_IFBLK | 0644, ZIP_OPSYS_UNIX},
      {"character device", "tty", S_IFCHR | 0644, ZIP_OPSYS_UNIX},
  };
  for (const auto& c : cases) {
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    withManifest(zip).file(c.name, "/etc/passwd", c.mode, c.system);
    auto result = run(zip.bytes());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().text, "unsupported archive entry") << c.what;
    EXPECT_EQ(listing(stage), (std::set<std::string>{"manifest.json"})) << c.what;
  }
}

// Declared sizes are patched in while the data stays small, so the cases
// that pass the size rule end at the reader's length check instead.
TEST_F(ArchiveTest, BoundsTheDeclaredSizeBeforeCreatingFiles) {
  struct Case {
    const char* what;
    std::uint32_t firstDeclared;   // 0: as stored (100 bytes)
    std::uint32_t secondDeclared;  // 0: no second file
    bool tooLarge;
  };
  const std::vector<Case> cases = {
      {"one file over the limit", kLimit + 1, 0, true},
      {"one file at the limit", kLimit, 0, false},
      {"sum over the limit", 0, kLimit - 99, true},
      {"sum at the limit", 0, kLimit - 100, false},
  };
  for (const auto& c : cases) {
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    zip.file("first", std::string(100, 'a'), S_IFREG | 0644, ZIP_OPSYS_UNIX, ZIP_CM_STORE);
    if (c.secondDeclared) zip.file("second", "b", S_IFREG | 0644, ZIP_OPSYS_UNIX, ZIP_CM_STORE);
    withManifest(zip);
    std::string bytes = zip.bytes();
    if (c.firstDeclared) test::patchField(bytes, "first", test::kUncompressedSizeField, c.firstDeclared);
    if (c.secondDeclared) test::patchField(bytes, "second", test::kUncompressedSizeField, c.secondDeclared);
    auto result = run(bytes);
    ASSERT_FALSE(result) << c.what;
    if (c.tooLarge) {
      EXPECT_EQ(result.error().text, "expanded release too large") << c.what;
      EXPECT_FALSE(test::exists(stage + (c.secondDeclared ? "/second" : "/first"))) << c.what;
    } else {
      EXPECT_EQ(result.error().text, "Zip archive inconsistent") << c.what;
    }
  }
}

TEST_F(ArchiveTest, PassesOnTheReadersErrorForCorruptData) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"CRC-32 mismatch", [](std::string& z) { test::patchField(z, "data.txt", test::kCrcField, 0x12345678); },
       "CRC error"},
      {"longer than declared",
       [](std::string& z) { test::patchField(z, "data.txt", test::kUncompressedSizeField, 10); },
       "Zip archive inconsistent"},
      {"shorter than declared",
       [](std::string& z) { test::patchField(z, "data.txt", test::kUncompressedSizeField, 5001); },
       "Zip archive inconsistent"},
      {"unsupported method (implode)",
       [](std::string& z) { test::patchField(z, "data.txt", test::kMethodField, 6, 2); },
       "Compression method not supported"},
  };
  for (const auto& c : cases) {
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    withManifest(zip).file("data.txt", std::string(5000, 'z'));
    std::string bytes = zip.bytes();
    c.damage(bytes);
    auto result = run(bytes);
    ASSERT_FALSE(result) << c.what;
    if (c.error) {
      EXPECT_EQ(result.error().text, c.error) << c.what;
    } else {
      EXPECT_FALSE(result.error().text.empty()) << c.what;
    }
  }
}

// libzip decodes more methods than stored and deflate; none of them may
// reach the disk.
TEST_F(ArchiveTest, RefusesMethodsOtherThanStoredAndDeflate) {
  int tried = 0;
  for (zip_int32_t method : {ZIP_CM_BZIP2, ZIP_CM_XZ}) {
    if (!zip_compression_method_supported(method, 1)) continue;
    ++tried;
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    withManifest(zip).file("packed.js", std::string(5000, 'z'), S_IFREG | 0644, ZIP_OPSYS_UNIX, method);
    auto result = run(zip.bytes());
    ASSERT_FALSE(result) << method;
    EXPECT_EQ(result.error().text, "Compression method not supported") << method;
    EXPECT_EQ(listing(stage), (std::set<std::string>{"manifest.json"})) << method;
  }
  EXPECT_GT(tried, 0) << "this libzip writes none of the other methods";
}

// Many files deep down in one folder, and one more folder chain beside them:
// each folder is made once, whatever the depth.
TEST_F(ArchiveTest, UnpacksDeepTrees) {
  std::string deep;
  for (int i = 0; i < 1500; ++i) deep += "d/";
  ZipWriter zip;
  withManifest(zip);
  for (int i = 0; i < 10; ++i) zip.file(deep + "f" + std::to_string(i), std::to_string(i));
  zip.folder(deep + "e").file("d/d/x/" + deep.substr(0, 400) + "g", "beside");
  auto result = run(zip.bytes());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(test::readFile(stage + "/" + deep + "f9"), "9");
  EXPECT_TRUE(test::exists(stage + "/" + deep + "e"));
  EXPECT_EQ(test::readFile(stage + "/d/d/x/" + deep.substr(0, 400) + "g"), "beside");
}

TEST_F(ArchiveTest, PassesOnThePlatformErrorWhenAFileIsInTheWay) {
  ZipWriter zip;
  withManifest(zip).file("a", "file").file("a/b", "below a file");
  auto result = run(zip.bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, strerror(ENOTDIR));
}

TEST_F(ArchiveTest, ChecksTheManifestLast) {
  struct Case {
    const char* what;
    std::string manifestName;
    std::string manifest;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no manifest at the top", "sub/manifest.json", manifestJson(kVersion), strerror(ENOENT)},
      {"extra permission", "manifest.json", manifestJson(kVersion, R"(["nativeMessaging", "tabs"])"),
       "release requests unexpected permissions"},
      {"other version", "manifest.json", manifestJson("9.9"), "extension identity or version does not match"},
  };
  for (const auto& c : cases) {
    test::removeAll(stage);
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    ZipWriter zip;
    zip.file(c.manifestName, c.manifest).file("after.js", "// unpacked before the check\n");
    auto result = run(zip.bytes());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().text, c.error) << c.what;
    EXPECT_TRUE(test::exists(stage + "/after.js")) << c.what;
  }
}

}  // namespace
}  // namespace tarn
