// The update server as deployed: nginx running deploy/nginx/tarn-beta.conf
// on loopback. What it serves and with which headers, and tarn-release
// verify fetching a published pair from it as the updater does.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

#include "build_config.h"
#include "case_name.h"
#include "files.h"
#include "process.h"
#include "servers.h"
#include "temp_dir.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr int kPort = TARN_E2E_PORT;

struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

size_t keepHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<Answer*>(user)->headers[name] = value;
  }
  return size * count;
}

size_t keepBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Answer*>(user)->body.append(data, size * count);
  return size * count;
}

// One GET over TLS with the test CA, with `header` added when not empty.
Answer get(const std::string& path, const std::string& header = "") {
  Answer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str()), curl_slist_free_all);
  std::string url = "https://localhost:" + std::to_string(kPort) + path;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CAINFO, test::testCaFile().c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, &keepHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &keepBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(h.get());
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// The status of one request by `method` (HEAD without a body), over TLS with the test CA.
long statusOf(const std::string& method, const std::string& path) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  std::string url = "https://localhost:" + std::to_string(kPort) + path;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CAINFO, test::testCaFile().c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
  if (method == "HEAD") {
    curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(
      h.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  CURLcode rc = curl_easy_perform(h.get());
  EXPECT_EQ(rc, CURLE_OK) << method << " " << path << ": " << curl_easy_strerror(rc);
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(www() + "/downloads");
    fs::create_directories(tmp / "nginx");
    server = std::make_unique<test::Nginx>(kPort, tmp / "nginx", www());
  }

  std::string www() const { return tmp / "www"; }

  void publish(const std::string& metadata, const std::string& archive) {
    writeFile(www() + "/downloads/beta-update.json", metadata, 0644);
    writeFile(www() + "/downloads/tarn-beta-update.zip", archive, 0644);
  }

  // The built-in release of this build, and a bigger one made beside it.
  static std::string builtIn(const std::string& name) { return readFile(std::string(TARN_ASSETS_DIR) + "/" + name); }
  std::string bigger() {
    std::string source = tmp / "bigger-src";
    std::string out = tmp / "bigger";
    fs::copy(TARN_SAMPLE_EXTENSION, source, fs::copy_options::recursive);
    writeFile(source + "/padding.txt", std::string(4000, 'x'), 0644);
    auto r = test::runProcess({TARN_RELEASE_TOOL, "pack", source, out, "--signing-key", TARN_SIGNING_KEY_FILE});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  test::TempDir tmp;
  std::unique_ptr<test::Nginx> server;
};

struct ServedFile {
  const char* name;
  const char* type;
};

void PrintTo(const ServedFile& c, std::ostream* os) { *os << c.name; }

class ServedFileTest : public ReleaseServerTest, public ::testing::WithParamInterface<ServedFile> {};

TEST_P(ServedFileTest, HasItsTypeAndIsRevalidatedEveryTime) {
  publish(builtIn("beta-update.json"), builtIn("tarn-beta-update.zip"));
  std::string path = std::string("/downloads/") + GetParam().name;
  Answer first = get(path);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, builtIn(GetParam().name));
  EXPECT_EQ(first.headers["content-type"], GetParam().type);
  EXPECT_EQ(first.headers["cache-control"], "no-cache");
  EXPECT_FALSE(first.headers["etag"].empty());
  EXPECT_FALSE(first.headers["last-modified"].empty());
  EXPECT_FALSE(first.headers.contains("content-encoding"));

  // An unchanged file revalidates by either validator, still uncached.
  for (const std::string& condition :
       {"If-None-Match: " + first.headers["etag"], "If-Modified-Since: " + first.headers["last-modified"]}) {
    Answer again = get(path, condition);
    EXPECT_EQ(again.status, 304) << condition;
    EXPECT_EQ(again.headers["cache-control"], "no-cache") << condition;
    EXPECT_EQ(again.headers["etag"], first.headers["etag"]) << condition;
  }
  // A gzip-accepting client gets the signed bytes themselves.
  EXPECT_EQ(get(path, "Accept-Encoding: gzip").body, builtIn(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Files, ServedFileTest,
                         ::testing::Values(ServedFile{"beta-update.json", "application/json"},
                                           ServedFile{"tarn-beta-update.zip", "application/zip"}),
                         test::ByCaseName());

TEST_F(ReleaseServerTest, ServesNothingElse) {
  publish(builtIn("beta-update.json"), builtIn("tarn-beta-update.zip"));
  // What tarn-release leaves on its way, and what else may lie in the folders.
  writeFile(www() + "/downloads/beta-update.json.new", "{}", 0644);
  writeFile(www() + "/downloads/notes.txt", "notes", 0644);
  writeFile(www() + "/index.html", "home", 0644);
  fs::create_directories(www() + "/downloads/old");
  writeFile(www() + "/downloads/old/beta-update.json", "{}", 0644);
  for (const char* path :
       {"/downloads/", "/downloads", "/", "/index.html", "/downloads/beta-update.json.new", "/downloads/notes.txt",
        "/downloads/old/", "/downloads/old/beta-update.json", "/beta-update.json", "/downloads/BETA-UPDATE.JSON"}) {
    Answer answer = get(path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body.find("beta-update"), std::string::npos) << path << " lists the folder";
  }
}

// The README's table: GET and HEAD of the two files are answered, of any
// other address 404; every other method, at any address, 405.
TEST_F(ReleaseServerTest, AnswersAsTheReadmeTableSays) {
  publish(builtIn("beta-update.json"), builtIn("tarn-beta-update.zip"));
  writeFile(www() + "/downloads/notes.txt", "notes", 0644);
  const std::string served[] = {"/downloads/beta-update.json", "/downloads/tarn-beta-update.zip"};
  const std::string others[] = {"/", "/downloads/", "/downloads/notes.txt", "/downloads/beta-update.json.new"};
  for (const std::string method : {"GET", "HEAD"}) {
    for (const auto& path : served) EXPECT_EQ(statusOf(method, path), 200) << method << " " << path;
    for (const auto& path : others) EXPECT_EQ(statusOf(method, path), 404) << method << " " << path;
  }
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND"}) {
    for (const auto& path : served) EXPECT_EQ(statusOf(method, path), 405) << method << " " << path;
    for (const auto& path : others) EXPECT_EQ(statusOf(method, path), 405) << method << " " << path;
  }
}

// tarn-release verify against the server, as the maintainers run it right
// after publishing.
struct VerifyCase {
  const char* name;
  std::string address;
  std::string key;
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

const test::ProcessOptions kNoProxy{.env = {{"https_proxy", std::nullopt},
                                            {"HTTPS_PROXY", std::nullopt},
                                            {"all_proxy", std::nullopt},
                                            {"ALL_PROXY", std::nullopt}}};

class ServedVerifyTest : public ReleaseServerTest, public ::testing::WithParamInterface<VerifyCase> {
 protected:
  // Publishes the pair that the case names.
  void publishCase(const std::string& name) {
    if (name == "nothing published") return;
    if (name == "metadata without its archive") {
      writeFile(www() + "/downloads/beta-update.json", builtIn("beta-update.json"), 0644);
      return;
    }
    std::string other = bigger();
    if (name == "new metadata beside the old archive") {
      publish(readFile(other + "/beta-update.json"), builtIn("tarn-beta-update.zip"));
    } else if (name == "old metadata beside the new archive") {
      publish(builtIn("beta-update.json"), readFile(other + "/tarn-beta-update.zip"));
    } else {
      publish(readFile(other + "/beta-update.json"), readFile(other + "/tarn-beta-update.zip"));
    }
  }
};

TEST_P(ServedVerifyTest, FetchesAsTheUpdaterAndVerifies) {
  const VerifyCase& c = GetParam();
  publishCase(c.name);
  auto r = test::runProcess({TARN_RELEASE_TOOL_E2E, "verify", c.address, "--key", c.key}, kNoProxy);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

const std::string kServer = "https://localhost:" + std::to_string(kPort);
const std::string kKey(config::releaseKey);
// The public key of RFC 8032's first test vector: no key of ours.
const std::string kOtherKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPaoiMlrwIaaPcHURo=";

std::string refused(const std::string& text) { return "tarn-release: " + text + "\n"; }
std::string notPublished(const std::string& name) {
  return refused(name + " is not published: " + kServer + "/downloads/" + name + " answered 404");
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ServedVerifyTest,
    ::testing::Values(
        VerifyCase{"matching pair", kServer, kKey, 0, "1.0.1\n", ""},
        VerifyCase{"matching pair, address with a slash", kServer + "/", kKey, 0, "1.0.1\n", ""},
        VerifyCase{"new metadata beside the old archive", kServer, kKey, 1, "",
                   refused("download checksum did not match")},
        VerifyCase{"old metadata beside the new archive", kServer, kKey, 1, "",
                   refused("download exceeded its size limit")},
        VerifyCase{"another key", kServer, kOtherKey, 1, "", refused("release signature could not be verified")},
        VerifyCase{"nothing published", kServer, kKey, 1, "", notPublished("beta-update.json")},
        VerifyCase{"metadata without its archive", kServer, kKey, 1, "", notPublished("tarn-beta-update.zip")},
        VerifyCase{"plain http", "http://localhost:" + std::to_string(kPort), kKey, 1, "",
                   refused("http://localhost:" + std::to_string(kPort) +
                           " is not an https:// address; the updater fetches "
                           "over HTTPS only")}),
    test::ByCaseName());

// A build that does not trust the server's certificate authority: the tool
// says it was the certificate, in the network library's words.
TEST_F(ReleaseServerTest, VerifyNamesARefusedCertificate) {
  publish(builtIn("beta-update.json"), builtIn("tarn-beta-update.zip"));
  auto r = test::runProcess({TARN_RELEASE_TOOL, "verify", kServer, "--key", kKey}, kNoProxy);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("tarn-release: " + kServer +
                                "/downloads/beta-update.json: the server's certificate was refused: "))
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// What nginx does not play: a redirect, with where it points, and a status
// other than 404, from the scripted server (which takes the case from the
// address's first segments and ignores the rest).
TEST(ServedVerifyFaultTest, NamesTheRedirectAndTheStatus) {
  test::FaultServer server;
  const std::string target = "https://localhost:" + std::to_string(server.targetPort()) + "/downloads/beta-update.json";
  struct Case {
    std::string base;
    std::string err;
  };
  const std::string redirect = server.url("/redirect/302");
  const std::string status = server.url("/status/500");
  const Case cases[] = {
      {redirect, refused(redirect + "/downloads/beta-update.json redirects (302) to " + target +
                         "; the updater follows no redirect")},
      {status, refused(status + "/downloads/beta-update.json answered 500; the updater accepts only 200")},
  };
  for (const auto& c : cases) {
    auto r = test::runProcess({TARN_RELEASE_TOOL_E2E, "verify", c.base, "--key", kKey}, kNoProxy);
    EXPECT_EQ(r.status, 1) << c.base;
    EXPECT_EQ(r.out, "") << c.base;
    EXPECT_EQ(r.err, c.err) << c.base;
  }
}

}  // namespace
}  // namespace tarn
