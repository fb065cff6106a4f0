// libFuzzer entry points for the TIFF and PNG readers, fed from memory;
// FUZZ_SCAN_TIFF or FUZZ_SCAN_PNG picks which (see tests/fuzz/CMakeLists.txt).

#include <cstdint>
#include <string_view>

#include "base/HugePageMemory.h"
#include "picture/StreamDecoders.h"

using namespace mapotvar;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A few rows of a fax code can claim a gigapixel sheet legitimately; a
    // small allowance keeps each input to a fraction of a second.
    SetMemoryAllowance(std::size_t(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
#if defined(FUZZ_SCAN_TIFF)
        const TPicture picture = DecodeTiff(source);
#else
        const TPicture picture = DecodePng(source);
#endif
        (void)picture.BlackCount();
    } catch (const EMapotvarError&) {
    }
    return 0;
}
