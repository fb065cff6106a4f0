/*
 * Renders the output through a triangle mesh, where each triangle carries its own grid-to-picture
 * transform. TransformsOf checks every vertex and triangle and defines the transforms up front, so
 * a bad mesh throws before any size check, allocation or sampling. The validated transforms then
 * go to the piecewise pass. SampleMeshByDefinition rebuilds the transforms without those checks
 * and samples one point at a time, as the reference for that pass.
 */
#include "render/PiecewiseRaster.h"

#include <cmath>
#include <new>
#include <string>

#include "base/HugePageMemory.h"
#include "control/MeshLocate.h"
#include "raster/RunErrors.h"
#include "render/pass/PassDispatch.h"
#include "render/pass/PiecewisePass.h"
#include "render/pass/SampleModel.h"

namespace mapotvar {

namespace {

// Labels triangle t for messages by its index and its three corner indices, so a mesh error names
// both the triangle and the vertices it uses.
std::string TriangleName(const TControlMesh& mesh, std::size_t t)
{
    const auto& triangle = mesh.Triangles[t];
    return "Trojúhelník č. " + std::to_string(t) + " sítě [" + std::to_string(triangle[0]) + ", " + std::to_string(triangle[1]) +
           ", " + std::to_string(triangle[2]) + "]";
}

// Each triangle's transform, after checking what the pass relies on.
std::vector<TMapotvar> TransformsOf(const TControlMesh& mesh)
{
    // Every vertex is checked, used by a triangle or not, and before any triangle, so a non-finite
    // position is reported by vertex index ahead of any corner or area error.
    for (std::size_t v = 0; v < mesh.Vertices.size(); ++v) {
        const TMeshVertex& vertex = mesh.Vertices[v];
        if (!(std::isfinite(vertex.Picture.X) && std::isfinite(vertex.Picture.Y) && std::isfinite(vertex.Grid.X) &&
              std::isfinite(vertex.Grid.Y)))
            throw ERunError("Vrchol č. " + std::to_string(v) + " sítě nemá konečné souřadnice");
    }
    std::vector<TMapotvar> transforms(mesh.Triangles.size());
    for (std::size_t t = 0; t < mesh.Triangles.size(); ++t) {
        const auto& triangle = mesh.Triangles[t];
        // A corner below 0 or at least the vertex count stops the run before the vertices are read
        // below; with 5 vertices, corner 5 fails.
        for (std::int32_t corner : triangle)
            if (corner < 0 || static_cast<std::size_t>(corner) >= mesh.Vertices.size())
                throw ERunError(TriangleName(mesh, t) + " odkazuje na vrchol, který síť nemá (vrcholů je " +
                                std::to_string(mesh.Vertices.size()) + ")");
        const TMeshVertex &a = mesh.Vertices[static_cast<std::size_t>(triangle[0])],
                          &b = mesh.Vertices[static_cast<std::size_t>(triangle[1])],
                          &c = mesh.Vertices[static_cast<std::size_t>(triangle[2])];
        transforms[t].Define(a.Grid, b.Grid, c.Grid, a.Picture, b.Picture, c.Picture);
        // A triangle is refused when its grid corners are collinear (orientation sign 0) or when
        // Define left the transform not Valid, so every transform handed to the pass can map.
        if (OrientationSign(a.Grid, b.Grid, c.Grid) == 0 || !transforms[t].Valid)
            throw ERunError(TriangleName(mesh, t) + " má nulovou plochu");
    }
    return transforms;
}

bool MappedIsBlack(const TMapotvar& T, TRealPoint gridPoint, const TRunSettings& settings, const TPicture& picture)
{
    const TRealPoint uv = T.Map(gridPoint);
    return 0 <= uv.X && uv.X <= settings.PicWidth && 0 <= uv.Y && uv.Y <= settings.PicHeight &&
           picture.IsBlack(std::llrint(uv.X), std::llrint(uv.Y));
}

} // namespace

std::optional<TRunResult> TransformRasterPiecewise(const TRunSettings& settings, const TControlMesh& mesh, const TPicture& picture,
                                                   const TRunReports& reports, const TPassOptions& options)
{
    // The mesh is validated before the size and memory checks, so a bad mesh is reported even when
    // the output would also be too large.
    const std::vector<TMapotvar> transforms = TransformsOf(mesh);
    const auto [W, H] = CheckedRunSize(settings, picture);
    TRunResult result;
    result.Bitmap = TOutputBitmap(W, H);
    if (reports.Start)
        reports.Start(W);
    // A lambda cannot capture structured bindings by name before C++20, so W and H are copied into
    // init-captures; one message serves both the table check and an allocation failure in the
    // pass.
    const auto noMemory = [W = W, H = H] {
        return ERunError("Pro výpočet obrázku " + std::to_string(W) + " × " + std::to_string(H) + " bodů není dost paměti");
    };
    // The tables, as in the three-point run.
    if ((std::uint64_t(W) + std::uint64_t(H) + 2) * 80 > MemoryAllowance())
        throw noMemory();
    // Any std::bad_alloc from choosing or running the pass becomes the same out-of-memory
    // ERunError; other exceptions pass through unchanged.
    try {
        const TPassFamily family = ChoosePassFamily(options.Path);
        result.PassName = family.Name;
        result.Stopped = RunPiecewisePass(mesh, transforms, settings, picture, result.Bitmap, family.SampleRows, reports, options);
    } catch (const std::bad_alloc&) {
        throw noMemory();
    }
    return result;
}

void SampleMeshByDefinition(const TRunSettings& settings, const TControlMesh& mesh, const TPicture& picture, TOutputBitmap& bitmap,
                            std::int32_t firstRow, std::int32_t lastRow)
{
    // Transforms are defined here without TransformsOf's checks, so the mesh is expected to have
    // passed them already.
    std::vector<TMapotvar> transforms(mesh.Triangles.size());
    for (std::size_t t = 0; t < mesh.Triangles.size(); ++t) {
        const auto& triangle = mesh.Triangles[t];
        const TMeshVertex &a = mesh.Vertices[static_cast<std::size_t>(triangle[0])],
                          &b = mesh.Vertices[static_cast<std::size_t>(triangle[1])],
                          &c = mesh.Vertices[static_cast<std::size_t>(triangle[2])];
        transforms[t].Define(a.Grid, b.Grid, c.Grid, a.Picture, b.Picture, c.Picture);
    }
    const std::int32_t W = bitmap.Width;
    for (std::int32_t p = firstRow; p < lastRow; ++p)
        for (std::int32_t s = 1; s <= W; ++s) {
            const TRealPoint gridPoint{SampleGridX(s, settings), SampleGridY(p, settings)};
            // A negative index means no triangle holds the point; that sample is left untouched.
            const std::int32_t t = FindTriangle(mesh, gridPoint);
            if (t >= 0 && MappedIsBlack(transforms[static_cast<std::size_t>(t)], gridPoint, settings, picture))
                bitmap.Set(W - s, p, true);
        }
}

} // namespace mapotvar
