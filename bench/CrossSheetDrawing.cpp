/*
 * Builds a synthetic scanned cadastral sheet whose true answers are known, for benchmarking. From
 * a recipe it derives a paper distortion, the image size and the grid nodes in paper millimetres
 * and picture pixels. It then paints map clutter, the frame with its ticks and the crosses,
 * speckle and, for damaged recipes, blots, ink drop-outs and a torn corner. The returned nodes
 * record which crosses are damaged or torn away, and three rough start points are taken near known
 * crosses before the picture is written as a Group 4 TIFF. Every draw comes from one generator
 * seeded from the recipe, so adding or moving a draw changes everything painted after it.
 */
#include "CrossSheetDrawing.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <QImage>

#include "SheetPainter.h"
#include "WriteGroupFourTiff.h"

namespace mapotvar {

namespace {

TPath Rectangle(double x0, double y0, double x1, double y1)
{
    return { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
}

// Rotates each point about centre with the usual rotation matrix; paper Y grows downward, so (1,0)
// turned 90 degrees about the origin lands on (0,1), a clockwise turn as seen.
TPath Turned(TPath path, TPaperPoint centre, double degrees)
{
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    for (TPaperPoint& p : path) {
        const double dx = p.X - centre.X, dy = p.Y - centre.Y;
        p = { centre.X + c * dx - s * dy, centre.Y + s * dx + c * dy };
    }
    return path;
}

// Even-odd ray cast: each edge that straddles p's row and crosses it to the right of p flips the
// result. The straddle test skips horizontal edges, so the division never has a zero denominator.
bool Inside(const TPath& polygon, TPaperPoint p)
{
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        if ((polygon[i].Y > p.Y) != (polygon[j].Y > p.Y)
            && p.X
                < (polygon[j].X - polygon[i].X) * (p.Y - polygon[i].Y) / (polygon[j].Y - polygon[i].Y) + polygon[i].X)
            inside = !inside;
    return inside;
}

// Parcel numbers, street names and the words of a cadastral sheet.
QString RandomLabel(std::mt19937_64& random)
{
    static const char* const Words[] = { "Nové Město", "Dlouhá", "Na Příkopě", "Zahrady", "louka", "p.č.", "Kostelní",
        "Horní pole", "ŽST", "Šibeník", "Mlýnský potok", "č.p." };
    std::uniform_int_distribution<int> number(1, 3999), part(1, 39), choice(0, 2);
    // Each of the three forms is equally likely: a bare number 1-3999, a parcel number such as
    // 125/7, or one of the twelve words.
    switch (choice(random)) {
    case 0:
        return QString::number(number(random));
    case 1:
        return QString("%1/%2").arg(number(random)).arg(part(random));
    default:
        return QString::fromUtf8(Words[std::uniform_int_distribution<int>(0, 11)(random)]);
    }
}

} // namespace

TCrossSheet DrawCrossSheet(const TSheetRecipe& recipe, const std::string& tiffFile)
{
    // The seed mixes every recipe field that changes the drawing, so sheets that differ only in
    // scale, dpi or damage get different random streams.
    std::mt19937_64 random(recipe.Seed * 1000003u + static_cast<std::uint64_t>(recipe.Scale) * 7919u
        + static_cast<std::uint64_t>(recipe.Dpi) * 31u + (recipe.Damaged ? 17u : 0u));
    std::uniform_real_distribution<double> unit(0, 1);
    const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };

    TCrossSheet sheet;
    sheet.Recipe = recipe;
    // At 1:2000 the 625 x 500 mm face covers 1250 x 1000 m on the ground.
    const double faceWidth = recipe.Scale == 1000 ? 500 : 625, faceHeight = recipe.Scale == 1000 ? 400 : 500;
    const double metresPerMm = recipe.Scale / 1000.0, dotsPerMm = recipe.Dpi / 25.4;
    sheet.StepMetres = sheet.StepMm * metresPerMm;
    // The program's grid: X to the west (about 740 km), Y to the south (about
    // 1045 km); north up, so X grows leftward and Y downward. The 1:2000 face's
    // west edge is no node (1250 m is no multiple of 200 m), as on real sheets.
    sheet.XOd = 740000, sheet.XDo = sheet.XOd + faceWidth * metresPerMm;
    sheet.YOd = 1045000, sheet.YDo = sheet.YOd + faceHeight * metresPerMm;
    // For example, 400 dpi at 1:1000 is 15.75 dots per mm over 1 m per mm, which rounds to 16
    // pixels per metre.
    sheet.PixelsPerMetre = static_cast<std::int32_t>(std::lround(dotsPerMm / metresPerMm));
    sheet.ArmMm = between(3, 10);
    sheet.LineMm = between(0.1, 0.3);

    TPaperDistortion& distortion = sheet.Distortion;
    distortion = TPaperDistortion::Random(random, faceWidth, faceHeight, dotsPerMm);
    // The outer frame line lies 6 mm outside the map face; the paper goes on 6 mm beyond it.
    constexpr double OuterGap = 6, Margin = 12;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    // Samples 257 points along each side of a rectangle 12 mm beyond the face and maps them
    // through the distortion; their extent becomes the image size. The box is measured before the
    // centre is set, and the nodes are mapped after that.
    for (double t = 0; t <= 1.0000001; t += 1.0 / 256)
        for (const TPaperPoint p : { TPaperPoint { -Margin + t * (faceWidth + 2 * Margin), -Margin },
                 TPaperPoint { -Margin + t * (faceWidth + 2 * Margin), faceHeight + Margin },
                 TPaperPoint { -Margin, -Margin + t * (faceHeight + 2 * Margin) },
                 TPaperPoint { faceWidth + Margin, -Margin + t * (faceHeight + 2 * Margin) } }) {
            const TPaperPoint q = distortion.Map(p);
            minX = std::min(minX, q.X), maxX = std::max(maxX, q.X), minY = std::min(minY, q.Y),
            maxY = std::max(maxY, q.Y);
        }
    sheet.Width = static_cast<int>(std::ceil(maxX - minX));
    sheet.Height = static_cast<int>(std::ceil(maxY - minY));
    distortion.CentreX = -minX, distortion.CentreY = -minY;

    // The nodes inside the crop, frame nodes included.
    for (double Y = std::ceil(sheet.YOd / sheet.StepMetres) * sheet.StepMetres; Y <= sheet.YDo; Y += sheet.StepMetres)
        for (double X = std::ceil(sheet.XOd / sheet.StepMetres) * sheet.StepMetres; X <= sheet.XDo;
             X += sheet.StepMetres) {
            TNode node;
            node.GridX = X, node.GridY = Y;
            node.Paper = { (sheet.XDo - X) / metresPerMm, (Y - sheet.YOd) / metresPerMm };
            node.Picture = distortion.Map(node.Paper);
            const bool onSide = node.Paper.X < 1e-9 || node.Paper.X > faceWidth - 1e-9;
            const bool onTopOrBottom = node.Paper.Y < 1e-9 || node.Paper.Y > faceHeight - 1e-9;
            // On a side and on the top or bottom makes a corner 'L', one of the two a frame tick
            // 'T', and neither an interior cross '+'. The 1e-9 mm tolerance absorbs rounding from
            // the division.
            node.Shape = onSide && onTopOrBottom ? 'L' : onSide || onTopOrBottom ? 'T' : '+';
            sheet.Nodes.push_back(node);
        }

    QImage image(sheet.Width, sheet.Height, QImage::Format_Grayscale8);
    if (image.isNull())
        throw std::runtime_error(
            "no memory for a sheet of " + std::to_string(sheet.Width) + " x " + std::to_string(sheet.Height));
    image.fill(255);
    QPainter painter(&image);
    // Antialiasing stays off, so strokes come out hard-edged like a bilevel scan.
    painter.setRenderHint(QPainter::Antialiasing, false);
    TSheetPainter draw(painter, distortion);
    const TPath face = Rectangle(0, 0, faceWidth, faceHeight);

    // The map, kept inside the face.
    painter.save();
    QPainterPath faceClip;
    faceClip.addPolygon(draw.Mapped(face, true));
    // The clip is the distorted face, so clutter stops at the face border wherever the paper is
    // bent.
    painter.setClipPath(faceClip);
    const auto randomPoint = [&] { return TPaperPoint { between(0, faceWidth), between(0, faceHeight) }; };
    for (int k = 0; k < 30; ++k) { // long parcel and road lines across the sheet
        const TPaperPoint c = randomPoint();
        const double angle = between(0, M_PI), length = between(150, 700);
        draw.Line({ { c.X - length / 2 * std::cos(angle), c.Y - length / 2 * std::sin(angle) },
                      { c.X + length / 2 * std::cos(angle), c.Y + length / 2 * std::sin(angle) } },
            between(0.15, 0.35));
    }
    std::vector<TPaperPoint> crosses;
    for (const TNode& node : sheet.Nodes)
        if (node.Shape == '+')
            crosses.push_back(node.Paper);
    // Picks a random interior cross and a point within 15 mm of it on each axis; it relies on the
    // sheet having at least one '+' node.
    const auto nearCross = [&] {
        const TPaperPoint p = crosses[std::uniform_int_distribution<std::size_t>(0, crosses.size() - 1)(random)];
        return TPaperPoint { p.X + between(-15, 15), p.Y + between(-15, 15) };
    };
    for (int zone = 0; zone < 10; ++zone) { // dense parcels: a jittered, turned lattice; three over crosses
        const TPaperPoint c = zone < 3 ? nearCross() : randomPoint();
        const double cell = between(3, 10), turn = between(10, 80);
        // A 6 mm cell over an 80 mm zone gives 13 cells, so 14 x 14 vertices, each jittered by up
        // to 30 % of a cell before turning.
        const int cells = static_cast<int>(between(50, 110) / cell);
        std::vector<std::vector<TPaperPoint>> vertex(static_cast<std::size_t>(cells + 1));
        for (int i = 0; i <= cells; ++i)
            for (int j = 0; j <= cells; ++j)
                vertex[static_cast<std::size_t>(i)].push_back(
                    Turned({ { c.X + (i - cells / 2.0) * cell + between(-0.3, 0.3) * cell,
                               c.Y + (j - cells / 2.0) * cell + between(-0.3, 0.3) * cell } },
                        c, turn)[0]);
        for (int i = 0; i <= cells; ++i)
            for (int j = 0; j <= cells; ++j) {
                const TPaperPoint p = vertex[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                // Each lattice edge is kept with chance 0.8, so parcels come out irregular; the i
                // and j bounds stop the edges at the last row and column.
                if (i < cells && unit(random) < 0.8)
                    draw.Line({ p, vertex[static_cast<std::size_t>(i + 1)][static_cast<std::size_t>(j)] }, 0.12);
                if (j < cells && unit(random) < 0.8)
                    draw.Line({ p, vertex[static_cast<std::size_t>(i)][static_cast<std::size_t>(j + 1)] }, 0.12);
            }
    }
    for (int region = 0; region < 12; ++region) { // hatching, clipped to a turned rectangle; some beside crosses
        // Beside a cross, not over it: half the diagonal stays within 15 mm, the centre 20 mm away or more.
        TPaperPoint c = randomPoint();
        double w = between(15, 50), h = between(10, 35);
        if (region < 3) {
            const TPaperPoint node = crosses[std::uniform_int_distribution<std::size_t>(0, crosses.size() - 1)(random)];
            const double angle = between(0, 2 * M_PI), distance = between(20, 30);
            c = { node.X + distance * std::cos(angle), node.Y + distance * std::sin(angle) };
            w = between(10, 24), h = between(8, 14);
        }
        const double spacing = between(0.8, 2), slope = between(20, 70);
        painter.save();
        QPainterPath area;
        area.addPolygon(draw.Mapped(
            Turned(Rectangle(c.X - w / 2, c.Y - h / 2, c.X + w / 2, c.Y + h / 2), c, between(0, 90)), true));
        // IntersectClip keeps the face clip saved earlier, so hatching stays inside both the
        // rectangle and the face; save and restore drop only this rectangle.
        painter.setClipPath(area, Qt::IntersectClip);
        // Lines run from -span to span with span = w + h, which is more than the rectangle's
        // diagonal, so they still cover it whatever the slope.
        const double span = w + h;
        for (double s = -span; s <= span; s += spacing)
            draw.Line(Turned({ { c.X + s, c.Y - span }, { c.X + s, c.Y + span } }, c, slope), 0.1);
        painter.restore();
    }
    for (TNode& node : sheet.Nodes) { // lines through and near the crosses, and labels beside them
        if (node.Shape != '+')
            continue;
        const TPaperPoint p = node.Paper;
        if (unit(random) < 0.4) {
            // The angle is 15-75 degrees, or that plus 90 (the floor of a draw in [0,2) is 0 or
            // 1), so the line never runs along a grid direction. The offset moves it up to 3 mm
            // off the node, perpendicular to itself.
            const double angle = (between(15, 75) + 90 * std::floor(between(0, 2))) * M_PI / 180,
                         offset = between(0, 3), length = between(30, 80);
            const TPaperPoint c { p.X - offset * std::sin(angle), p.Y + offset * std::cos(angle) };
            draw.Line({ { c.X - length / 2 * std::cos(angle), c.Y - length / 2 * std::sin(angle) },
                          { c.X + length / 2 * std::cos(angle), c.Y + length / 2 * std::sin(angle) } },
                between(0.12, 0.3));
        }
        if (unit(random) < 0.1) { // a map line along a grid direction, a little beside the arm
            const double offset = (unit(random) < 0.5 ? -1 : 1) * between(1.5, 3);
            draw.Line({ { p.X - 40, p.Y + offset }, { p.X + 40, p.Y + offset } }, between(0.12, 0.25));
        }
        if (unit(random) < 0.25) {
            const double angle = between(0, 2 * M_PI), distance = between(3, 8);
            draw.Text(RandomLabel(random), { p.X + distance * std::cos(angle), p.Y + distance * std::sin(angle) },
                between(1.5, 3), between(-30, 30));
        }
    }
    // One label per 500 mm² of face: a 500 x 400 mm face gets 400 labels.
    for (int k = 0; k < static_cast<int>(faceWidth * faceHeight / 500); ++k)
        draw.Text(RandomLabel(random), randomPoint(), between(1.5, 5), unit(random) < 0.7 ? 0 : between(-90, 90));
    painter.restore();

    // The frame: the map face's thin border, a thick line 6 mm outside it, ticks inward on the nodes.
    const double frameMm = std::max(sheet.LineMm, 0.15);
    draw.Line({ face[0], face[1], face[2], face[3], face[0], face[1] }, frameMm);
    draw.Line({ { -OuterGap, -OuterGap }, { faceWidth + OuterGap, -OuterGap },
                  { faceWidth + OuterGap, faceHeight + OuterGap }, { -OuterGap, faceHeight + OuterGap },
                  { -OuterGap, -OuterGap }, { faceWidth + OuterGap, -OuterGap } },
        1.0);
    const double arm = sheet.ArmMm, half = sheet.LineMm / 2;
    for (TNode& node : sheet.Nodes) {
        const TPaperPoint p = node.Paper;
        if (node.Shape == 'T') {
            // The tick's inward direction is +1 from the left or top edge, -1 from the right or
            // bottom edge, and 0 along the other axis. It starts half a frame line outside the
            // face so that it meets the border.
            const double dx = p.X < 1e-9 ? 1
                : p.X > faceWidth - 1e-9 ? -1
                                         : 0,
                         dy = p.Y < 1e-9  ? 1
                : p.Y > faceHeight - 1e-9 ? -1
                                          : 0;
            draw.Line({ { p.X - dx * frameMm / 2, p.Y - dy * frameMm / 2 }, { p.X + dx * arm, p.Y + dy * arm } },
                sheet.LineMm);
            // The node's coordinate between the frame lines, as printed sheets label their ticks.
            const double value = dx != 0 ? node.GridY : node.GridX;
            const QString label = QString("%1 %2")
                                      .arg(static_cast<long>(value) / 1000)
                                      .arg(static_cast<long>(value) % 1000, 3, 10, QChar('0'));
            if (dy != 0)
                draw.Text(label, { p.X + 1.5, dy > 0 ? -1.5 : faceHeight + 3.5 }, 2, 0);
            else
                draw.Text(label, { dx > 0 ? -1.5 : faceWidth + 1.5, p.Y - 1.5 }, 2, dx > 0 ? -90 : 90);
            continue;
        }
        // Corner nodes get neither tick nor cross.
        if (node.Shape != '+')
            continue;
        // Each arm as stretches of (from, to) mm from the centre; a damaged arm loses a piece or its end.
        for (const auto& [ax, ay] : { std::pair { 1.0, 0.0 }, { -1.0, 0.0 }, { 0.0, 1.0 }, { 0.0, -1.0 } }) {
            // An undamaged arm runs from -half to arm, so opposite arms overlap at the centre by
            // half a line. A damaged arm, with chance 0.12, either loses a 0.4-1.2 mm piece
            // starting 1 mm to arm-1.5 mm out, or ends at 40-70 % of its length.
            std::vector<std::pair<double, double>> stretches { { -half, arm } };
            if (recipe.Damaged && unit(random) < 0.12) {
                node.Damaged = true;
                if (unit(random) < 0.5) {
                    const double from = between(1, arm - 1.5), gap = between(0.4, 1.2);
                    stretches = { { -half, from }, { from + gap, arm } };
                } else {
                    stretches = { { -half, arm * between(0.4, 0.7) } };
                }
            }
            for (const auto& [from, to] : stretches)
                draw.Line({ { p.X + ax * from, p.Y + ay * from }, { p.X + ax * to, p.Y + ay * to } }, sheet.LineMm);
        }
    }

    // Speckle: dust in the scanner, a pixel or three, anywhere.
    painter.setPen(Qt::NoPen);
    const double pixels = static_cast<double>(sheet.Width) * sheet.Height;
    std::uniform_int_distribution<int> column(0, sheet.Width - 1), row(0, sheet.Height - 1), size(1, 3);
    // One speck per 15000 pixels, or per 5000 on damaged sheets; a 10000 x 8000 image gets 5333 or
    // 16000.
    for (long k = 0; k < static_cast<long>(pixels / (recipe.Damaged ? 5000 : 15000)); ++k)
        painter.fillRect(column(random), row(random), size(random), size(random), Qt::black);

    if (recipe.Damaged) {
        // Blots beside a few crosses: over part of an arm, never over the centre.
        for (int k = 0; k < 4; ++k) {
            // Four tries at a random node; picks that are not crosses are skipped, so fewer than
            // four blots may land.
            TNode& node = sheet.Nodes[std::uniform_int_distribution<std::size_t>(0, sheet.Nodes.size() - 1)(random)];
            if (node.Shape != '+')
                continue;
            // Points lie at most 1.25 radius from the blot's centre, and the centre sits at least
            // radius + 1.2 mm from the node. With a radius of at most 1.6 mm, the blot therefore
            // stays at least 0.8 mm clear of the node.
            const double radius = between(0.8, 1.6), distance = radius + between(1.2, 3);
            const double direction = M_PI / 2 * std::floor(between(0, 4)) + between(-0.3, 0.3);
            const TPaperPoint c { node.Paper.X + distance * std::cos(direction),
                node.Paper.Y + distance * std::sin(direction) };
            TPath blot;
            for (int j = 0; j < 16; ++j)
                blot.push_back({ c.X + radius * between(0.75, 1.25) * std::cos(j * M_PI / 8),
                    c.Y + radius * between(0.75, 1.25) * std::sin(j * M_PI / 8) });
            draw.Fill(blot, Qt::black);
            node.Damaged = true;
        }
        // White drop-outs in the ink, and a torn corner: blank paper with a ragged edge.
        for (long k = 0; k < static_cast<long>(pixels / 4000); ++k)
            painter.fillRect(column(random), row(random), size(random), size(random), Qt::white);
        const double tearX = between(0.2, 0.32) * faceWidth, tearY = between(0.2, 0.32) * faceHeight, far = 40;
        // The tear runs from 40 mm outside the corner along the top to tearX, down a 25-point
        // ragged diagonal to tearY on the left edge, and back outside.
        TPath torn { { -far, -far }, { tearX, -far } };
        for (int j = 0; j <= 24; ++j) {
            const double t = j / 24.0;
            torn.push_back({ tearX * (1 - t) + between(-2, 2), tearY * t + between(-2, 2) });
        }
        torn.push_back({ -far, tearY });
        // Bit 1 mirrors X and bit 2 mirrors Y, so 3 moves the tear to the bottom-right corner.
        const int corner = std::uniform_int_distribution<int>(0, 3)(random);
        for (TPaperPoint& p : torn) {
            if (corner & 1)
                p.X = faceWidth - p.X;
            if (corner & 2)
                p.Y = faceHeight - p.Y;
        }
        draw.Fill(torn, Qt::white);
        for (TNode& node : sheet.Nodes) {
            node.Present = !Inside(torn, node.Paper);
            // A node whose centre lies in the tear is not present. An arm tip inside it marks the
            // node damaged, tested at the full arm length even where the arm was cut short.
            for (const auto& [ax, ay] : { std::pair { 1.0, 0.0 }, { -1.0, 0.0 }, { 0.0, 1.0 }, { 0.0, -1.0 } })
                if (Inside(torn, { node.Paper.X + ax * arm, node.Paper.Y + ay * arm }))
                    node.Damaged = true;
        }
    }
    // Painting must end here so that the TIFF written below holds every stroke.
    painter.end();

    // Rough A, B and C: present crosses near three corners, off by 2-4 % of the step.
    for (const TPaperPoint target : { TPaperPoint { 0.15 * faceWidth, 0.15 * faceHeight },
             TPaperPoint { 0.85 * faceWidth, 0.2 * faceHeight }, TPaperPoint { 0.2 * faceWidth, 0.85 * faceHeight } }) {
        // Nodes.size() means no cross has been found yet.
        std::size_t best = sheet.Nodes.size();
        double bestDistance = 1e300;
        for (std::size_t k = 0; k < sheet.Nodes.size(); ++k) {
            const TNode& node = sheet.Nodes[k];
            const double d = std::hypot(node.Paper.X - target.X, node.Paper.Y - target.Y);
            const bool taken = std::any_of(
                sheet.RoughStart.begin(), sheet.RoughStart.end(), [&](const TStartPoint& s) { return s.Node == k; });
            if (node.Shape == '+' && node.Present && !taken && d < bestDistance)
                best = k, bestDistance = d;
        }
        if (best == sheet.Nodes.size())
            throw std::runtime_error("no cross left for a control point");
        // The offset is 2-4 % of the step in dots: a 100 mm step at 400 dpi is 1575 dots, so the
        // start point lies 31-63 dots from the true picture position.
        const double off = between(0.02, 0.04) * sheet.StepMm * dotsPerMm, angle = between(0, 2 * M_PI);
        sheet.RoughStart.push_back({ best,
            { sheet.Nodes[best].Picture.X + off * std::cos(angle),
                sheet.Nodes[best].Picture.Y + off * std::sin(angle) } });
    }

    WriteGroupFourTiff(image, recipe.Dpi, tiffFile);
    return sheet;
}

} // namespace mapotvar
