// Helpers of the ZIP tests: archives built byte by byte for the cases no tool writes, a
// run of the unzipper component that records what it reports, and snapshots of folders.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbUnzper.h"

namespace ziptest {

// One entry of a hand-built archive. Data is what the entry decodes to; with Method 8 it is
// deflated when the archive is built.
struct TEntry {
    std::string Name;
    std::string Data;
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::uint16_t VersionMadeBy = 0x031E;  // Unix, 3.0
    std::uint16_t VersionNeeded = 20;
    std::uint32_t External = 0100644u << 16;
    std::uint16_t DosTime = 0x6000;  // 12:00:00
    std::uint16_t DosDate = 0x5A21;  // 2025-01-01
    std::optional<std::uint32_t> Crc;  // default: the CRC-32 of Data
    std::string CentralComment;
    // The packed bytes as they are, when Data is not to be packed by the builder.
    std::optional<std::string> Packed;
    std::optional<std::uint32_t> Size;  // the unpacked size, when Data does not give it
    // Encrypts the packed bytes with traditional ZIP encryption and sets flag bit 0. The
    // header's check byte is the CRC's high byte, or the time's with flag bit 3.
    std::optional<std::string> Password;
    // With flag bit 3: the local header leaves CRC and sizes at 0 and a data descriptor
    // follows the data.
};

// A stored file and a folder entry as Info-ZIP zip writes them on Unix.
TEntry File(const std::string& name, const std::string& data);
TEntry Folder(const std::string& name);

struct TArchive {
    std::vector<TEntry> Entries;
    std::string Comment;
    std::string Prefix;          // bytes in front of the archive
    bool AdjustOffsets = false;  // offsets count the prefix, as `zip -A` makes them
    std::optional<std::uint16_t> TotalEntries;
    std::optional<std::uint16_t> CommentLength;  // a stated length other than the real one
    std::string Trailer;  // bytes after the end record
};

std::string BuildZip(const TArchive& archive);
std::string BuildZip(const std::vector<TEntry>& entries);
// Raw deflate (no header) of data, through zlib.
std::string Deflate(const std::string& data, int level = 9);
std::uint32_t Crc32(const std::string& data);
// Traditional ZIP encryption: the 12-byte header (its last byte checkByte) and the data.
std::string Encrypt(const std::string& packed, const std::string& password, std::uint8_t checkByte);

// The packed bytes, method and flags of an entry of an archive on disk.
struct TRawEntry {
    std::string Packed;
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::uint32_t Crc = 0;
    std::uint32_t Size = 0;
    std::string Data;  // what it decodes to, when known (stored entries)
};
TRawEntry RawEntry(const std::string& archive, const std::string& name);
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);

// What the component reported for one entry.
struct TFailure {
    std::string Name;
    TAbErrorClass Class;
    std::int32_t Code;
    std::string Message;
};

struct TResult {
    std::vector<TFailure> Failures;
    std::string Error;  // what escaped from opening or extracting, empty when nothing
    bool Opened = false;
};

struct TRunOptions {
    TAbExtractOptions Options{eoCreateDirs, eoRestorePath};
    std::string Password;
    std::string Mask = "*.*";
};

// Opens the archive with a fresh component and extracts the matching entries below folder.
TResult ExtractWithComponent(const std::string& archive, const std::string& folder, const TRunOptions& run = {});

// What a folder holds: every file, folder and link below it, by relative path.
struct TNode {
    char Kind = 'f';  // 'f' file, 'd' folder, 'l' symbolic link
    std::string Data;  // file contents or link target
    unsigned Mode = 0;
    std::time_t MTime = 0;
};
std::map<std::string, TNode> Snapshot(const std::string& folder);

// The local time an MS-DOS stamp stands for.
std::time_t DosToTime(std::uint16_t date, std::uint16_t time);

// The abunzip program of this build.
std::string AbunzipPath();

// Runs a command line in the shell with its output captured; returns its exit status.
int RunCaptured(const std::string& commandLine, std::string* output = nullptr);

// The permissions a new file gets from this process.
unsigned DefaultFileMode();

}  // namespace ziptest
