// libFuzzer entry points for the control point readers: the file beside a
// project (FUZZ_CONTROL_SIDECAR) and QGIS's .points (FUZZ_CONTROL_POINTS).
// Whatever reads must write and read back to the same points.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/Errors.h"
#include "control/ControlSidecar.h"
#include "control/QgisPoints.h"

using namespace mapotvar;

namespace {
bool SamePoints(const std::vector<TControlPoint>& a, const std::vector<TControlPoint>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Name != b[i].Name || !(a[i].Grid == b[i].Grid) || a[i].Enabled != b[i].Enabled)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
#if defined(FUZZ_CONTROL_SIDECAR)
        const TControlSidecar sidecar = ReadSidecarBytes(bytes);
        TControlPointSet set = ControlPointSetFromProject({});
        ApplySidecar(sidecar, set);
        const TControlSidecar back = ReadSidecarBytes(WriteSidecarBytes(sidecar.Settings, set));
        if (!(back.Settings == sidecar.Settings) || !SamePoints(back.Points, sidecar.Points))
            std::abort();
#else
        TControlPointSet set;
        set.Points = ReadQgisPointsBytes(bytes);
        if (!SamePoints(ReadQgisPointsBytes(WriteQgisPointsBytes(set)), set.Points))
            std::abort();
#endif
    } catch (const EMapotvarError&) {
    }
    return 0;
}
