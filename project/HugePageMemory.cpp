#include "project/HugePageMemory.h"

#include <cstdlib>
#include <sys/mman.h>

namespace mapotvar {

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
