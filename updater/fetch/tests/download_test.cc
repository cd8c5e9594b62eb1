// download() against a real TLS server on loopback that misbehaves on
// request (tests/network/fault_server.py), with short time limits.

#include "download.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "build_config.h"
#include "case_name.h"
#include "servers.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnreachable = "could not reach the Tarn update server";
constexpr const char* kUnavailable = "Tarn update is temporarily unavailable";
constexpr const char* kTooLarge = "download exceeded its size limit";

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<test::FaultServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  static HttpClient client(std::chrono::milliseconds timeout = 10s) {
    return {.timeout = timeout, .extraCaFile = test::testCaFile()};
  }
  static Result<std::string> get(const std::string& path, std::int64_t limit = 1000) {
    return download(client(), server->url(path), limit);
  }
  static int targetHits() {
    auto hits = get("/target-hits");
    return hits ? std::stoi(*hits) : -1;
  }

  static inline std::unique_ptr<test::FaultServer> server;
};

struct StatusCase {
  const char* path;
  const char* error;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.path; }

class DownloadStatusTest : public DownloadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DownloadStatusTest, RefusesAnswersOtherThan200) {
  auto body = get(GetParam().path);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadStatusTest,
    ::testing::Values(StatusCase{"/status/204", kUnavailable}, StatusCase{"/status/304", kUnavailable},
                      StatusCase{"/status/404", kUnavailable}, StatusCase{"/status/500", kUnavailable},
                      StatusCase{"/redirect-bare/302", kUnavailable}, StatusCase{"/redirect-bare/308", kUnavailable},
                      StatusCase{"/redirect/301", kUnreachable}, StatusCase{"/redirect/302", kUnreachable},
                      StatusCase{"/redirect/303", kUnreachable}, StatusCase{"/redirect/307", kUnreachable},
                      StatusCase{"/redirect/308", kUnreachable}),
    [](const auto& info) { return test::caseName(info.param.path + 1); });

TEST_F(DownloadTest, RedirectTargetIsNeverContacted) {
  for (const char* path : {"/redirect/301", "/redirect/302", "/redirect/303", "/redirect/307", "/redirect/308"}) {
    EXPECT_FALSE(get(path).has_value()) << path;
  }
  EXPECT_EQ(targetHits(), 0);
}

TEST_F(DownloadTest, BodyUpToTheLimitIsReturnedWhole) {
  struct Case {
    std::int64_t size, limit;
  };
  // Large cases arrive in many pieces, so the limit is checked across them.
  for (auto [size, limit] :
       {Case{0, 16384}, Case{1, 1}, Case{16384, 16384}, Case{3000000, 3000000}, Case{5, 3000000}}) {
    auto body = get("/body/" + std::to_string(size), limit);
    ASSERT_TRUE(body.has_value()) << size << ": " << body.error().text;
    EXPECT_EQ(body->size(), static_cast<size_t>(size));
  }
}

TEST_F(DownloadTest, BodyOverTheLimitIsRefused) {
  struct Case {
    std::int64_t size, limit;
  };
  for (auto [size, limit] : {Case{1, 0}, Case{16385, 16384}, Case{3000001, 3000000}, Case{3000000, 10}}) {
    auto body = get("/body/" + std::to_string(size), limit);
    ASSERT_FALSE(body.has_value()) << size;
    EXPECT_EQ(body.error().text, kTooLarge) << size;
  }
}

// The library's own text, on one line, and none of ours.
void expectLibraryError(const Result<std::string>& body, const std::string& needle) {
  ASSERT_FALSE(body.has_value());
  const std::string& text = body.error().text;
  EXPECT_NE(text.find(needle), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  for (const char* ours : {kUnreachable, kUnavailable, kTooLarge}) EXPECT_NE(text, ours);
}

TEST_F(DownloadTest, BodyThatBreaksOffGivesTheLibraryError) {
  expectLibraryError(get("/truncated/1000"), "500 bytes remaining");
}

TEST_F(DownloadTest, StallInsideTheBodyRunsIntoTheTimeLimit) {
  expectLibraryError(download(client(1s), server->url("/stall-body/30"), 1000), "timed out");
}

TEST_F(DownloadTest, StallBeforeTheHeadCannotReachTheServer) {
  auto body = download(client(1s), server->url("/stall-head/30"), 1000);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().text, kUnreachable);
}

int closedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

TEST_F(DownloadTest, FailedRequestsCannotReachTheServer) {
  std::string path = "/body/10";
  struct Case {
    const char* name;
    HttpClient client;
    std::string url;
  };
  // Named first: g++ 12 at -O3 takes the designated forms inside the array for
  // uninitialized strings.
  const HttpClient systemTrustOnly{.timeout = 10s};
  const HttpClient missingTrustFile{.timeout = 10s, .extraCaFile = "/nonexistent/ca.pem"};
  const Case cases[] = {
      {"certificate not trusted by the system store", systemTrustOnly, server->url(path)},
      {"extra trust file missing", missingTrustFile, server->url(path)},
      {"nothing listening", client(), "https://localhost:" + std::to_string(closedPort()) + path},
      {"plain http", client(), "http" + server->url(path).substr(5)},
  };
  for (const auto& c : cases) {
    auto body = download(c.client, c.url, 1000);
    ASSERT_FALSE(body.has_value()) << c.name;
    EXPECT_EQ(body.error().text, kUnreachable) << c.name;
  }
}

// The cause behind each text, for the release tool; the text stays download's.
TEST_F(DownloadTest, ExplainedFailureKeepsTheCause) {
  struct Case {
    const char* path;
    HttpClient client;
    DownloadFault fault;
    long status;
    bool location;
  };
  const HttpClient systemTrustOnly{.timeout = 10s};
  const Case cases[] = {
      {"/redirect/302", client(), DownloadFault::redirect, 302, true},
      {"/redirect-bare/302", client(), DownloadFault::status, 302, false},
      {"/status/404", client(), DownloadFault::status, 404, false},
      {"/status/500", client(), DownloadFault::status, 500, false},
      {"/body/2000", client(), DownloadFault::tooLarge, 200, false},
      {"/truncated/1000", client(), DownloadFault::broken, 200, false},
      {"/body/10", systemTrustOnly, DownloadFault::certificate, 0, false},
  };
  for (const auto& c : cases) {
    auto explained = downloadExplained(c.client, server->url(c.path), 1000);
    ASSERT_FALSE(explained.has_value()) << c.path;
    const DownloadFailure& failure = explained.error();
    EXPECT_EQ(failure.fault, c.fault) << c.path;
    EXPECT_EQ(failure.status, c.status) << c.path;
    EXPECT_EQ(
        failure.location,
        c.location ? "https://localhost:" + std::to_string(server->targetPort()) + "/downloads/beta-update.json" : "")
        << c.path;
    EXPECT_EQ(failure.error.text, download(c.client, server->url(c.path), 1000).error().text) << c.path;
  }
}

TEST(ReleaseClientTest, NinetySecondsAndTheBuildsTrust) {
  HttpClient c = releaseClient();
  EXPECT_EQ(c.timeout, 90s);
  EXPECT_EQ(c.extraCaFile, std::string(config::testCaFile));
}

}  // namespace
}  // namespace tarn
