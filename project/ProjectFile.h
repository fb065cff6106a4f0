#pragma once

#include <string>
#include <string_view>

#include "project/ProjectState.h"

namespace mapotvar {

// The ".mvp" project file: 13 lines ending in CR LF, code page 1250.
//  1 picture file   2 output file   3-5 ImgA..ImgC   6-8 JtskA..JtskC
//  9 XOd XDo   10 YOd YDo   11 PixelsPerMetre   12 polygon file   13 names
// Reals are fixed-point text with three decimals; file names are stored
// relative to the project file (see WindowsPath.h).

// The file's bytes for the state, with names relative to ProjectFileName.
// Throws EFormatError when a name has no form in code page 1250.
std::string ProjectFileBytes(const TProjectState& state);

// Writes the file ProjectFileName atomically. Throws EMapotvarError with the reason.
void WriteProjectFile(const TProjectState& state);

// Reads the bytes into the state, each value as soon as it is read; file
// names are resolved against ProjectFileName. False on a number that does not
// convert, with the reason in *reason.
bool ReadProjectBytes(std::string_view bytes, TProjectState& state, std::string* reason = nullptr);

// How many lines the reader finds in the bytes (a line ends at CR; code 26
// ends the file). A file with fewer than 13 reads its missing values as 0.
std::size_t ProjectLineCount(std::string_view bytes);

// No project is longer: 13 lines, the longest a name of 255 characters, so a
// few kilobytes; the cap leaves room for hand-edited files and stops a huge
// file given by mistake (a picture, a disk image) before any of it is read.
constexpr std::size_t MaxProjectFileBytes = 64 * 1024;
// The file's bytes; throws EFileError when it cannot be read or is longer
// than MaxProjectFileBytes.
std::string ReadProjectFileBytes(const std::string& name);

// Reads the file ProjectFileName. False when it cannot be opened or read, or
// a number does not convert.
bool ReadProjectFile(TProjectState& state, std::string* reason = nullptr);

} // namespace mapotvar
