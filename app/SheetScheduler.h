#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "app/SheetRun.h"

namespace mapotvar {

// How several sheets share the machine.
struct TSchedule {
    unsigned Parallel = 1;       // sheets at once, at most
    std::size_t MemoryBudget = 0; // what the sheets running at once may take together, by their estimates
    // A sheet's estimated peak (UnknownSheetBytes: it runs alone).
    std::function<std::size_t(const TSheetJob&)> Estimate;
    // Once set, no further sheet starts (those running finish); nullptr: never.
    const std::atomic<bool>* Cancelled = nullptr;
    // What runs a sheet; empty: RunSheet (the tests watch the scheduling with their own).
    std::function<TSheetResult(const TSheetJob&)> Run;
};

// Runs every job, starting them in order, at most Parallel at once and never
// more than the budget holds (a sheet larger than the whole budget runs
// alone). finished(index, result) is called once per job as it ends, one call
// at a time, from the thread that ran it.
void RunSheets(const std::vector<TSheetJob>& jobs, const TSchedule& schedule,
               const std::function<void(std::size_t index, TSheetResult& result)>& finished);

} // namespace mapotvar
