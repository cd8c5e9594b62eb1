// The browser starts the host once per message, so the frequent answers must
// not load the libraries that only downloads, releases and archives need. The dynamic
// loader's own trace (LD_DEBUG=files) names every library it maps.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "build_config.h"
#include "process.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::frame;

struct Traced {
  std::string out;
  std::string trace;  // standard error: the loader's trace, and nothing else
};

class StartupLibraries : public ::testing::Test {
 protected:
  Traced run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{TARN_UPDATER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = test::runProcess(argv, {.input = input, .env = {{"HOME", home_.path()}, {"LD_DEBUG", "files"}}});
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out, r.err};
  }

  Traced host(const std::string& body) {
    Traced r = run({config::extensionOrigin()}, frame(body));
    r.out = test::frameBody(r.out);
    return r;
  }

  static std::string field(const std::string& json, const std::string& key) {
    std::smatch m;
    std::regex pattern("\"" + key + "\":\"([^\"]*)\"");
    return std::regex_search(json, m, pattern) ? m[1].str() : "";
  }

  test::TempDir home_;
};

TEST_F(StartupLibraries, OnlyArchivesAndDownloadsLoadThem) {
  // Installing the built-in release verifies it and reads its archive: the
  // trace shows both libraries, which also proves that it is there to be read.
  Traced setup = run({"--setup"});
  EXPECT_NE(setup.trace.find("libzip"), std::string::npos) << setup.trace;
  EXPECT_NE(setup.trace.find("libcrypto"), std::string::npos) << setup.trace;
  std::string version = field(setup.out, "version"), token = field(setup.out, "token");
  ASSERT_FALSE(version.empty()) << setup.out;

  const struct {
    const char* what;
    std::string body;
    std::string reply;
    bool comparesToken;  // with libcrypto's constant-time comparison
  } cases[] = {
      {"reload", R"({"action":"status","runningVersion":"0.0.0.1"})",
       R"({"ok":true,"version":")" + version + R"(","installedVersion":")" + version + R"(","reload":true})", false},
      {"status", R"({"action":"status","runningVersion":")" + version + R"("})",
       R"({"ok":true,"version":")" + version + R"(","installedVersion":")" + version + R"("})", false},
      {"ready", R"({"action":"ready","setupToken":")" + token + R"(","runningVersion":")" + version + R"("})",
       R"({"ok":true,"version":")" + version + R"("})", true},
  };
  for (const auto& c : cases) {
    Traced r = host(c.body);
    EXPECT_EQ(r.out, c.reply) << c.what;
    EXPECT_EQ(r.trace.find("libzip"), std::string::npos) << c.what << "\n" << r.trace;
    EXPECT_EQ(r.trace.find("libcurl"), std::string::npos) << c.what << "\n" << r.trace;
    EXPECT_EQ(r.trace.find("libcrypto") != std::string::npos, c.comparesToken) << c.what << "\n" << r.trace;
  }
}

}  // namespace
}  // namespace tarn
