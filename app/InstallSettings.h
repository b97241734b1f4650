// What the installer installs: the archives in the order they are fetched, with the
// SHA-256 digest each must have (build settings), and the product's file names.
#pragma once

#include <string>
#include <vector>

struct TArchiveSpec {
    std::string Name;    // the resource name on the server and the file name in the folder
    std::string Sha256;  // lower-case hex
};

// The four archives of the build, in the order of installation.
std::vector<TArchiveSpec> ProductArchives();

inline constexpr const char* ProductProgramName = "Korvane.exe";
inline constexpr const char* ProductUpdaterName = "KorvaneUpdate.exe";
inline constexpr const char* ProductShortcutName = "Korvane.desktop";

// The SHA-256 digest of a file in lower-case hex; empty when it can't be read.
std::string FileSha256(const std::string& path);
