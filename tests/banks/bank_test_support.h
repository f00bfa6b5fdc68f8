#pragma once
// Scratch folders and tree listings for the bank tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "banks/bank_files.h"

namespace halvo::test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvane-banks.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Every item below `root`, relative, folders with a trailing "/" and links
// with " -> target".
inline std::set<std::string> listTree(const std::string& root) {
  std::set<std::string> items;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = fs::relative(it->path(), root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      name += " -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      name += "/";
    }
    items.insert(name);
  }
  return items;
}

inline void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string sha256Of(const std::string& bytes) {
  return sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Downloads in these tests go to 127.0.0.1 only, never through a proxy.
inline void dropProxySettings() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
}

}  // namespace halvo::test
