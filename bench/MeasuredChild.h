// One piece of work run in a child process, measured: its peak memory is then
// its own, not what the benchmark held before it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mapotvar::bench {

struct TFigure {
    double Seconds = 0, PeakMiB = 0, Processor = 0; // wall seconds, peak memory, processor seconds (all threads)
    bool Succeeded = true;
};

inline TFigure MeasureInChild(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        work();
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss / 1024.0,
            seconds(usage.ru_utime) + seconds(usage.ru_stime), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

} // namespace mapotvar::bench
