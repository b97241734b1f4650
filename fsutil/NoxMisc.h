// File-system and shell routines the installer and the fetcher share: free space, folder
// paths, file listing and a desktop shortcut. Paths use "/" as the separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtl {
class TStringList;
}

// Attribute bits of ListFiles' filter. Read-only and archive never exclude an entry; hidden
// entries (names beginning with "."), system entries (devices, pipes, sockets) and folders
// are listed only when their bit is in the filter. faAnyFile admits everything.
inline constexpr std::int32_t faReadOnly = 0x01;
inline constexpr std::int32_t faHidden = 0x02;
inline constexpr std::int32_t faSysFile = 0x04;
inline constexpr std::int32_t faVolumeID = 0x08;
inline constexpr std::int32_t faDirectory = 0x10;
inline constexpr std::int32_t faArchive = 0x20;
inline constexpr std::int32_t faAnyFile = 0x3F;

// Bytes available to this user on the file system that holds the path (or its nearest
// existing parent folder, so a file not yet written can be asked about); -1 when no
// figure can be had.
std::int64_t DiskFreeBytes(const std::string& path);

// Creates the folder with every missing parent. True when the folder exists at the end;
// folders made before a failure stay. A leading "/" is the root, which exists; a leading
// "//" is passed over unchecked.
bool ForceDirPath(const std::string& path);

// Appends to the list the names (without the folder) of the entries that match the
// pattern's last part, where "*" matches any run of characters and "?" one character
// (case-sensitive, as the file system is). The list is never cleared.
void ListFiles(const std::string& pattern, std::int32_t attrFilter, rtl::TStringList& list);

// Writes a desktop entry at shortcutFile (used as given) that starts the target in the
// target's folder. A relative target is taken from the current folder. Raises
// rtl::EFCreateError when the file can't be written; an earlier file of that name stays
// whole then.
void CreateShortcut(const std::string& target, const std::string& shortcutFile);

// Writes the bytes to a new file beside fileName and renames it over fileName, so no reader
// ever sees half a file and an earlier file stays whole when writing fails. The new file
// gets exactMode when given; otherwise an existing file's permissions, or 0666 less the
// umask. Raises rtl::EFCreateError (can't create or rename) or rtl::EWriteError (can't
// write, such as a full disk), naming fileName.
void ReplaceFileContents(const std::string& fileName, const void* data, std::size_t size, int exactMode = -1);

// The user's desktop folder: the XDG desktop directory, else $HOME/Desktop.
std::string DesktopFolder();
