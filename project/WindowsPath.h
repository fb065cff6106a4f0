#pragma once

#include <string>

namespace mapotvar {

// Project files store Windows names, relative to the project file, with "..\"
// and "\" so that they stay interchangeable with copies made on Windows.
// Host names here are full UTF-8 paths.

// The name to store for target: empty stays empty; a name that is not a full
// host path (a Windows name with a drive, kept as read) is stored unchanged;
// otherwise "..\" for each folder of the project's path not shared with the
// target, then the target's own folders, each followed by "\", then its name.
std::string RelativeWindowsName(const std::string& projectFileName, const std::string& target);

// The full host name of a stored name: empty stays empty; a name with a
// drive letter or a network share cannot be mapped and is kept as it stands
// (opening it then fails with its name); "\" and "/" both separate folders;
// a relative name is resolved against the project file's folder.
std::string ResolveWindowsName(const std::string& projectFileName, const std::string& stored);

} // namespace mapotvar
