#pragma once

#include <mutex>
#include <string>

namespace mapotvar {

// Ctrl-C, SIGTERM and SIGHUP during a batch run: the temporary files being written
// are removed and the process ends with status 128 + the signal's number.
// The signals are blocked in every thread and taken by one watcher thread
// with sigwait, so the cleanup runs as ordinary code under a lock: it never
// sees a list half changed, and never runs while outputs are being renamed.

// Blocks the three signals in the calling thread; call it in main before any
// other thread starts, so that every thread inherits the block.
void BlockInterruptSignals();

// A reader that goes away (a pipe into "head", a closed terminal) must not
// kill the process mid-write: SIGPIPE is ignored and a write to standard
// output fails with EPIPE instead, which the caller treats as a failure.
void IgnoreBrokenPipes();

// Starts the watcher thread (once).
void StartInterruptWatcher();

// While held, an interrupt waits: a temporary made and registered under it
// is never left behind, and files renamed under it are all renamed.
std::unique_lock<std::mutex> HoldInterrupts();

// The registered temporaries are removed on an interrupt. Both are called
// with HoldInterrupts() held.
void AddInterruptCleanup(const std::string& path);
void RemoveInterruptCleanup(const std::string& path);

} // namespace mapotvar
