/*
 * Checks how names are turned between host paths and the backslash-separated form stored in a
 * project. RelativeWindowsName expresses a target relative to the project file's folder, and
 * ResolveWindowsName turns a stored name back into a host path against that same folder. In the
 * rows of both directions, an empty name stays empty and a name already in Windows form passes
 * through unchanged.
 */
#include <gtest/gtest.h>

#include "project/WindowsPath.h"

using namespace mapotvar;

namespace {

// Each row pairs a project file, a target file and the stored name expected. Every folder in which
// the two paths part adds one "..\\" step, so the a/b versus c/d row climbs twice before
// descending. Folder names are compared with exact letter case.
TEST(WindowsPath, RelativeNames)
{
    const struct {
        const char* project;
        const char* target;
        const char* stored;
    } cases[] = {
        {"/mapy/p.mvp", "", ""},
        {"/mapy/p.mvp", "/mapy/sheet.bmp", "sheet.bmp"},
        {"/mapy/p.mvp", "/data/sheet.bmp", "..\\data\\sheet.bmp"},
        {"/mapy/a/b/p.mvp", "/mapy/c/d/sheet.bmp", "..\\..\\c\\d\\sheet.bmp"},
        {"/mapy/p.mvp", "/mapy/sub/dir/x.pol", "sub\\dir\\x.pol"},
        {"/mapy/p.mvp", "/Mapy/x.pol", "..\\Mapy\\x.pol"}, // letter case matters on the host
        {"/mapy/p.mvp", "C:\\data\\x.bmp", "C:\\data\\x.bmp"}, // a Windows name kept as read
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativeWindowsName(c.project, c.target), c.stored) << c.target;
}

// Resolving accepts both separators within one name, as the fourth row mixes them. Absolute host
// names, drive names and "\\\\server" share names are returned exactly as stored.
TEST(WindowsPath, ResolvedNames)
{
    const struct {
        const char* project;
        const char* stored;
        const char* full;
    } cases[] = {
        {"/mapy/p.mvp", "", ""},
        {"/mapy/p.mvp", "sheet.bmp", "/mapy/sheet.bmp"},
        {"/mapy/p.mvp", "..\\data\\sheet.bmp", "/data/sheet.bmp"},
        {"/mapy/a/b/p.mvp", "..\\..\\c\\d/sheet.bmp", "/mapy/c/d/sheet.bmp"},
        {"/mapy/p.mvp", "/abs/x.bmp", "/abs/x.bmp"},
        {"/mapy/p.mvp", "C:\\data\\x.bmp", "C:\\data\\x.bmp"},
        {"/mapy/p.mvp", "\\\\server\\share\\x.bmp", "\\\\server\\share\\x.bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveWindowsName(c.project, c.stored), c.full) << c.stored;
}

} // namespace
