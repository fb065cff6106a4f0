/*
 * Converts between file names stored in a project and full host paths. RelativeWindowsName writes
 * a name relative to the project file's folder with "..\" and "\". ResolveWindowsName turns such a
 * stored name back into a normalized host path against the same folder. The helpers make a path
 * absolute against the current directory and split a folder path into its component names.
 */
#include "project/WindowsPath.h"

#include <filesystem>
#include <vector>

namespace mapotvar {

namespace fs = std::filesystem;

namespace {

// A drive is a letter A–Z or a–z followed by a colon. A leading double backslash counts as a
// network share.
bool HasWindowsDrive(const std::string& name)
{
    const bool letter = name.size() >= 2 && name[1] == ':' &&
                        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return letter || name.starts_with("\\\\");
}

// A relative name is made absolute against the current working directory before normalizing.
fs::path FullHostPath(const std::string& name) { return fs::absolute(fs::path(name)).lexically_normal(); }

// relative_path drops the root, so only folder names below it are compared.
std::vector<std::string> Folders(const fs::path& folder)
{
    std::vector<std::string> names;
    // Empty elements, as a trailing separator yields, are skipped.
    for (const auto& part : folder.relative_path())
        if (!part.empty())
            names.push_back(part.string());
    return names;
}

} // namespace

std::string RelativeWindowsName(const std::string& projectFileName, const std::string& target)
{
    if (target.empty())
        return {};
    // A relative target, such as a drive name kept as read, is returned as it stands.
    if (!fs::path(target).is_absolute())
        return target;
    // For project /home/u/maps/p.mvp and target /home/u/scans/a.tif, the folder lists are
    // [home,u,maps] and [home,u,scans]. Two are shared, so the result is "..\scans\a.tif".
    const std::vector<std::string> projectFolders = Folders(FullHostPath(projectFileName).parent_path());
    const fs::path targetPath = fs::path(target).lexically_normal();
    const std::vector<std::string> targetFolders = Folders(targetPath.parent_path());

    // Host file systems tell letter case apart, so shared folders are compared exactly.
    std::size_t shared = 0;
    while (shared < projectFolders.size() && shared < targetFolders.size() &&
           projectFolders[shared] == targetFolders[shared])
        ++shared;
    std::string result;
    for (std::size_t k = shared; k < projectFolders.size(); ++k)
        result += "..\\";
    for (std::size_t k = shared; k < targetFolders.size(); ++k)
        result += targetFolders[k] + "\\";
    return result + targetPath.filename().string();
}

std::string ResolveWindowsName(const std::string& projectFileName, const std::string& stored)
{
    // Drive and share names cannot be mapped, so they are returned unchanged.
    if (stored.empty() || HasWindowsDrive(stored))
        return stored;
    // Backslashes become slashes so that std::filesystem splits folders at them.
    std::string hostName = stored;
    for (char& c : hostName)
        if (c == '\\')
            c = '/';
    const fs::path name(hostName);
    if (name.is_absolute())
        return name.lexically_normal().string();
    // "..\scans\a.tif" against /home/u/maps/p.mvp joins to /home/u/maps/../scans/a.tif and
    // normalizes to /home/u/scans/a.tif.
    return (FullHostPath(projectFileName).parent_path() / name).lexically_normal().string();
}

} // namespace mapotvar
