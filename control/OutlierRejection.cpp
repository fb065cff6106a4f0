#include "control/OutlierRejection.h"

#include <cstdio>

#include "control/ControlErrors.h"
#include "control/RoundTripNumber.h"

namespace mapotvar {

namespace {
std::string Fixed2(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}
} // namespace

std::string OutlierReason(double absPx, double k, double mxyPx)
{
    const double limit = k * mxyPx;
    return "odlehlý bod: |v| = " + Fixed2(absPx) + " px > " + RoundTripText(k) + " × mxy = " + Fixed2(limit) + " px";
}

TRejection RejectOutliers(TControlPointSet& set, double k, const TCropRect& crop)
{
    TRejection result{{}, AffineResiduals(set, crop)};
    for (;;) {
        const TSheetFigures& sheet = result.Final.Sheet;
        if (sheet.PointsUsed <= 3 || !sheet.MxyPx)
            return result;
        // The product in double, as the reason states it: the test and the text agree.
        if (!(sheet.MaxAbsPx > k * *sheet.MxyPx))
            return result;
        // Without the worst point the rest might lie on one line: then it stays.
        TControlPointSet without = set;
        TControlPoint& worst = without.Points[sheet.MaxIndex];
        worst.Enabled = false;
        worst.Reason = OutlierReason(sheet.MaxAbsPx, k, *sheet.MxyPx);
        TAffineResiduals refit;
        try {
            refit = AffineResiduals(without, crop);
        } catch (const EControlError&) {
            return result;
        }
        result.Rejected.push_back(sheet.MaxIndex);
        set = std::move(without);
        result.Final = std::move(refit);
    }
}

} // namespace mapotvar
