#include "plugin/program_lock.h"

namespace halvo {

std::mutex& programMutex() {
    // Constant-initialized: usable from static initializers of any unit.
    static constinit std::mutex mutex;
    return mutex;
}

}  // namespace halvo
