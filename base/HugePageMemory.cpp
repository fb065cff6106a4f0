#include "base/HugePageMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace mapotvar {

namespace {
std::size_t AllowanceOverride = 0;
}

void SetMemoryAllowance(std::size_t bytes) { AllowanceOverride = bytes; }

std::size_t MemoryAllowance()
{
    if (AllowanceOverride != 0)
        return AllowanceOverride;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::size_t(1) << 33;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4 * 3;
}

std::size_t AvailableMemory()
{
    const std::size_t allowance = MemoryAllowance();
    if (AllowanceOverride != 0)
        return allowance;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kib = 0;
    while (meminfo >> key >> kib)
        if (key == "MemAvailable:")
            return std::min(allowance, kib * 1024);
        else
            meminfo.ignore(1 << 10, '\n');
    return allowance;
}

namespace {

std::size_t WholeHugePages(std::size_t bytes) { return (bytes + HugePageSize - 1) / HugePageSize * HugePageSize; }

} // namespace

void* AllocateLarge(std::size_t bytes)
{
    if (bytes < 2 * HugePageSize)
        return ::operator new(bytes);
    // Mapped directly, one huge page more than needed, so that the buffer can
    // start on a huge-page boundary: malloc's own mapping of a large block is
    // not aligned so, and on a virtual machine each 4 KiB page fault costs
    // about ten microseconds (30 ms for a 100-megapixel bitmap).
    const std::size_t size = WholeHugePages(bytes);
    if (size < bytes || size > SIZE_MAX - HugePageSize)
        throw std::bad_alloc();
    void* mapped = mmap(nullptr, size + HugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (first + HugePageSize - 1) / HugePageSize * HugePageSize;
    if (start > first)
        munmap(mapped, start - first);
    const std::uintptr_t end = first + size + HugePageSize;
    if (end > start + size)
        munmap(reinterpret_cast<void*>(start + size), end - (start + size));
    madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE); // a hint: without it the buffer works the same, only slower
    return reinterpret_cast<void*>(start);
}

void FreeLarge(void* memory, std::size_t bytes)
{
    if (bytes < 2 * HugePageSize)
        ::operator delete(memory);
    else
        munmap(memory, WholeHugePages(bytes));
}

} // namespace mapotvar
