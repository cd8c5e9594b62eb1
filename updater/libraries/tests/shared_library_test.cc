#include "shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarn {
namespace {

// A library that cannot be had is reported in the loader's own words, which
// name the library, as the platform's errors are passed on.
TEST(SharedLibraryTest, MissingLibraryGivesTheLoadersText) {
  auto missing = openLibrary("libtarn-not-there.so.9");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("libtarn-not-there.so.9"), std::string::npos) << missing.error().text;
}

TEST(SharedLibraryTest, BindsPresentSymbolsAndReportsMissingOnes) {
  auto libc = openLibrary(nullptr);  // the program and what it has loaded
  ASSERT_TRUE(libc) << libc.error().text;
  int (*getPid)() = nullptr;
  ASSERT_TRUE(bindSymbol(*libc, "getpid", getPid));
  EXPECT_EQ(getPid(), getpid());
  void (*none)() = nullptr;
  EXPECT_FALSE(bindSymbol(*libc, "tarn_no_such_function", none));
  EXPECT_NE(loaderFailure().error().text.find("tarn_no_such_function"), std::string::npos);
}

// A table loads whole or not at all, and its failure names what was missing.
TEST(SharedLibraryTest, LoadsTablesWhole) {
  struct Table {
    int (*getpid)();
    void (*missing)();
  };
  auto present = loadLibrary<Table>(nullptr, [](void* lib, Table& t) { return bindSymbol(lib, "getpid", t.getpid); });
  ASSERT_TRUE(present) << present.error().text;
  EXPECT_EQ(present->getpid(), getpid());

  auto partial = loadLibrary<Table>(nullptr, [](void* lib, Table& t) {
    return bindSymbol(lib, "getpid", t.getpid) && bindSymbol(lib, "tarn_no_such_function", t.missing);
  });
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().text.find("tarn_no_such_function"), std::string::npos) << partial.error().text;

  auto absent = loadLibrary<Table>("libtarn-not-there.so.9", [](void*, Table&) { return true; });
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().text.find("libtarn-not-there.so.9"), std::string::npos) << absent.error().text;
}

// Each system names a library its own way: the first soname that loads is
// taken, and when none does the error says what was tried and what to
// install (nullptr stands for the program itself, which always loads).
TEST(SharedLibraryTest, TriesEachSonameAndNamesThePackage) {
  constexpr const char* fallback[] = {"libtarn-not-there.so.9", nullptr};
  EXPECT_TRUE(openLibrary(LibraryNames{"libtarn", fallback, "libtarn9"}));

  constexpr const char* none[] = {"libtarn-not-there.so.9", "libtarn-not-there.so.8"};
  auto missing = openLibrary(LibraryNames{"libtarn", none, "libtarn9 or libtarn8"});
  ASSERT_FALSE(missing);
  const std::string& text = missing.error().text;
  EXPECT_TRUE(text.starts_with("libtarn cannot be opened: tried libtarn-not-there.so.9, libtarn-not-there.so.8 ("))
      << text;
  EXPECT_TRUE(text.ends_with("); install the package libtarn9 or libtarn8")) << text;
}

}  // namespace
}  // namespace tarn
