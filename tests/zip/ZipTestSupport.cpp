/*
 * Builds ZIP archives byte by byte from TEntry and TArchive descriptions, reads single entries
 * back from archives on disk, and runs the unzipper component while recording what it reports.
 * BuildZip writes each entry's local header and data into one buffer and its central directory
 * record into another, noting each local header's offset, then appends the end record, comment and
 * trailer. Deflating and CRCs go through zlib, encryption through the reference cipher. Snapshot
 * walks a folder tree into a map keyed by relative path, and the remaining helpers wrap file,
 * time, process and umask queries.
 */
#include "ZipTestSupport.h"

#include <cstdio>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "TestSupport.h"
#include "tests/support/RefZipCrypto.h"

namespace ziptest {

namespace {

void Put16(std::string& out, std::uint32_t v)
{
    // Low byte first, as ZIP stores its fields; Put32 writes the low half then the high one, so
    // Put32(0x06054B50) gives the bytes 50 4B 05 06.
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Recurses only into real folders: lstat keeps links as links, so a link to a folder is recorded
// with its target and never followed. A folder that cannot be opened adds nothing, and an entry
// whose lstat fails is skipped.
void Walk(const std::string& root, const std::string& relative, std::map<std::string, TNode>& out)
{
    const std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + rel;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        TNode node;
        // The mask keeps the permission bits and drops the file type bits, which Kind carries
        // instead.
        node.Mode = st.st_mode & 07777;
        node.MTime = st.st_mtime;
        if (S_ISLNK(st.st_mode)) {
            node.Kind = 'l';
            char target[4096];
            const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
            // readlink does not end the target with a null byte, so only the n bytes it returns
            // are kept; a failure leaves Data empty.
            node.Data.assign(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            node.Kind = 'd';
        } else {
            // Anything that is neither link nor folder keeps Kind 'f' and has its contents read.
            node.Data = ReadFile(full);
        }
        out[rel] = node;
        if (node.Kind == 'd')
            Walk(root, rel, out);
    }
    ::closedir(dir);
}

}  // namespace

TEntry File(const std::string& name, const std::string& data)
{
    TEntry e;
    e.Name = name;
    e.Data = data;
    return e;
}

TEntry Folder(const std::string& name)
{
    TEntry e;
    e.Name = name;
    // The high 16 bits hold the Unix mode 040755 (a folder, rwxr-xr-x) and the low byte the MS-DOS
    // folder attribute 0x10; the entry has no data.
    e.External = (040755u << 16) | 0x10;
    return e;
}

std::uint32_t Crc32(const std::string& data)
{
    // zlib's crc32 started from 0 gives the CRC-32 of data alone.
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Deflate(const std::string& data, int level)
{
    z_stream z{};
    // Negative window bits make zlib write raw deflate data without the zlib header and checksum,
    // as ZIP entries hold it.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound is the worst-case size for the whole input, so one Z_FINISH call completes;
    // total_out then trims the buffer to the real length.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Encrypt(const std::string& packed, const std::string& password, std::uint8_t checkByte)
{
    korvtest::TRefZipCipher cipher(password);
    std::string out;
    // The first 11 header bytes follow from i alone, so equal password and input always give equal
    // output; the twelfth is checkByte.
    for (int i = 0; i < 11; ++i)
        out += static_cast<char>(cipher.Encipher(static_cast<std::uint8_t>(0x5A + 37 * i)));
    out += static_cast<char>(cipher.Encipher(checkByte));
    // The header goes through the cipher before the data, the order in which a reader deciphers
    // them.
    for (const char c : packed)
        out += static_cast<char>(cipher.Encipher(static_cast<std::uint8_t>(c)));
    return out;
}

TRawEntry RawEntry(const std::string& archive, const std::string& name)
{
    const std::string bytes = ReadFile(archive);
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    };
    auto u32 = [&](std::size_t at) { return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16); };
    // Scans the whole file for central record signatures and compares the name stored at offset
    // 46; the first match wins, and no match throws.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        const std::uint16_t nameLength = u16(at + 28);
        if (bytes.compare(at + 46, nameLength, name) != 0)
            continue;
        TRawEntry raw;
        raw.Flags = u16(at + 8);
        raw.Method = u16(at + 10);
        raw.Crc = u32(at + 16);
        const std::uint32_t packedSize = u32(at + 20);
        raw.Size = u32(at + 24);
        const std::uint32_t local = u32(at + 42);
        // Data starts after the local header's fixed 30 bytes plus its own name and extra lengths,
        // which can differ from the central record's; a local header at 0 with a 9-byte name and
        // no extra puts the data at 39.
        const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        raw.Packed = bytes.substr(data, packedSize);
        // Only stored entries get Data; for any other method it stays empty.
        if (raw.Method == 0)
            raw.Data = raw.Packed;
        return raw;
    }
    throw std::runtime_error("no entry " + name + " in " + archive);
}

std::string BuildZip(const TArchive& archive)
{
    std::string body;
    std::string central;
    // base shifts every offset by the prefix length: with a 3002-byte prefix the first local
    // header is recorded at 3002, otherwise at 0 and the reader must find the shift itself.
    const std::uint32_t base = archive.AdjustOffsets ? static_cast<std::uint32_t>(archive.Prefix.size()) : 0;
    for (const TEntry& e : archive.Entries) {
        // Bytes given in Packed are used as they are; otherwise method 8 deflates Data and any
        // other method stores it. CRC and size still come from Data unless overridden, so a test
        // can make them disagree.
        std::string packed = e.Packed ? *e.Packed : e.Method == 8 ? Deflate(e.Data) : e.Data;
        const std::uint32_t crc = e.Crc ? *e.Crc : Crc32(e.Data);
        std::uint16_t flags = e.Flags;
        if (e.Password) {
            flags |= 1;
            // With flag bit 3 the check byte is the DOS time's high byte, otherwise the CRC's;
            // Packed bytes are encrypted too, and the packed size then includes the 12-byte
            // header.
            const std::uint8_t check = (flags & 8) ? static_cast<std::uint8_t>(e.DosTime >> 8)
                                                   : static_cast<std::uint8_t>(crc >> 24);
            packed = Encrypt(packed, *e.Password, check);
        }
        const bool descriptor = (flags & 8) != 0;
        const std::uint32_t size = e.Size ? *e.Size : static_cast<std::uint32_t>(e.Data.size());
        // Taken before this entry is appended, so it is where this entry's local header starts.
        const auto offset = static_cast<std::uint32_t>(body.size()) + base;
        std::string local;
        Put32(local, 0x04034B50);
        Put16(local, e.VersionNeeded);
        Put16(local, flags);
        Put16(local, e.Method);
        Put16(local, e.DosTime);
        Put16(local, e.DosDate);
        // With a data descriptor the local header's CRC and sizes are 0 and the real values follow
        // the data.
        Put32(local, descriptor ? 0 : crc);
        Put32(local, descriptor ? 0 : static_cast<std::uint32_t>(packed.size()));
        Put32(local, descriptor ? 0 : size);
        Put16(local, static_cast<std::uint32_t>(e.Name.size()));
        Put16(local, 0);
        body += local + e.Name + packed;
        if (descriptor) {
            Put32(body, 0x08074B50);
            Put32(body, crc);
            Put32(body, static_cast<std::uint32_t>(packed.size()));
            Put32(body, size);
        }

        Put32(central, 0x02014B50);
        Put16(central, e.VersionMadeBy);
        Put16(central, e.VersionNeeded);
        Put16(central, flags);
        Put16(central, e.Method);
        Put16(central, e.DosTime);
        Put16(central, e.DosDate);
        Put32(central, crc);
        Put32(central, static_cast<std::uint32_t>(packed.size()));
        Put32(central, size);
        Put16(central, static_cast<std::uint32_t>(e.Name.size()));
        Put16(central, 0);
        Put16(central, static_cast<std::uint32_t>(e.CentralComment.size()));
        // Disk start and internal attributes are 0, like the extra length above; the comment
        // length matches CentralComment.
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.External);
        Put32(central, offset);
        central += e.Name + e.CentralComment;
    }
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    const auto count = static_cast<std::uint16_t>(archive.Entries.size());
    // Both the entries-on-this-disk and total counts take TotalEntries when given, so a test can
    // state a count other than the records written.
    Put16(end, archive.TotalEntries.value_or(count));
    Put16(end, archive.TotalEntries.value_or(count));
    Put32(end, static_cast<std::uint32_t>(central.size()));
    // The directory starts right after all entries, shifted by base like every entry offset.
    Put32(end, static_cast<std::uint32_t>(body.size()) + base);
    // CommentLength changes only the stated length; the real Comment bytes are appended either
    // way.
    Put16(end, archive.CommentLength.value_or(static_cast<std::uint16_t>(archive.Comment.size())));
    return archive.Prefix + body + central + end + archive.Comment + archive.Trailer;
}

std::string BuildZip(const std::vector<TEntry>& entries)
{
    TArchive archive;
    archive.Entries = entries;
    return BuildZip(archive);
}

void WriteFile(const std::string& path, const std::string& data)
{
    korvtest::WriteFileBytes(path, data.data(), data.size());
}

std::string ReadFile(const std::string& path)
{
    return korvtest::ReadFileText(path);
}

TResult ExtractWithComponent(const std::string& archive, const std::string& folder, const TRunOptions& run)
{
    TResult result;
    TAbUnZipper unzipper(nullptr);
    // Options and password are set before opening so they apply to this extraction.
    unzipper.SetExtractOptions(run.Options);
    unzipper.SetPassword(run.Password);
    unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass errorClass,
                                        std::int32_t errorCode) {
        // The component's message is read inside the handler, while it still describes this item.
        result.Failures.push_back({item->StoredName(), errorClass, errorCode, unzipper.ItemFailureMessage()});
    };
    try {
        // Set before the file name, because opening checks that the base folder exists.
        unzipper.SetBaseDirectory(folder);
        unzipper.SetFileName(archive);
        // Set only once SetFileName returned, so false means opening failed or the base folder was
        // refused.
        result.Opened = true;
        unzipper.ExtractMatching(run.Mask);
    } catch (const std::exception& e) {
        result.Error = e.what();
        if (result.Error.empty())
            result.Error = "(empty message)";
    }
    return result;
}

std::map<std::string, TNode> Snapshot(const std::string& folder)
{
    std::map<std::string, TNode> out;
    Walk(folder, "", out);
    return out;
}

std::time_t DosToTime(std::uint16_t date, std::uint16_t time)
{
    std::tm tm{};
    // Date bits 9-15 count years from 1980 (tm_year counts from 1900, hence 80), bits 5-8 the
    // month from 1, bits 0-4 the day; the time holds hours, minutes and halved seconds, so 0x6000
    // gives 12:00:00.
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string AbunzipPath()
{
    return std::string(KORV_BINARY_DIR) + "/tools/abunzip/abunzip";
}

int RunCaptured(const std::string& commandLine, std::string* output)
{
    int status = -1;
    // 2>&1 sends error output into the captured text as well.
    const std::string out = korvtest::RunOutput(commandLine + " 2>&1", &status);
    if (output)
        *output = out;
    return status;
}

unsigned DefaultFileMode()
{
    // umask can only be read by setting it, so it is set to 0 and restored at once; a mask of 022
    // gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace ziptest
