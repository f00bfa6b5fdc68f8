#if defined(__linux__)
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/user_folders.h"

namespace halvo::platform {

namespace {

// $HOME, else the account's home folder; empty when neither is known.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
  return found->pw_dir;
}

}  // namespace

std::string userDataFolder() {
  // A relative or empty XDG_DATA_HOME is to be ignored, as the base-directory
  // rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home = homeFolder();
  if (home.empty()) return {};
  if (home.back() != '/') home += '/';
  return home + ".local/share";
}

}  // namespace halvo::platform
#endif
