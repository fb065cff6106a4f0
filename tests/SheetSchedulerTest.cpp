/*
 * Tests RunSheets with scripted Estimate and Run callbacks instead of real sheet work. The first
 * test records, under one mutex, which sheets are running at the same moment. From that it checks
 * the memory budget, that the unknown and oversized sheets run alone, and the thread count each
 * sheet received. The second test makes Estimate and Run throw, and checks that each failure ends
 * up only in the result of its own sheet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/SheetEstimate.h"
#include "app/SheetScheduler.h"

using namespace mapotvar;

TEST(SheetScheduler, NeverMoreAtOnceThanTheMemoryHoldsAndLargeOnesAlone)
{
    // Sheets 0..9 by their estimates against a budget of 10: two of 4 fit
    // beside each other, a 7 fits beside nothing but a 3 or less, the unknown alone.
    const std::size_t estimates[] = {4, 4, 4, 7, 3, UnknownSheetBytes, 2, 2, 11, 1};
    std::vector<TSheetJob> jobs(std::size(estimates));
    for (std::size_t k = 0; k < jobs.size(); ++k)
        jobs[k].ProjectFile = std::to_string(k), jobs[k].PassThreads = 3;
    // 99 marks a sheet whose Run was never reached.
    std::vector<unsigned> threads(jobs.size(), 99);
    std::mutex lock;
    std::vector<std::size_t> running;
    bool overBudget = false, unknownBeside = false, largeBeside = false;
    std::size_t most = 0;
    TSchedule schedule;
    schedule.Parallel = 4;
    schedule.MemoryBudget = 10;
    schedule.Estimate = [&](const TSheetJob& job) { return estimates[std::stoul(job.ProjectFile)]; };
    schedule.Run = [&](const TSheetJob& job) {
        const std::size_t k = std::stoul(job.ProjectFile);
        {
            const std::lock_guard<std::mutex> hold(lock);
            running.push_back(k);
            threads[k] = job.PassThreads;
            std::size_t sum = 0;
            for (std::size_t r : running)
                sum += estimates[r] == UnknownSheetBytes ? 0 : estimates[r];
            // Only checked when more than one sheet is running, since sheet 8 alone is already
            // over 10.
            overBudget |= running.size() > 1 && sum > 10;
            unknownBeside |= running.size() > 1 && std::count(running.begin(), running.end(), std::size_t(5)) > 0;
            largeBeside |= running.size() > 1 && std::count(running.begin(), running.end(), std::size_t(8)) > 0;
            most = std::max(most, running.size());
        }
        // The lock is released during this pause. Keeping each run alive for a while makes real
        // overlaps happen, which the check of at least 2 at once relies on.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::lock_guard<std::mutex> hold(lock);
        running.erase(std::find(running.begin(), running.end(), k));
        TSheetResult result;
        result.Succeeded = true;
        return result;
    };
    std::vector<int> finished(jobs.size(), 0);
    // The callback gets the sheet's index. Counting the calls shows each sheet is reported exactly
    // once.
    RunSheets(jobs, schedule, [&](std::size_t k, TSheetResult&) { ++finished[k]; });
    EXPECT_EQ(finished, std::vector<int>(jobs.size(), 1));
    EXPECT_FALSE(overBudget);
    EXPECT_FALSE(unknownBeside);
    EXPECT_FALSE(largeBeside);
    EXPECT_GE(most, 2u); // the small ones did run side by side
    // Never more than Parallel, which is 4.
    EXPECT_LE(most, 4u);
    // A sheet that runs alone has every core for its pass.
    EXPECT_EQ(threads, (std::vector<unsigned>{3, 3, 3, 3, 3, 0, 3, 3, 0, 3}));
}

TEST(SheetScheduler, WhatASheetThrowsFailsThatSheetAlone)
{
    std::vector<TSheetJob> jobs(4);
    for (std::size_t k = 0; k < jobs.size(); ++k)
        jobs[k].ProjectFile = std::to_string(k);
    TSchedule schedule;
    schedule.Parallel = 2;
    schedule.MemoryBudget = 10;
    // Sheet 1's estimate throws, yet the test expects that sheet to succeed.
    schedule.Estimate = [](const TSheetJob& job) -> std::size_t {
        if (job.ProjectFile == "1")
            throw std::bad_alloc();
        return 1;
    };
    // Sheet 2 throws bad_alloc and sheet 3 throws an int. Each is expected to fail with its own
    // message line.
    schedule.Run = [](const TSheetJob& job) {
        if (job.ProjectFile == "2")
            throw std::bad_alloc();
        if (job.ProjectFile == "3")
            throw 3;
        TSheetResult result;
        result.Succeeded = true;
        return result;
    };
    std::vector<std::string> lines(jobs.size());
    std::vector<bool> succeeded(jobs.size());
    RunSheets(jobs, schedule, [&](std::size_t k, TSheetResult& result) {
        lines[k] = result.Line;
        succeeded[k] = result.Succeeded;
    });
    EXPECT_EQ(succeeded, (std::vector<bool>{true, true, false, false})); // an estimate that fails only makes its sheet run alone
    EXPECT_EQ(lines[2], "nedostatek paměti");
    EXPECT_EQ(lines[3], "neočekávaná chyba");
}
