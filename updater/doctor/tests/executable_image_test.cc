#include "executable_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor.h"
#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::readFile;
using test::writeFile;

class ExecutableImage : public ::testing::Test {
 protected:
  Result<bool> whole(const std::string& bytes) {
    writeFile(path_, bytes, 0700);
    Descriptor fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0);
    return wholeExecutable(fd.get());
  }
  // Expects `bytes` whole, and any copy of it cut short not.
  void expectWholeUntilCut(const std::string& bytes, const std::string& what) {
    auto full = whole(bytes);
    ASSERT_TRUE(full) << what << ": " << full.error().text;
    EXPECT_TRUE(*full) << what;
    std::vector<size_t> cuts = {0, 3, bytes.size() - 1};
    for (size_t i = 1; i < 16; ++i) cuts.push_back(bytes.size() * i / 16);
    for (size_t cut : cuts) {
      auto shorter = whole(bytes.substr(0, cut));
      ASSERT_TRUE(shorter) << what << " cut at " << cut;
      EXPECT_FALSE(*shorter) << what << " cut at " << cut << " of " << bytes.size();
    }
    // Bytes after the end are no damage.
    EXPECT_TRUE(whole(bytes + "appended").value_or(false)) << what;
  }

  test::TempDir dir_;
  std::string path_ = dir_ / "program";
};

// This build's own format: a program of it (this test is one), cut short
// anywhere, from its headers to the last byte of its section table.
TEST_F(ExecutableImage, ThisBuildsProgramIsWholeUntilCutShort) {
  expectWholeUntilCut(readFile(TARN_TEST_BINARY), "this program");
}

void put(std::string& bytes, size_t at, uint64_t value, size_t width, bool bigEndian = false) {
  if (bytes.size() < at + width) bytes.resize(at + width);
  for (size_t i = 0; i < width; ++i) {
    bytes[bigEndian ? at + width - 1 - i : at + i] = static_cast<char>(value >> (8 * i) & 0xff);
  }
}

// A 64-bit Mach-O executable as the linker lays one out: its header, a
// segment from the file's start, and the code signature at the very end.
std::string machO() {
  constexpr size_t kSegmentEnd = 4096, kSignatureSize = 512;
  std::string bytes;
  put(bytes, 0, 0xfeedfacf, 4);         // MH_MAGIC_64
  put(bytes, 4, 0x0100000c, 4);         // CPU_TYPE_ARM64
  put(bytes, 12, 2, 4);                 // MH_EXECUTE
  put(bytes, 16, 2, 4);                 // two load commands
  put(bytes, 20, 72 + 16, 4);           // of this many bytes
  put(bytes, 32, 0x19, 4);              // LC_SEGMENT_64
  put(bytes, 36, 72, 4);                // its size
  put(bytes, 32 + 40, 0, 8);            // fileoff
  put(bytes, 32 + 48, kSegmentEnd, 8);  // filesize
  put(bytes, 104, 0x1d, 4);             // LC_CODE_SIGNATURE
  put(bytes, 108, 16, 4);               // its size
  put(bytes, 112, kSegmentEnd, 4);      // dataoff
  put(bytes, 116, kSignatureSize, 4);   // datasize
  bytes.resize(kSegmentEnd + kSignatureSize, '\x01');
  return bytes;
}

// A universal file of two slices, each aligned as lipo aligns them; `wide`
// for the 64-bit table.
std::string universal(bool wide) {
  const std::string slice = machO();
  const size_t entry = wide ? 32 : 20, width = wide ? 8 : 4, align = 1 << 14;
  std::string bytes;
  put(bytes, 0, wide ? 0xcafebabf : 0xcafebabe, 4, true);
  put(bytes, 4, 2, 4, true);
  for (size_t i = 0; i < 2; ++i) {
    const size_t at = 8 + i * entry, offset = (i + 1) * align;
    put(bytes, at + 8, offset, width, true);
    put(bytes, at + 8 + width, slice.size(), width, true);
    bytes.resize(offset);
    bytes += slice;
  }
  return bytes;
}

// macOS's formats, which only a Mac builds programs in: laid out here by
// hand.
TEST_F(ExecutableImage, MacProgramsAreWholeUntilCutShort) {
  expectWholeUntilCut(machO(), "thin");
  expectWholeUntilCut(universal(false), "universal");
  expectWholeUntilCut(universal(true), "universal, 64-bit table");
}

TEST_F(ExecutableImage, OtherFilesAreNotPrograms) {
  std::string library = readFile(TARN_TEST_BINARY);
  put(library, 16, 1, 2);  // ET_REL: an object file
  std::string bundle = machO();
  put(bundle, 12, 8, 4);  // MH_BUNDLE
  std::string past = machO();
  put(past, 32 + 48, 1u << 20, 8);  // a segment that claims more than the file has
  for (const std::string& bytes : {std::string(), std::string("#!/bin/sh\n"), library, bundle, past}) {
    auto found = whole(bytes);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found) << bytes.substr(0, 16);
  }
}

}  // namespace
}  // namespace tarn
