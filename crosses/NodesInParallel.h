#pragma once

// Locating one node reads the picture and writes nothing shared, so the
// nodes of a sheet are located side by side; the result of node i depends on
// i alone, so the outcome is the same on any number of threads.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace mapotvar {

// Calls locate(i) for every i in [0, count) on up to `threads` threads (0: one
// per core), a block at a time; after each block, settled(i) runs on the
// calling thread for the block's nodes in order (progress, a stop by throwing).
template <class TLocate, class TSettled>
void LocateNodesInParallel(std::size_t count, unsigned threads, TLocate&& locate, TSettled&& settled)
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t block = 16 * static_cast<std::size_t>(threads);
    for (std::size_t first = 0; first < count; first += block) {
        const std::size_t last = std::min(count, first + block);
        const std::size_t helpers = std::min<std::size_t>(threads, last - first) - 1;
        std::vector<std::thread> workers;
        workers.reserve(helpers);
        for (std::size_t t = 1; t <= helpers; ++t)
            workers.emplace_back([&, t] {
                for (std::size_t i = first + t; i < last; i += helpers + 1)
                    locate(i);
            });
        for (std::size_t i = first; i < last; i += helpers + 1)
            locate(i);
        for (std::thread& worker : workers)
            worker.join();
        for (std::size_t i = first; i < last; ++i)
            settled(i);
    }
}

} // namespace mapotvar
