#include "app/SheetScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/SheetEstimate.h"

namespace mapotvar {

void RunSheets(const std::vector<TSheetJob>& jobs, const TSchedule& schedule,
               const std::function<void(std::size_t index, TSheetResult& result)>& finished)
{
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0, admitNext = 0, running = 0, reserved = 0;
    std::mutex reporting;
    const auto cancelled = [&] { return schedule.Cancelled != nullptr && schedule.Cancelled->load(); };

    const auto worker = [&] {
        for (;;) {
            std::size_t index;
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (next == jobs.size() || cancelled())
                    return;
                index = next++;
            }
            const std::size_t estimate = schedule.Estimate ? schedule.Estimate(jobs[index]) : 0;
            std::size_t taken;
            {
                std::unique_lock<std::mutex> hold(lock);
                // Admitted in list order, so a large sheet is not passed over
                // for ever by small ones; one that fits nowhere runs once
                // nothing else does.
                changed.wait(hold, [&] {
                    return index == admitNext &&
                           (running == 0 || (estimate != UnknownSheetBytes && reserved <= schedule.MemoryBudget &&
                                             estimate <= schedule.MemoryBudget - reserved));
                });
                ++admitNext;
                if (cancelled()) {
                    changed.notify_all(); // the next in line gives up too
                    return;
                }
                taken = estimate == UnknownSheetBytes ? schedule.MemoryBudget + 1 : estimate;
                ++running;
                reserved += taken;
            }
            changed.notify_all(); // the next in line may fit too
            TSheetResult result = schedule.Run ? schedule.Run(jobs[index]) : RunSheet(jobs[index]);
            {
                const std::lock_guard<std::mutex> hold(lock);
                --running;
                reserved -= taken;
            }
            changed.notify_all();
            const std::lock_guard<std::mutex> hold(reporting);
            finished(index, result);
        }
    };

    const unsigned parallel = std::max(1u, std::min<unsigned>(schedule.Parallel, static_cast<unsigned>(jobs.size())));
    if (parallel == 1) {
        worker();
        return;
    }
    std::vector<std::thread> threads;
    try {
        for (unsigned k = 0; k < parallel; ++k)
            threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those there are do all the sheets.
    }
    if (threads.empty())
        worker();
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace mapotvar
