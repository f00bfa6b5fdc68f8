/*
 * Runs a one-thread TLS server that gives canned HTTP replies over real loopback sockets. The
 * constructor makes a certificate, loads it and binds a port, then starts the thread last; a step
 * that fails before that leaves a failure text and no thread. The thread takes one connection at a
 * time and gives each one request and one reply. The routes and the request log are shared with
 * the test's thread under a mutex.
 */
#include "tests/banks/loopback_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace halvo::test {

LoopbackHttps::LoopbackHttps(const std::string& folder, Mode mode) : mode_(mode) {
  certPath_ = folder + "/loopback-cert.pem";
  keyPath_ = folder + "/loopback-key.pem";
  // -nodes leaves the key unencrypted, so loading it needs no passphrase. The IP entry in
  // subjectAltName is what a client checks when the URL holds an address.
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              keyPath_ + "' -out '" + certPath_ + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    failure_ = "openssl could not make a certificate";
    return;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certPath_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyPath_.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (context != nullptr) SSL_CTX_free(context);
    failure_ = "the certificate does not load";
    return;
  }
  // From here the destructor frees the context, also when listening fails below.
  context_ = context;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    failure_ = "cannot listen on 127.0.0.1";
    return;
  }
  port_ = ntohs(address.sin_port);
  started_ = true;
  thread_ = std::thread([this] { serveLoop(); });
}

LoopbackHttps::~LoopbackHttps() {
  // Join comes first because the thread uses the listening socket, the context and held_ without a
  // lock. An idle thread sees stop_ within about 50 ms; a connection being served is finished
  // first.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : held_) close(fd);
  if (listenFd_ >= 0) close(listenFd_);
  if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LoopbackHttps::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttps::route(const std::string& path, LoopbackResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<std::string> LoopbackHttps::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackHttps::serveLoop() {
  while (!stop_) {
    // The timeout brings the loop back to the stop_ test even when no client connects.
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (mode_ == Mode::silent) {
      held_.push_back(fd);  // closed when the server goes
      continue;
    }
    // A stalled client would otherwise block this thread, and with it later connections and the
    // destructor's join.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    serveOne(fd);
    close(fd);
  }
}

void LoopbackHttps::serveOne(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  std::string path;
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give "/a". Without
  // two spaces the path stays empty, and is still logged.
  size_t space = request.find(' ');
  if (space != std::string::npos) {
    size_t end = request.find(' ', space + 1);
    if (end != std::string::npos) path = request.substr(space + 1, end - space - 1);
  }
  LoopbackResponse response;
  {
    // The response is copied out under the lock, so slow sending does not hold up route() or
    // requests().
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(path);
    auto it = routes_.find(path);
    if (it != routes_.end()) {
      response = it->second;
    } else {
      response.status = 404;
      response.body = "not here";
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " X\r\nContent-Length: " +
                     std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
  if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
  head += "\r\n";
  std::string reply = head;
  if (response.sendOnly < 0) {
    reply += response.body;
  } else {
    // substr stops at the body's end, so a sendOnly beyond it sends everything; 0 sends only the
    // headers.
    reply += response.body.substr(0, static_cast<size_t>(response.sendOnly));
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    int put = SSL_write(ssl, reply.data() + sent, static_cast<int>(reply.size() - sent));
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace halvo::test
