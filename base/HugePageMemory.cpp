#include "base/HugePageMemory.h"

#include <cstdlib>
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

void* AllocateLarge(std::size_t bytes)
{
    if (bytes < 2 * HugePageSize)
        return ::operator new(bytes);
    void* memory = std::aligned_alloc(HugePageSize, (bytes + HugePageSize - 1) / HugePageSize * HugePageSize);
    if (!memory)
        throw std::bad_alloc();
    madvise(memory, bytes, MADV_HUGEPAGE); // a hint: without it the buffer works the same, only slower
    return memory;
}

void FreeLarge(void* memory, std::size_t bytes)
{
    if (bytes < 2 * HugePageSize)
        ::operator delete(memory);
    else
        std::free(memory);
}

} // namespace mapotvar
