// Removing a folder that extraction filled, for the tests and the fuzz targets.
#pragma once

#include <filesystem>
#include <system_error>

namespace korvtest {

// Removes the folder and everything in it, quietly. Extracted folders may have lost their
// write permission (an archive can say so), so every folder is opened up first; links are
// never followed.
inline void RemoveTree(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink(ec) && it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
}

}  // namespace korvtest
