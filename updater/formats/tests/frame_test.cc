#include "frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "process.h"

namespace tarn {
namespace {

using test::frame;

// A pipe whose write end already holds `bytes` and is closed.
class Input {
 public:
  explicit Input(const std::string& bytes) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // Written whole before anything reads: an input larger than the pipe
    // holds (64 KiB on Linux, 16 KiB at first on macOS) fails here instead
    // of blocking the test.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write");
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Input() { close(fd_); }
  int fd() const { return fd_; }
  std::string rest() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_;
};

std::string le32(std::uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

struct ReadCase {
  std::string bytes;
  std::string error;  // empty: accepted
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }

class ReadRequest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadRequest, FailsWithTheExactText) {
  Input in(GetParam().bytes);
  auto r = readRequest(in.fd());
  EXPECT_EQ(r ? "" : r.error().text, GetParam().error);
}

// A body of exactly `size` bytes holding a valid request.
std::string bodyOfSize(size_t size) {
  std::string body = R"({"action":"status","runningVersion":"1.0"})";
  return body + std::string(size - body.size(), ' ');
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReadRequest,
    testing::Values(ReadCase{"", "EOF"}, ReadCase{"\x05", "unexpected EOF"}, ReadCase{"\x05\x00\x00", "unexpected EOF"},
                    ReadCase{le32(0), "invalid message size"}, ReadCase{le32(4097), "invalid message size"},
                    ReadCase{le32(4097) + bodyOfSize(4097), "invalid message size"},
                    ReadCase{le32(0xffffffff), "invalid message size"},
                    // big-endian 26 reads as a huge little-endian length
                    ReadCase{std::string("\0\0\0\x1a", 4) + R"({"action":"status"}       )", "invalid message size"},
                    ReadCase{le32(10), "EOF"}, ReadCase{le32(10) + "{}", "unexpected EOF"},
                    ReadCase{frame(bodyOfSize(4096)), ""}, ReadCase{frame("{"), "unexpected EOF"},
                    ReadCase{frame(" "), "EOF"}));

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadRequest,
    testing::Values(ReadCase{frame(R"({"action":"check","runningVersion":"1.2"})"), ""},
                    ReadCase{frame(R"({"Action":"install"})"
                                   "\n  "),
                             ""},
                    ReadCase{frame(R"({"action":"ready","setupToken":"t"})"), ""},
                    ReadCase{frame(R"({"action":"status"}{})"), "trailing JSON data"},
                    ReadCase{frame(R"({"action":"status"} x)"), "trailing JSON data"},
                    ReadCase{frame(R"({"action":"status","extra":1})"), "json: unknown field \"extra\""},
                    ReadCase{frame(R"({"action":1})"),
                             "json: cannot unmarshal number into request.action of type string"},
                    ReadCase{frame("[]"), "json: cannot unmarshal array into request of type object"},
                    ReadCase{frame("null"), "unsupported updater action"},
                    ReadCase{frame("{}"), "unsupported updater action"},
                    ReadCase{frame(R"({"action":"Status"})"), "unsupported updater action"},
                    ReadCase{frame(R"({"action":"status "})"), "unsupported updater action"},
                    ReadCase{frame(R"({"action":"update"})"), "unsupported updater action"},
                    ReadCase{frame(R"({"action":"status",)"), "unexpected EOF"},
                    ReadCase{frame(R"({"action":status})"), "invalid character 's' looking for beginning of value"}));

TEST(ReadRequest, DecodesFieldsAndLeavesTheNextFrameUnread) {
  std::string second = frame(R"({"action":"install"})");
  Input in(frame(R"({"ACTION":"ready","setuptoken":"tok","runningVersion":"1.2.3"})") + second);
  auto r = readRequest(in.fd());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->action, UpdaterAction::ready);
  EXPECT_EQ(r->setupToken, "tok");
  EXPECT_EQ(r->runningVersion, "1.2.3");
  EXPECT_EQ(in.rest(), second);
}

TEST(ReadRequest, ReadErrorsCarryThePlatformText) {
  auto r = readRequest(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Bad file descriptor");
}

TEST(EncodeReply, MembersInOrderAndOnlyWhenSet) {
  const std::pair<reply, std::string> cases[] = {
      {reply{.ok = true}, R"({"ok":true})"},
      {reply{}, R"({"ok":false})"},
      {reply{.ok = false, .error = "a <b> & c"}, R"({"ok":false,"error":"a \u003cb\u003e \u0026 c"})"},
      {reply{.ok = true, .version = "1.2", .installedVersion = "1.1", .reload = true},
       R"({"ok":true,"version":"1.2","installedVersion":"1.1","reload":true})"},
      {reply{.ok = true, .version = "2", .reload = false}, R"({"ok":true,"version":"2"})"},
      {reply{.ok = false, .installedVersion = "1", .error = "bad\xff\xe2\x80\xa8"},
       R"({"ok":false,"installedVersion":"1","error":"bad\ufffd\u2028"})"},
  };
  for (const auto& [r, body] : cases) EXPECT_EQ(encodeReply(r), body);
}

TEST(WriteReply, WritesOneFrame) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  reply r{.ok = true, .version = "1.0"};
  ASSERT_TRUE(writeReply(fds[1], r));
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(out, frame(R"({"ok":true,"version":"1.0"})"));
}

// A datagram socket keeps each write apart: the first read gets the first
// write alone, so a frame split over two writes would show here.
TEST(WriteReply, OneWriteForTheWholeFrame) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  ASSERT_TRUE(writeReply(fds[1], reply{.ok = true, .version = "1.0", .installedVersion = "1.0"}));
  char buf[256];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  close(fds[1]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), frame(R"({"ok":true,"version":"1.0","installedVersion":"1.0"})"));
}

TEST(WriteReply, ReturnsTheWriteError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  auto previous = signal(SIGPIPE, SIG_IGN);  // see the error instead of dying
  auto w = writeReply(fds[1], reply{.ok = true});
  signal(SIGPIPE, previous);
  close(fds[1]);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "Broken pipe");
}

}  // namespace
}  // namespace tarn
