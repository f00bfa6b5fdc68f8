#pragma once
// Where per-user data lives on this platform.

#include <string>

namespace halvo::platform {

// UI thread. The user's folder for application data: on Linux
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; on macOS
// ~/Library/Application Support. Empty when no home folder can be found.
// Nothing is created here.
std::string userDataFolder();

}  // namespace halvo::platform
