#pragma once
// A small HTTPS server on 127.0.0.1 for the download tests. Its certificate
// is made with the openssl command when the server starts and is trusted by
// the client only through the CA bundle the test passes in.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::test {

struct LoopbackResponse {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when not empty
  // Content-Length announces the whole body, but only this many bytes are
  // sent before the connection is closed (-1: all of them).
  long sendOnly = -1;
};

class LoopbackHttps {
 public:
  enum class Mode {
    serve,   // answers requests by path; unknown paths get 404
    silent,  // accepts connections and never says anything
  };

  // `folder`: where the key and certificate are written.
  LoopbackHttps(const std::string& folder, Mode mode = Mode::serve);
  ~LoopbackHttps();

  bool started() const { return started_; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // The certificate, to be given to the client as its CA bundle.
  const std::string& caBundle() const { return certPath_; }
  std::string url(const std::string& path) const;

  void route(const std::string& path, LoopbackResponse response);
  // Request paths in the order they arrived.
  std::vector<std::string> requests() const;

 private:
  void serveLoop();
  void serveOne(int fd);

  std::string certPath_;
  std::string keyPath_;
  Mode mode_;
  bool started_ = false;
  std::string failure_;
  int listenFd_ = -1;
  int port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, LoopbackResponse> routes_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

}  // namespace halvo::test
