#include "app/InterruptCleanup.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mapotvar {

namespace {

std::mutex CleanupLock;
std::vector<std::string> CleanupPaths;

// A signal the process was started ignoring (nohup, a shell's "&") stays
// ignored: Linux keeps a blocked signal pending even when its action is to
// ignore it, so sigwait would take it. Decided once, at the first call.
sigset_t InterruptSignals()
{
    static const sigset_t set = [] {
        sigset_t chosen;
        sigemptyset(&chosen);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) { // SIGHUP: the terminal closed
            struct sigaction action {};
            if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                continue;
            sigaddset(&chosen, signal);
        }
        return chosen;
    }();
    return set;
}

} // namespace

void BlockInterruptSignals()
{
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void StartInterruptWatcher()
{
    static std::once_flag started;
    std::call_once(started, [] {
        BlockInterruptSignals();
        std::thread([] {
            const sigset_t set = InterruptSignals();
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            const std::lock_guard<std::mutex> hold(CleanupLock);
            for (const std::string& path : CleanupPaths)
                unlink(path.c_str());
            _exit(128 + signal);
        }).detach();
    });
}

std::unique_lock<std::mutex> HoldInterrupts() { return std::unique_lock<std::mutex>(CleanupLock); }

void AddInterruptCleanup(const std::string& path) { CleanupPaths.push_back(path); }

void RemoveInterruptCleanup(const std::string& path)
{
    CleanupPaths.erase(std::remove(CleanupPaths.begin(), CleanupPaths.end(), path), CleanupPaths.end());
}

} // namespace mapotvar
