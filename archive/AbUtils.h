// Small routines that every unit of the archive engine shares: CRC-32, names and masks,
// paths, folders and files, drives, progress percentages, and the archive's lock.
// Paths use "/" as the separator; "\" in a stored name or a mask is a separator too.
// Positions in texts count from 1, as the callers' algorithms do.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

// A progress report: a percentage and a flag the handler sets to ask for a stop.
using TAbProgressEvent = std::function<void(std::uint8_t Progress, bool& Abort)>;

// ---- CRC-32 (the published CRC-32 of ZIP, reflected polynomial EDB88320) ----------------

// The one table of the engine; constant data, entry i is i put through eight shift steps.
extern const std::uint32_t AbCrc32Table[256];

// Updates the running value over count bytes. A checksum starts at FFFFFFFF and is
// finished by inverting all bits; both are the caller's. Any count is fine.
void AbCrc32Update(std::uint32_t& crc, const void* buffer, std::size_t count);

// The running value updated by one byte (also the key schedule's step).
inline std::uint32_t AbCrc32Step(std::uint8_t b, std::uint32_t crc)
{
    return AbCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// A little-endian 64-bit word at any alignment (the decoders' bit-buffer refills).
inline std::uint64_t AbLoadLE64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// ---- Names and masks ------------------------------------------------------------------

// Does name from nameStart on match mask from maskStart on ("*" any run, "?" one
// character, anything else itself, compared exactly). Callers pass 1 and 1.
bool AbWildcardMatch(const std::string& name, int nameStart, const std::string& mask, int maskStart);

// The file-mask match that selects entries: ASCII letters compared without case; when the
// mask has a folder part, the name's folder part must match it, anchored at the start.
bool AbNameMatchesMask(const std::string& name, const std::string& mask);

// Splits a path into its drive (always empty here: there are no drives), its folder with
// the trailing separator, and its file name. "\" counts as "/".
void AbSplitPathParts(const std::string& path, std::string& drive, std::string& folder, std::string& fileName);

// The position just before the n-th "/" of text, or the length of text when it holds fewer.
int AbPosBeforeNthSlash(const std::string& text, int n);

// Turns every "\" into the path separator "/", in place.
void AbToPathSeparators(std::string& path);

// path with "/" appended, unless it is empty or already ends in "/" or the character 0.
std::string AbWithTrailingSlash(const std::string& path);

enum TAbPathKind : std::uint8_t { pkBare = 0, pkRelative = 1, pkAbsolute = 2 };

// pkAbsolute when the path begins with "/"; pkRelative when it holds "/" or "\"
// elsewhere; pkBare otherwise.
TAbPathKind AbClassifyPath(const std::string& path);

// The file name of volume number (0 for the first) of a spanned archive: backup.zip gives
// backup.z01 for volume 0 and backup.z02 for volume 1.
std::string AbVolumeFileName(const std::string& name, std::uint16_t number);

// The folder part: everything up to and including the last "/" (or "\"); the file-name
// part: everything after it.
std::string AbFolderPart(const std::string& path);
std::string AbFileNamePart(const std::string& path);

// ---- Folders and files ------------------------------------------------------------------

// True when path names an existing folder; false for any path holding "*" or "?".
bool AbFolderExists(const std::string& path);

// Creates the folder path with all its missing parents. A folder that cannot be created
// raises rtl::EInOutError with the system's error number; folders made before stay.
void AbMakeFolderPath(const std::string& path);

// The system's temporary folder ($TMPDIR, else /tmp), with a trailing "/".
std::string AbSystemTempFolder();

// A temporary file name in folder (the system's temporary folder when folder is not an
// existing folder) beginning with "VMS". With create, the file is made, empty and only
// readable by its owner, under a name no file had; without, the name is only formed.
std::string AbMakeTempFileName(const std::string& folder, bool create);

// Copies the file, replacing an existing target unless failIfExists. True on success.
bool AbCopyFileTo(const std::string& source, const std::string& target, bool failIfExists);

// Writes an open file's data to disk; rtl::EOSError on failure.
void AbFlushFileHandle(int handle);

// The size of the named file, or -1 when there is no such file or folder.
std::int64_t AbQueryFileSize(const std::string& name);

// The time a packed MS-DOS stamp (date in the high 16 bits, time in the low 16 bits) stands
// for, read as local time; false for a stamp that names no time. A stamp without a month
// or a day (some writers leave the date 0) reads as January and the 1st.
bool AbDosStampToTime(std::uint32_t stamp, std::time_t& result);

// Sets the last-write time of the named file from a packed MS-DOS stamp (date in the high
// 16 bits, time in the low 16 bits, local time). 0 on success, else the system's error
// number. Folders and symbolic links are left alone.
std::int32_t AbStampFileTime(const std::string& name, std::uint32_t stamp);

// The permission bits an entry's external attributes give a file or folder whose bits are
// `current`: a Unix mode in the high 16 bits gives its bits 0777 (never set-user-id,
// set-group-id or sticky); otherwise the MS-DOS read-only bit removes the write permissions
// of a file (a folder keeps them: there the bit means nothing to the system that set it, and
// here it would stop every later entry from being written into the folder).
std::uint32_t AbPermissionsFor(std::uint32_t attributes, std::uint32_t current, bool folder);

// Applies an entry's external attributes as AbPermissionsFor says, never through a symbolic
// link. 0 on success, else the system's error number.
std::int32_t AbApplyFileAttributes(const std::string& name, std::uint32_t attributes);

// ---- Drives and progress ------------------------------------------------------------------

// True only when the block device that holds path says it is removable.
bool AbIsRemovableDrive(const std::string& path);

// Free bytes available to the caller on the file system of path (or of its nearest
// existing parent), from -1 (no figure; also for a path that is not absolute) to
// 2147483647.
std::int64_t AbFreeSpaceFor(const std::string& path);

// The percentage rule of every progress report: 0 to 100.
int AbPercentOf(std::int32_t part, std::int32_t whole);

// ---- The archive's lock -----------------------------------------------------------------

// A re-entrant lock held while an archive is busy. Each take is paired with a release.
class TAbPadLock {
public:
    TAbPadLock() = default;
    TAbPadLock(const TAbPadLock&) = delete;
    TAbPadLock& operator=(const TAbPadLock&) = delete;

    void SetHeld(bool held);
    int HoldCount() const { return FCount; }

private:
    int FCount = 0;
    std::recursive_mutex FSection;
};
