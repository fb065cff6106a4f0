#pragma once

// The pictures made outside the project, and what loading one gives.
#include <filesystem>
#include <string>

#include "picture/Picture.h"
#include "picture/PictureDecoders.h"

namespace mapotvar::test {

inline const std::filesystem::path Corpus = std::filesystem::path(MAPOTVAR_SOURCE_DIR) / ".." / "shared" / "testdata";

// "WxH black=N", or "reject: " and the message.
inline std::string Outcome(const std::filesystem::path& file)
{
    try {
        const TPicture picture = LoadPicture(file.string());
        return std::to_string(picture.Width) + "x" + std::to_string(picture.Height) +
               " black=" + std::to_string(picture.BlackCount());
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

} // namespace mapotvar::test
