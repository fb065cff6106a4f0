#include "picture/Picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "base/AtomicFile.h"
#include "picture/ByteSource.h"
#include "picture/MaskHeldSizes.h"
#include "picture/PictureDecoders.h"
#include "picture/StreamDecoders.h"

namespace mapotvar {

std::string PictureExtension(const std::string& fileName)
{
    const std::string name = std::filesystem::path(fileName).filename().string();
    const auto point = name.rfind('.');
    if (point == std::string::npos)
        return {};
    std::string extension = name.substr(point + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

namespace {

// A plain 1-bit BMP, the usual scan of a line drawing, with its rows read
// from the file straight into the picture: no copy of the whole file is held,
// whose fresh memory costs as much again as the reading. nullopt for any
// other file, or where the reading fails: the whole file is then read and
// decoded as usual, which also says what is wrong.
std::optional<QImage> ReadPlainMonoBmp(const std::string& fileName)
{
    const int descriptor = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO is refused below, not waited on
    if (descriptor < 0)
        return std::nullopt;
    struct TClose {
        int Descriptor;
        ~TClose() { close(Descriptor); }
    } closing{descriptor};
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 1 << 16)), '\0');
    if (pread(descriptor, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return std::nullopt;
    const std::optional<TPlainMonoBmp> layout = [&] {
        const TMaskHeldSizes maskHeld;
        return PlainMonoBmpLayout(head, fileSize);
    }();
    if (!layout)
        return std::nullopt;
    QImage image = AllocateImage(layout->Width, layout->Height, QImage::Format_Mono);
    image.setColorTable(layout->Colours);
    // The stored rows in order, each into its picture row (from the bottom
    // unless top-down), their padding into a scrap: many rows a call.
    std::vector<char> padding(layout->Stride - layout->RowBytes + 1);
    std::uint64_t at = layout->PixelOffset;
    constexpr int RowsAtOnce = 256; // two pieces a row, within IOV_MAX
    std::vector<iovec> pieces;
    for (int stored = 0; stored < layout->Height;) {
        pieces.clear();
        std::size_t bytes = 0;
        for (int k = 0; k < RowsAtOnce && stored < layout->Height; ++k, ++stored) {
            const int y = layout->TopDown ? stored : layout->Height - 1 - stored;
            pieces.push_back({image.scanLine(y), layout->RowBytes});
            bytes += layout->RowBytes;
            if (stored + 1 < layout->Height && layout->Stride > layout->RowBytes) { // the last row's padding may be missing
                pieces.push_back({padding.data(), layout->Stride - layout->RowBytes});
                bytes += layout->Stride - layout->RowBytes;
            }
        }
        ssize_t got;
        do
            got = preadv(descriptor, pieces.data(), static_cast<int>(pieces.size()), static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(bytes))
            return std::nullopt; // cut short meanwhile, or unreadable
        at += bytes;
    }
    return image;
}

TPicture TiffFile(TByteSource& source) { return DecodeTiff(source); }
TPicture PngFile(TByteSource& source) { return DecodePng(source); }

} // namespace

TPicture LoadPicture(const std::string& fileName)
{
    using TDecoder = QImage (*)(std::string_view);
    using TStreamDecoder = TPicture (*)(TByteSource&);
    static const std::tuple<const char*, TDecoder, TStreamDecoder> decoders[] = {
        {"bmp", DecodeBmp, nullptr},  {"ico", DecodeIco, nullptr},   {"wmf", DecodeWmf, nullptr},
        {"emf", DecodeEmf, nullptr},  {"jpg", DecodeJpeg, nullptr},  {"jpeg", DecodeJpeg, nullptr},
        {"gif", DecodeGif, nullptr},  {"tif", nullptr, TiffFile},    {"tiff", nullptr, TiffFile},
        {"png", nullptr, PngFile},
    };
    const std::string extension = PictureExtension(fileName);
    const auto found = std::find_if(std::begin(decoders), std::end(decoders),
                                    [&](const auto& entry) { return extension == std::get<0>(entry); });
    if (found == std::end(decoders))
        throw EPictureError("Obrázek " + fileName + " nelze načíst: neznámý typ souboru \"" + extension +
                            "\" (známé: bmp, ico, wmf, emf, jpg, jpeg, gif, tif, tiff, png)");
    try {
        // Read, not mapped: a file that another program cuts short while we
        // decode it must give an error message, not a bus error.
        if (const TStreamDecoder streamed = std::get<2>(*found)) {
            TFileSource source(fileName);
            return streamed(source);
        }
        if (extension == "bmp")
            if (std::optional<QImage> image = ReadPlainMonoBmp(fileName))
                return TPicture(std::move(*image));
        {
            TFileSource source(fileName);
            std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), 1 << 16)), '\0');
            head.resize(source.ReadAt(head.data(), head.size(), 0));
            JudgeHeader(extension, head, source.Size());
        }
        const TLargeBytes bytes = ReadLargeFile(fileName);
        if (bytes.empty())
            throw EPictureError("soubor je prázdný");
        return TPicture(std::get<1>(*found)(std::string_view(bytes.data(), bytes.size())));
    } catch (const EPictureError& error) {
        throw EPictureError("Obrázek " + fileName + " nelze načíst: " + error.what());
    } catch (const EFileError& error) {
        throw EPictureError(error.what());
    }
}

} // namespace mapotvar
