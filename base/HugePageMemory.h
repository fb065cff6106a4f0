#pragma once

#include <cstddef>
#include <new>

namespace mapotvar {

// Large buffers on transparent huge pages where the system offers them: a
// 100-megapixel picture or bitmap then costs a few dozen page faults instead
// of tens of thousands (each one slow on a virtual machine).
constexpr std::size_t HugePageSize = std::size_t(2) << 20;

// What one piece of work may take: three quarters of the machine's memory, so
// that a huge request fails at once instead of swapping the machine to a halt.
std::size_t MemoryAllowance();
// A fixed allowance instead of the machine's (0: the machine's again), so that
// tests of the refusals do not depend on the machine they run on.
void SetMemoryAllowance(std::size_t bytes);
// What may be taken now: the allowance, or less when the machine has less
// available (MemAvailable) at this moment; with a fixed allowance, that alone.
std::size_t AvailableMemory();

// Buffers below two huge pages come from operator new as usual. Throws std::bad_alloc.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* memory, std::size_t bytes);

template <typename T> struct THugePageAllocator {
    using value_type = T;

    THugePageAllocator() = default;
    template <typename U> THugePageAllocator(const THugePageAllocator<U>&) {}

    T* allocate(std::size_t count) { return static_cast<T*>(AllocateLarge(count * sizeof(T))); }
    void deallocate(T* memory, std::size_t count) { FreeLarge(memory, count * sizeof(T)); }
    friend bool operator==(const THugePageAllocator&, const THugePageAllocator&) { return true; }
};

} // namespace mapotvar
