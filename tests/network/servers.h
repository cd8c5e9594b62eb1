#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// Real HTTPS servers on loopback for the network tests. Each ends with its
// owner, and by itself if the test process dies first.
namespace tarn::test {

// The throwaway CA that the test builds trust, and the localhost certificate.
std::string testCaFile();
std::string localhostCert();
std::string localhostKey();

// A child that gets SIGKILL when this process ends, whatever the way.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool pipeStdio);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int stdinFd() const { return in_; }
  void closeStdin();
  int stdoutFd() const { return out_; }
  pid_t pid() const { return pid_; }
  bool running();            // not yet exited
  int wait();                // exit status, -1 when killed by a signal
  std::string readStdout();  // everything until the child closes it

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// fault_server.py: paths such as /status/404 or /stall-body/5 (see the script).
class FaultServer {
 public:
  explicit FaultServer(int lifetimeSeconds = 120);
  // On `port`, serving the files of `folder` under /downloads/; the body of
  // `stalled` stops halfway until release().
  FaultServer(int port, const std::string& folder, const std::string& stalled, int lifetimeSeconds = 120);
  std::string url(const std::string& path) const;
  int targetPort() const { return targetPort_; }
  // True once a client is held in the stalled body; false when the server
  // says nothing for `seconds`.
  bool waitForStall(double seconds);
  void release();

 private:
  explicit FaultServer(const std::vector<std::string>& options);

  Child child_;
  int port_ = 0;
  int targetPort_ = 0;
};

// nginx from a temporary prefix, running the update server's configuration
// (deploy/nginx/tarn-beta.conf) on 127.0.0.1:`port` with the test
// certificate; `root` holds downloads/.
class Nginx {
 public:
  Nginx(int port, const std::string& prefix, const std::string& root);
  ~Nginx();
  // The request lines seen so far, e.g. "GET /downloads/beta-update.json".
  std::vector<std::string> requests() const;

 private:
  std::string prefix_;
  std::unique_ptr<Child> child_;
};

// True once 127.0.0.1:port accepts a connection, polled for `seconds`.
bool waitForPort(int port, double seconds);

}  // namespace tarn::test
