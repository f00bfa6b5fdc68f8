// The compiled program and its runtime are one process-wide unit (one
// instance table, one output buffer, one exception cell) and must never be
// entered by two threads at once. Several plug-in instances may set up on
// the UI thread while others render on one or more audio threads, so every
// single call of an lmpr_ entry made by the shell is wrapped in this one
// process-wide mutex, held only for the duration of that call. It is the
// only lock the audio path takes; it never allocates. Calls are never nested
// (no entry calls back into the shell except the trap sink, which does not
// call the program), so a plain mutex suffices.
#pragma once

#include <mutex>

namespace halvo {

std::mutex& programMutex();

class ProgramLock {
public:
    ProgramLock() : guard_(programMutex()) {}
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

}  // namespace halvo
