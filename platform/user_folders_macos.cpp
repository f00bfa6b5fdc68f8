#if defined(__APPLE__)
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/user_folders.h"

namespace halvo::platform {

std::string userDataFolder() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return {};
    }
    home = found->pw_dir;
  }
  if (home.back() != '/') home += '/';
  return home + "Library/Application Support";
}

}  // namespace halvo::platform
#endif
