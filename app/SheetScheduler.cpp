#include "app/SheetScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "app/SheetEstimate.h"

namespace mapotvar {

namespace {

// Nothing a sheet throws may leave its thread (that would end the process and
// every other sheet): an estimate that fails makes the sheet run alone, a run
// that fails fails its sheet.
std::size_t SafeEstimate(const TSchedule& schedule, const TSheetJob& job)
{
    try {
        return schedule.Estimate ? schedule.Estimate(job) : 0;
    } catch (...) {
        return UnknownSheetBytes;
    }
}

TSheetResult SafeRun(const TSchedule& schedule, const TSheetJob& job)
{
    try {
        return schedule.Run ? schedule.Run(job) : RunSheet(job);
    } catch (const std::bad_alloc&) {
        TSheetResult result;
        result.Line = "nedostatek paměti";
        return result;
    } catch (const std::exception& error) {
        TSheetResult result;
        result.Line = std::string("neočekávaná chyba: ") + error.what();
        return result;
    } catch (...) {
        TSheetResult result;
        result.Line = "neočekávaná chyba";
        return result;
    }
}

} // namespace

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
            const std::size_t estimate = SafeEstimate(schedule, jobs[index]);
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
            TSheetResult result;
            if (taken > schedule.MemoryBudget && jobs[index].PassThreads != 0) {
                // Nothing runs beside it: its pass takes every core.
                TSheetJob alone = jobs[index];
                alone.PassThreads = 0;
                alone.SoleSheet = true;
                result = SafeRun(schedule, alone);
            } else {
                result = SafeRun(schedule, jobs[index]);
            }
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
