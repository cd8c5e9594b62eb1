// The real 90-second limit of the release client, once, against a server
// that stalls in the middle of the body.

#include <gtest/gtest.h>

#include <chrono>

#include "download.h"
#include "servers.h"

namespace tarn {
namespace {

TEST(SlowDownloadTest, StalledBodyEndsAtTheNinetySecondLimit) {
  test::FaultServer server(300);
  HttpClient client = releaseClient();
  client.extraCaFile = test::testCaFile();
  auto start = std::chrono::steady_clock::now();
  auto body = download(client, server.url("/stall-body/150"), 1000);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(body.has_value());
  EXPECT_NE(body.error().text.find("timed out"), std::string::npos) << body.error().text;
  // The limit covers the whole exchange: neither the server's 150 s nor a
  // fresh limit for the body.
  EXPECT_GE(took, std::chrono::seconds(89));
  EXPECT_LT(took, std::chrono::seconds(120));
}

}  // namespace
}  // namespace tarn
