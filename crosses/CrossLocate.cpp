#include "crosses/CrossLocate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace mapotvar {

namespace {

constexpr double Pi = std::numbers::pi;
// Arms turned further than this from the predicted directions are not the grid's.
constexpr double MaxAngleDeg = 6;
// A half-arm shorter than this many pixels beyond the centre disc is not counted.
constexpr double MinArmPx = 6;
// Candidates kept from each profile and fitted in full.
constexpr int PeaksKept = 6;
constexpr int FittedCandidates = 8;
// A grid's cross is drawn with a fine pen, a few tenths of a millimetre with
// the ink's spread: a stroke wider than this share of the arms' reach (0.6 mm
// of 5 mm) is a frame's thick line or a filled shape.
constexpr double MaxWidthShare = 0.12;
// A frame's tick shorter than this share of the reach may be thinner than the frame.
constexpr double ShortTickOfReach = 0.8;
constexpr const char* TooWideReason = "tah je příliš široký";
// Below this score a crossing is refused: a stroke pair this poor is text or hatching.
constexpr double MinScore = 0.35;

double Dot(TRealPoint a, TRealPoint b) { return a.X * b.X + a.Y * b.Y; }
TRealPoint Plus(TRealPoint a, TRealPoint b) { return {a.X + b.X, a.Y + b.Y}; }
TRealPoint Times(double k, TRealPoint a) { return {k * a.X, k * a.Y}; }
TRealPoint Normal(TRealPoint a) { return {-a.Y, a.X}; }
TRealPoint Unit(TRealPoint a)
{
    const double length = std::hypot(a.X, a.Y);
    return length > 0 ? TRealPoint{a.X / length, a.Y / length} : TRealPoint{};
}
double AngleBetweenLinesDeg(TRealPoint a, TRealPoint b)
{
    const double cross = std::fabs(a.X * b.Y - a.Y * b.X);
    return std::atan2(cross, std::fabs(Dot(a, b))) * 180 / Pi;
}

// The point p with (p - origin) . n1 = a and (p - origin) . n2 = b.
bool SolveAcross(TRealPoint origin, TRealPoint n1, double a, TRealPoint n2, double b, TRealPoint& p)
{
    const double det = n1.X * n2.Y - n1.Y * n2.X;
    if (std::fabs(det) < 1e-9)
        return false;
    p = {origin.X + (a * n2.Y - b * n1.Y) / det, origin.Y + (n1.X * b - n2.X * a) / det};
    return true;
}

// Where two lines (point, direction) meet.
bool Intersect(const TArmFit& u, const TArmFit& v, TRealPoint& p)
{
    const TRealPoint nu = Normal(u.Direction), nv = Normal(v.Direction);
    return SolveAcross({0, 0}, nu, Dot(u.Point, nu), nv, Dot(v.Point, nv), p);
}

// Reach of a half-arm: the last occupied step that no gap longer than maxGap
// separates from the centre disc; occupied counts the steps with black up to it.
double HalfExtent(const std::vector<std::uint8_t>& hit, int first, int maxGap, int& occupied)
{
    int last = -1, gap = 0;
    occupied = 0;
    for (int s = first; s < static_cast<int>(hit.size()); ++s) {
        if (hit[static_cast<std::size_t>(s)]) {
            last = s;
            gap = 0;
            ++occupied;
        } else if (++gap > maxGap) {
            break;
        }
    }
    return last;
}

struct TEvaluation {
    TCrossLocation Location;
    bool Refused = false;
};

// Reads the arms around centre along the unit directions u and v and fits them.
// The pixels within halfLength along the direction and halfWidth across it
// from the centre lie in this rectangle (clipped to within).
TPixelRect BandRect(TRealPoint centre, TRealPoint direction, double halfLength, double halfWidth, const TPixelRect& within)
{
    const double lengthSquared = Dot(direction, direction);
    if (!(lengthSquared > 0))
        return within;
    const double hx = (halfLength * std::fabs(direction.X) + halfWidth * std::fabs(direction.Y)) / lengthSquared + 1;
    const double hy = (halfLength * std::fabs(direction.Y) + halfWidth * std::fabs(direction.X)) / lengthSquared + 1;
    const auto clip = [](double value, std::int64_t low, std::int64_t high) {
        return value <= double(low) ? low : value >= double(high) ? high : static_cast<std::int64_t>(value);
    };
    return {clip(std::floor(centre.X - hx), within.X0, within.X1), clip(std::floor(centre.Y - hy), within.Y0, within.Y1),
            clip(std::ceil(centre.X + hx) + 1, within.X0, within.X1), clip(std::ceil(centre.Y + hy) + 1, within.Y0, within.Y1)};
}

TEvaluation Evaluate(const TBlackView& picture, TRealPoint centre, TRealPoint u, TRealPoint v, double reach, double bandHalf,
                     double disc)
{
    TEvaluation result;
    const int bins = static_cast<int>(std::ceil(reach)) + 1;
    std::array<std::array<std::vector<std::uint8_t>, 2>, 2> hit;
    for (auto& family : hit)
        for (auto& half : family)
            half.assign(static_cast<std::size_t>(bins), 0);
    std::array<std::vector<TPixelOnArm>, 2> pixels;
    const std::array<TRealPoint, 2> along{u, v}, across{Normal(u), Normal(v)};
    const double box = reach + bandHalf + 1;
    const std::int64_t x0 = static_cast<std::int64_t>(std::floor(centre.X - box)), y0 = static_cast<std::int64_t>(std::floor(centre.Y - box));
    const std::int64_t x1 = static_cast<std::int64_t>(std::ceil(centre.X + box)) + 1, y1 = static_cast<std::int64_t>(std::ceil(centre.Y + box)) + 1;
    const std::int64_t black = CountBlack(picture, x0, y0, x1, y1);
    // Only pixels within the two arms' bands count, and each band lies in its
    // own narrow rectangle: the rest of the box is not visited. The pixels come
    // in the same order as from the whole box, so the fits add them alike.
    const TPixelRect whole{x0, y0, x1, y1};
    ForEachBlackInEither(picture, BandRect(centre, along[0], reach, bandHalf, whole), BandRect(centre, along[1], reach, bandHalf, whole),
                         [&](std::int64_t x, std::int64_t y) {
                             const TRealPoint d{double(x) - centre.X, double(y) - centre.Y};
                             for (std::size_t f = 0; f < 2; ++f) {
                                 const double s = Dot(d, along[f]), t = Dot(d, across[f]);
                                 const double a = std::fabs(s);
                                 if (std::fabs(t) > bandHalf || a < disc || a > reach)
                                     continue;
                                 hit[f][s > 0 ? 0 : 1][static_cast<std::size_t>(a)] = 1;
                                 pixels[f].push_back({double(x), double(y), s});
                             }
                         });
    TCrossLocation& location = result.Location;
    const double area = (2 * box) * (2 * box);
    if (double(black) > 0.35 * area) {
        result.Refused = true;
        location.Reason = "kaňka: v okolí je příliš mnoho černé";
        return result;
    }
    const int first = static_cast<int>(std::ceil(disc));
    const int maxGap = std::max(3, static_cast<int>(0.12 * reach));
    int halves = 0;
    // Per arm family, the share of its steps where the fit kept a clean run of the stroke.
    std::array<double, 2> support{0, 0};
    for (std::size_t f = 0; f < 2; ++f) {
        TArmFit& arm = location.Arms[f];
        arm.Direction = along[f];
        int steps = 0, occupiedAll = 0;
        for (std::size_t h = 0; h < 2; ++h) {
            int occupied = 0;
            const double last = HalfExtent(hit[f][h], first, maxGap, occupied);
            const double length = last - first + 1;
            if (last < 0 || length < MinArmPx || occupied < 0.5 * length)
                continue;
            arm.Halves[h] = true;
            arm.Extent[h] = last;
            steps += static_cast<int>(length);
            occupiedAll += occupied;
            ++halves;
        }
        arm.Present = arm.Halves[0] || arm.Halves[1];
        if (!arm.Present)
            continue;
        arm.Coverage = double(occupiedAll) / steps;
        FitArmLine(pixels[f], centre, arm);
        if (arm.Width < 0)
            arm.Width = double(arm.Pixels) / steps;
        // (A line beside the arm or merged into it leaves a few clean steps; the arm of a cross nearly all.)
        support[f] = std::min(1.0, double(arm.KeptSteps) / steps);
        arm.AngleDeg = AngleBetweenLinesDeg(arm.Direction, along[f]);
    }
    TArmFit& armU = location.Arms[0];
    TArmFit& armV = location.Arms[1];
    if (!armU.Present || !armV.Present || halves < 2) {
        result.Refused = true;
        location.Reason = "ramena jsou krátká nebo přerušená";
        return result;
    }
    location.Shape = halves == 4 ? '+' : halves == 3 ? 'T' : 'L';
    if (!Intersect(armU, armV, location.Picture)) {
        result.Refused = true;
        location.Reason = "tahy jsou rovnoběžné";
        return result;
    }
    double score = 1;
    for (std::size_t f = 0; f < 2; ++f) {
        const TArmFit* arm = &location.Arms[f];
        const double shortest = std::min(arm->Halves[0] ? arm->Extent[0] : reach, arm->Halves[1] ? arm->Extent[1] : reach);
        if (arm->Width > std::max(3.0, std::min(0.25 * shortest, MaxWidthShare * reach))) {
            result.Refused = true;
            location.Reason = TooWideReason;
            return result;
        }
        if (arm->AngleDeg > MaxAngleDeg) {
            result.Refused = true;
            location.Reason = "ramena míří jinam než síť";
            return result;
        }
        // A uniform band of width w spreads its pixels by w / sqrt(12) about its centre line.
        const double excess = std::max(0.0, arm->RmsPx - arm->Width / std::sqrt(12.0));
        const double straight = 1 / (1 + (excess / 0.5) * (excess / 0.5));
        const double turn = 1 - (arm->AngleDeg / MaxAngleDeg) * (arm->AngleDeg / MaxAngleDeg);
        // A printed cross's arms reach equally far both ways; a map line
        // beside an arm, crossing the other, makes a point where they do not.
        double balance = 1;
        if (arm->Halves[0] && arm->Halves[1])
            balance = std::sqrt(std::min(arm->Extent[0], arm->Extent[1]) / std::max(arm->Extent[0], arm->Extent[1]));
        score *= arm->Coverage * straight * turn * balance * support[f];
    }
    // One pen draws both arms: a stroke pair of unequal widths is a map line or
    // a letter meeting an arm. Not so a short tick on the frame, often thinner
    // than the frame line it leaves (a map line meeting the frame runs on).
    const TArmFit& through = armU.Halves[0] && armU.Halves[1] ? armU : armV;
    const TArmFit& tick = &through == &armU ? armV : armU;
    const double tickExtent = tick.Halves[0] ? tick.Extent[0] : tick.Extent[1];
    const bool tickOnFrame = location.Shape == 'T' && tick.Width < through.Width && tickExtent < ShortTickOfReach * reach;
    if (armU.Width > 0 && armV.Width > 0 && !tickOnFrame)
        score *= std::min(armU.Width, armV.Width) / std::max(armU.Width, armV.Width);
    location.Score = std::sqrt(score);
    if (location.Score < MinScore) {
        result.Refused = true;
        location.Reason = "tahy nejsou rovné ani souvislé";
    }
    return result;
}

// Fits, then reads the arms again around the fitted crossing and lines until the crossing stays put.
TEvaluation Refine(const TBlackView& picture, TRealPoint start, TRealPoint u, TRealPoint v, const TCrossLocateRequest& request)
{
    double bandHalf = std::max(3.0, 0.06 * request.ArmReach);
    double disc = bandHalf + 1;
    TRealPoint centre = start, du = u, dv = v;
    TEvaluation best;
    for (int round = 0; round < 4; ++round) {
        // Nearly parallel fitted lines meet far away: that is no crossing of this window.
        if (!(Distance(centre, request.Predicted) <= request.SearchRadius + request.ArmReach)) {
            if (round > 0)
                return best;
            TEvaluation far;
            far.Refused = true;
            far.Location.Reason = "tahy se protínají mimo okno";
            return far;
        }
        TEvaluation e = Evaluate(picture, centre, du, dv, request.ArmReach, bandHalf, disc);
        // The first round's band may be narrower than a thick stroke: what the
        // wider band of a later round finds too wide stays refused.
        if (e.Refused)
            return round == 0 || e.Location.Reason == TooWideReason ? e : best;
        // The directions judged are always against the prediction, not the last round's.
        for (std::size_t f = 0; f < 2; ++f)
            e.Location.Arms[f].AngleDeg = AngleBetweenLinesDeg(e.Location.Arms[f].Direction, f == 0 ? u : v);
        const double moved = Distance(e.Location.Picture, centre);
        best = e;
        centre = e.Location.Picture;
        du = e.Location.Arms[0].Direction;
        dv = e.Location.Arms[1].Direction;
        const double width = std::max(e.Location.Arms[0].Width, e.Location.Arms[1].Width);
        bandHalf = std::max(2.0, width / 2 + 1.5);
        disc = width / 2 + bandHalf + 1;
        if (moved < 0.005 && round > 0)
            break;
    }
    return best;
}

struct TPeak {
    double Offset;
    double Weight;
};

std::vector<TPeak> ProfilePeaks(const std::vector<double>& profile, double origin)
{
    const int n = static_cast<int>(profile.size());
    std::vector<double> smooth(profile.size());
    for (int i = 0; i < n; ++i)
        smooth[static_cast<std::size_t>(i)] = profile[static_cast<std::size_t>(i)] + (i > 0 ? profile[static_cast<std::size_t>(i - 1)] : 0) +
                                              (i + 1 < n ? profile[static_cast<std::size_t>(i + 1)] : 0);
    std::vector<TPeak> peaks;
    for (int i = 0; i < n; ++i) {
        const double here = smooth[static_cast<std::size_t>(i)];
        if (here < MinArmPx)
            continue;
        if ((i > 0 && smooth[static_cast<std::size_t>(i - 1)] > here) || (i + 1 < n && smooth[static_cast<std::size_t>(i + 1)] >= here))
            continue;
        peaks.push_back({origin + i + 0.5, here});
    }
    std::sort(peaks.begin(), peaks.end(), [](const TPeak& a, const TPeak& b) { return a.Weight > b.Weight; });
    std::vector<TPeak> kept;
    for (const TPeak& peak : peaks) {
        bool near = false;
        for (const TPeak& k : kept)
            near = near || std::fabs(k.Offset - peak.Offset) < 3;
        if (!near)
            kept.push_back(peak);
        if (static_cast<int>(kept.size()) == PeaksKept)
            break;
    }
    return kept;
}

// How much of the four half-arms around c is black, sampled along the lines: a cheap first sort.
double QuickArms(const TBlackView& picture, TRealPoint c, TRealPoint u, TRealPoint v, double reach)
{
    const double limit = std::min(reach, 60.0);
    double total = 0;
    for (const TRealPoint d : {u, v, Times(-1, u), Times(-1, v)}) {
        const TRealPoint n = Normal(d);
        int hits = 0, samples = 0;
        for (double s = 4; s <= limit; s += 1, ++samples) {
            const TRealPoint p = Plus(c, Times(s, d));
            bool black = false;
            for (int t = -2; t <= 2 && !black; ++t) {
                const TRealPoint q = Plus(p, Times(t, n));
                black = picture.IsBlack(std::llround(q.X), std::llround(q.Y));
            }
            hits += black;
        }
        total += samples > 0 ? double(hits) / samples : 0;
    }
    return total;
}

} // namespace

TCrossLocation LocateCross(const TBlackView& picture, const TCrossLocateRequest& request)
{
    TCrossLocation none;
    none.Reason = "v okolí předpovězené polohy nejsou dva křížící se tahy";
    // Beyond this a window's pixel indexes would not be whole numbers any more.
    constexpr double Far = 1e12;
    for (const double value : {request.Predicted.X, request.Predicted.Y, request.SearchRadius, request.ArmReach, request.DirectionU.X,
                               request.DirectionU.Y, request.DirectionV.X, request.DirectionV.Y})
        if (!(std::fabs(value) < Far))
            return none;
    const TRealPoint u = Unit(request.DirectionU), v = Unit(request.DirectionV);
    const TRealPoint nu = Normal(u), nv = Normal(v);
    const TRealPoint p0 = request.Predicted;
    const double radius = std::max(1.0, request.SearchRadius);
    const double reach = std::max(MinArmPx * 2, request.ArmReach);

    // Profiles across each direction: a stroke along u is a peak of black across nu.
    const double along = radius + reach;
    const int bins = static_cast<int>(std::ceil(2 * radius)) + 7;
    const double origin = -(bins / 2.0);
    std::vector<double> profileU(static_cast<std::size_t>(bins)), profileV(static_cast<std::size_t>(bins));
    const double box = along * std::sqrt(2.0) + 1;
    const TPixelRect whole{static_cast<std::int64_t>(std::floor(p0.X - box)), static_cast<std::int64_t>(std::floor(p0.Y - box)),
                           static_cast<std::int64_t>(std::ceil(p0.X + box)) + 1, static_cast<std::int64_t>(std::ceil(p0.Y + box)) + 1};
    if (CountBlack(picture, whole.X0, whole.Y0, whole.X1, whole.Y1) == 0)
        return none;
    // Each profile counts a band of the window only (the counts are whole
    // numbers, so the order they are added in does not matter).
    ForEachBlackInEither(picture, BandRect(p0, u, along, bins / 2.0, whole), BandRect(p0, v, along, bins / 2.0, whole),
                         [&](std::int64_t x, std::int64_t y) {
                             const TRealPoint d{double(x) - p0.X, double(y) - p0.Y};
                             const double tu = Dot(d, nu) - origin, tv = Dot(d, nv) - origin;
                             if (tu >= 0 && tu < bins && std::fabs(Dot(d, u)) <= along)
                                 profileU[static_cast<std::size_t>(tu)] += 1;
                             if (tv >= 0 && tv < bins && std::fabs(Dot(d, v)) <= along)
                                 profileV[static_cast<std::size_t>(tv)] += 1;
                         });
    const std::vector<TPeak> peaksU = ProfilePeaks(profileU, origin), peaksV = ProfilePeaks(profileV, origin);

    struct TCandidate {
        TRealPoint Point;
        double Quick;
    };
    std::vector<TCandidate> candidates;
    for (const TPeak& a : peaksU)
        for (const TPeak& b : peaksV) {
            TRealPoint c;
            if (!SolveAcross(p0, nu, a.Offset, nv, b.Offset, c) || Distance(c, p0) > radius + 1)
                continue;
            candidates.push_back({c, QuickArms(picture, c, u, v, reach)});
        }
    std::sort(candidates.begin(), candidates.end(), [](const TCandidate& a, const TCandidate& b) { return a.Quick > b.Quick; });
    if (static_cast<int>(candidates.size()) > FittedCandidates)
        candidates.resize(FittedCandidates);

    TCrossLocation best = none;
    for (const TCandidate& candidate : candidates) {
        TEvaluation e = Refine(picture, candidate.Point, u, v, request);
        if (e.Refused) {
            if (!best.Found)
                best.Reason = e.Location.Reason;
            continue;
        }
        e.Location.Found = Distance(e.Location.Picture, p0) <= radius;
        if (!e.Location.Found)
            continue;
        if (!best.Found || e.Location.Score > best.Score + 1e-9 ||
            (std::fabs(e.Location.Score - best.Score) <= 1e-9 && Distance(e.Location.Picture, p0) < Distance(best.Picture, p0)))
            best = e.Location;
    }
    if (best.Found)
        best.Reason.clear();
    return best;
}

} // namespace mapotvar
