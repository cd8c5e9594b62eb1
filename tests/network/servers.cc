#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "files.h"
#include "platform.h"

namespace tarn::test {

std::string testCaFile() { return std::string(TARN_TEST_PKI) + "/ca.pem"; }
std::string localhostCert() { return std::string(TARN_TEST_PKI) + "/localhost.pem"; }
std::string localhostKey() { return std::string(TARN_TEST_PKI) + "/localhost-key.pem"; }

Child::Child(const std::vector<std::string>& argv, bool pipeStdio) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipeStdio) {
    cloexecPipe(in);
    cloexecPipe(out);
  }
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Servers must not outlive a test that crashed or was killed.
    endWithParent();
    if (getppid() != parent) _exit(127);
    if (pipeStdio) {
      dup2(in[0], 0);
      dup2(out[1], 1);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pipeStdio) {
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
}

bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int Child::wait() {
  if (!reaped_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

void Child::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::string Child::readStdout() {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  return all;
}

Child::~Child() {
  if (in_ >= 0) close(in_);  // a server that reads its standard input ends here
  for (int i = 0; i < 50 && running(); ++i) {
    if (i == 5) kill(pid_, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (running()) kill(pid_, SIGKILL);
  wait();
  if (out_ >= 0) close(out_);
}

namespace {

std::string readLine(int fd, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

}  // namespace

FaultServer::FaultServer(const std::vector<std::string>& options) : child_(options, true) {
  std::istringstream ports(readLine(child_.stdoutFd(), 60000));
  if (!(ports >> port_ >> targetPort_)) throw std::runtime_error("fault server did not start");
}

FaultServer::FaultServer(int lifetimeSeconds)
    : FaultServer({TARN_PYTHON3, TARN_FAULT_SERVER, localhostCert(), localhostKey(), std::to_string(lifetimeSeconds)}) {
}

FaultServer::FaultServer(int port, const std::string& folder, const std::string& stalled, int lifetimeSeconds)
    : FaultServer({TARN_PYTHON3, TARN_FAULT_SERVER, localhostCert(), localhostKey(), std::to_string(lifetimeSeconds),
                   "--port", std::to_string(port), "--serve", folder, "--stall", stalled}) {}

bool FaultServer::waitForStall(double seconds) {
  return readLine(child_.stdoutFd(), static_cast<int>(seconds * 1000)).starts_with("stalled ");
}

void FaultServer::release() {
  constexpr std::string_view line = "release\n";
  if (write(child_.stdinFd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("fault server is gone");
  }
}

std::string FaultServer::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

bool waitForPort(int port, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM, 0);  // closed at once; macOS has no SOCK_CLOEXEC
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    if (up) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Nginx::Nginx(int port, const std::string& prefix, const std::string& root) : prefix_(prefix) {
  if (std::string(TARN_NGINX).empty() || access(TARN_NGINX, X_OK) != 0)
    throw std::runtime_error("nginx is not installed");
  mkdir((prefix + "/tmp").c_str(), 0700);
  // The server block is the one deployed (deploy/nginx); what is the host's
  // own goes into the site file that it includes from beside nginx.conf.
  writeFile(prefix + "/tarn-beta-site.conf", "listen 127.0.0.1:" + std::to_string(port) +
                                                 " ssl;\nserver_name localhost;\n"
                                                 "ssl_certificate " +
                                                 localhostCert() + ";\nssl_certificate_key " + localhostKey() +
                                                 ";\nroot " + root + ";\n");
  // One process, never daemonised: it stays our child, keeps our user and
  // dies with us.
  std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      "pid " +
      prefix + "/nginx.pid;\nerror_log " + prefix +
      "/error.log;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  log_format requests '$request_method $uri';\n"
      "  access_log " +
      prefix + "/access.log requests;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += "  " + std::string(temp) + "_temp_path " + prefix + "/tmp/" + temp + ";\n";
  }
  conf += "  default_type application/octet-stream;\n  include " + std::string(TARN_NGINX_SERVER) + ";\n}\n";
  writeFile(prefix + "/nginx.conf", conf);
  // A server already on the port would answer in place of ours.
  if (waitForPort(port, 0)) throw std::runtime_error("port " + std::to_string(port) + " is already in use");
  child_ = std::make_unique<Child>(std::vector<std::string>{TARN_NGINX, "-p", prefix + "/", "-e", prefix + "/error.log",
                                                            "-c", prefix + "/nginx.conf"},
                                   false);
  if (!waitForPort(port, 10) || !child_->running()) {
    std::string log = exists(prefix + "/error.log") ? readFile(prefix + "/error.log") : "";
    child_.reset();
    throw std::runtime_error("nginx did not start: " + log);
  }
}

Nginx::~Nginx() = default;

std::vector<std::string> Nginx::requests() const {
  std::vector<std::string> lines;
  std::string path = prefix_ + "/access.log";
  if (!exists(path)) return lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tarn::test
