#include "banks/bank_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sha256.h"

namespace halvo {

std::string joinPath(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  if (relative.front() == '/') return relative;
  if (folder.empty()) return relative;
  if (folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

bool pathIsContained(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\\') != std::string::npos) return false;
  size_t begin = 0;
  while (begin <= relative.size()) {
    size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(begin, end - begin, "..") == 0 && end - begin == 2) return false;
    begin = end + 1;
  }
  return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  // Non-blocking, so a named pipe in a pack cannot hold the UI thread; the
  // regular-file check then refuses it together with folders and devices.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > out.max_size()) {
    ::close(fd);
    return false;
  }
  std::vector<uint8_t> bytes;
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done < bytes.size()) {
    out.clear();
    return false;
  }
  out.swap(bytes);
  return true;
}

bool regularFileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::string sha256Hex(const uint8_t* data, size_t length) {
  uint8_t digest[32];
  // An empty text matches no declared digest or pin, so a failed hash can
  // only refuse a pack, never admit one.
  if (!platformSha256(data, length, digest)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace halvo
