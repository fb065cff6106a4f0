/*
 * Picks the row-sampling function family: the requested path where the processor reports support
 * for it, else the next narrower one, and scalar on builds not targeting x86-64.
 */
#include "render/pass/PassDispatch.h"

namespace mapotvar {

TPassFamily ChoosePassFamily(TPassPath requested)
{
    const TPassFamily scalar{SampleRowsScalar, "scalar"};
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    // An AVX-512 request on a processor without AVX2 also ends here, because avx512 is only true
    // when avx2 is.
    if (requested == TPassPath::Scalar || !avx2)
        return scalar;
    if (requested == TPassPath::Avx2 || !avx512)
        return {SampleRowsAvx2, "avx2"};
    return {SampleRowsAvx512, "avx512"};
#else
    (void)requested;
    return scalar;
#endif
}

} // namespace mapotvar
