#include "archive/AbZipTyp.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "archive/AbConst.h"
#include "rtl/Files.h"
#include "rtl/Hooks.h"

namespace {

// ---- Bounded little-endian decoding -------------------------------------------------------------
//
// Every record is read in two steps: its fixed part into a buffer of exactly that size, then
// its variable parts, whose lengths the fixed part gives. A stream that cannot supply either
// step completely makes the record invalid; nothing is ever decoded from bytes that were not
// read.

class TLittleEndianReader {
public:
    TLittleEndianReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    std::uint16_t U16()
    {
        rtl::Assert(FPos + 2 <= FSize, "TLittleEndianReader: read past the record");
        const std::uint16_t v = static_cast<std::uint16_t>(FData[FPos] | (FData[FPos + 1] << 8));
        FPos += 2;
        return v;
    }
    std::uint32_t U32()
    {
        rtl::Assert(FPos + 4 <= FSize, "TLittleEndianReader: read past the record");
        const std::uint32_t v = static_cast<std::uint32_t>(FData[FPos]) |
                                (static_cast<std::uint32_t>(FData[FPos + 1]) << 8) |
                                (static_cast<std::uint32_t>(FData[FPos + 2]) << 16) |
                                (static_cast<std::uint32_t>(FData[FPos + 3]) << 24);
        FPos += 4;
        return v;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

std::uint32_t LE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads until count bytes are there or the stream ends; returns the bytes read.
std::size_t ReadUpTo(rtl::TStream& stream, void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = stream.Read(p + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void ReadRecordPart(rtl::TStream& stream, void* buffer, std::size_t count)
{
    if (ReadUpTo(stream, buffer, count) != count)
        throw EAbZipInvalid();
}

// The variable parts of a record (name, extra field, comment) in one read.
std::vector<std::uint8_t> ReadVariableParts(rtl::TStream& stream, std::size_t total)
{
    std::vector<std::uint8_t> bytes(total);
    if (total > 0)
        ReadRecordPart(stream, bytes.data(), total);
    return bytes;
}

// Code page 437, bytes 128 to 255.
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string Cp437ToUtf8(const std::string& name)
{
    std::string out;
    out.reserve(name.size() + 8);
    for (const char ch : name) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x80) {
            out += ch;
            continue;
        }
        const std::uint16_t cp = kCp437High[b - 0x80];
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

bool HasHighBytes(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
}

// Reads the central directory through large buffered reads instead of one small read per
// field, and moves to the next volume of a spanned set when the current one ends.
class TDirectoryReader : public rtl::TStream {
public:
    static constexpr std::size_t BufferSize = 64 * 1024;

    TDirectoryReader(rtl::TStream* stream, std::function<bool()> nextVolume)
        : FStream(stream), FNextVolume(std::move(nextVolume)), FBuffer(BufferSize)
    {
        FStart = FStream->Position();
    }

    std::size_t Read(void* buffer, std::size_t count) override
    {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            if (FPos == FLen && !Fill())
                break;
            const std::size_t n = std::min(count - done, FLen - FPos);
            std::memcpy(out + done, FBuffer.data() + FPos, n);
            FPos += n;
            done += n;
        }
        return done;
    }

    std::size_t Write(const void*, std::size_t) override { return 0; }

    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override
    {
        const std::int64_t current = FStart + static_cast<std::int64_t>(FPos);
        if (origin == rtl::soCurrent && offset == 0)
            return current;
        std::int64_t result;
        if (origin == rtl::soEnd)
            result = FStream->Seek(offset, rtl::soEnd);
        else
            result = FStream->Seek(origin == rtl::soCurrent ? current + offset : offset, rtl::soBeginning);
        if (result >= 0) {
            FStart = result;
            FPos = FLen = 0;
        }
        return result;
    }

    // The next four bytes, without consuming them; false when fewer are left.
    bool Peek32(std::uint32_t& value)
    {
        if (FLen - FPos < 4) {
            std::memmove(FBuffer.data(), FBuffer.data() + FPos, FLen - FPos);
            FStart += static_cast<std::int64_t>(FPos);
            FLen -= FPos;
            FPos = 0;
            FLen += ReadUpTo(*FStream, FBuffer.data() + FLen, BufferSize - FLen);
            if (FLen < 4)
                return false;
        }
        value = LE32(FBuffer.data() + FPos);
        return true;
    }

    // True when every byte of the current volume has been consumed.
    bool AtVolumeEnd()
    {
        if (FPos < FLen)
            return false;
        return FStart + static_cast<std::int64_t>(FLen) >= FStream->Size();
    }

    // Continues at the start of the stream the archive now reads.
    void Restart(rtl::TStream* stream)
    {
        FStream = stream;
        FStream->Seek(0, rtl::soBeginning);
        FStart = 0;
        FPos = FLen = 0;
    }

private:
    bool Fill()
    {
        for (;;) {
            FStart += static_cast<std::int64_t>(FLen);
            FPos = FLen = 0;
            FLen = FStream->Read(FBuffer.data(), BufferSize);
            if (FLen > 0)
                return true;
            // A record that runs on into the next volume.
            if (!FNextVolume || !FNextVolume())
                return false;
        }
    }

    rtl::TStream* FStream;
    std::function<bool()> FNextVolume;
    std::vector<std::uint8_t> FBuffer;
    std::int64_t FStart = 0;  // the stream position of FBuffer[0]
    std::size_t FPos = 0;
    std::size_t FLen = 0;
};

}  // namespace

std::string AbZipMethodName(std::uint8_t method)
{
    if (method <= cmDCLImploded)
        return AbMessageText(abcode::MethodStored + method);
    return AbMessageText(129);
}

// ---- Records ------------------------------------------------------------------------------------

void TAbExtraField::Assign(const std::uint8_t* data, std::size_t count)
{
    FBuffer.assign(data, data + count);
    ExtraChanged();
}

void TAbExtraField::Clear()
{
    FBuffer.clear();
    ExtraChanged();
}

void TAbExtraField::LoadFromStream(rtl::TStream& stream, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    if (count > 0)
        ReadRecordPart(stream, bytes.data(), count);
    FBuffer = std::move(bytes);
    ExtraChanged();
}

std::uint8_t TAbZipFileHeader::DictionarySize() const
{
    if (CompressionMethod() != cmImploded)
        return 0;
    return (GeneralPurposeBitFlag & 0x02) ? 2 : 1;
}

std::uint8_t TAbZipFileHeader::ShannonFanoTreeCount() const
{
    if (CompressionMethod() != cmImploded)
        return 0;
    return (GeneralPurposeBitFlag & 0x04) ? 3 : 2;
}

void TAbZipLocalFileHeader::ReadFrom(rtl::TStream& stream)
{
    std::uint8_t fixed[30];
    ReadRecordPart(stream, fixed, sizeof fixed);
    TLittleEndianReader r(fixed, sizeof fixed);
    Signature = r.U32();
    if (!IsValid())
        throw EAbZipInvalid();
    VersionNeededToExtract = r.U16();
    GeneralPurposeBitFlag = r.U16();
    FCompressionMethod = r.U16();
    LastModFileTime = r.U16();
    LastModFileDate = r.U16();
    CRC32 = r.U32();
    CompressedSize = r.U32();
    UncompressedSize = r.U32();
    const std::uint16_t nameLength = r.U16();
    const std::uint16_t extraLength = r.U16();
    const auto bytes = ReadVariableParts(stream, std::size_t{nameLength} + extraLength);
    FileName.assign(reinterpret_cast<const char*>(bytes.data()), nameLength);
    ExtraField.Assign(bytes.data() + nameLength, extraLength);
}

void TAbZipDirectoryFileHeader::ReadFrom(rtl::TStream& stream)
{
    std::uint8_t fixed[46];
    ReadRecordPart(stream, fixed, sizeof fixed);
    TLittleEndianReader r(fixed, sizeof fixed);
    Signature = r.U32();
    if (!IsValid())
        throw EAbZipInvalid();
    VersionMadeBy = r.U16();
    VersionNeededToExtract = r.U16();
    GeneralPurposeBitFlag = r.U16();
    FCompressionMethod = r.U16();
    LastModFileTime = r.U16();
    LastModFileDate = r.U16();
    CRC32 = r.U32();
    CompressedSize = r.U32();
    UncompressedSize = r.U32();
    const std::uint16_t nameLength = r.U16();
    const std::uint16_t extraLength = r.U16();
    const std::uint16_t commentLength = r.U16();
    DiskNumberStart = r.U16();
    InternalFileAttributes = r.U16();
    ExternalFileAttributes = r.U32();
    RelativeOffset = r.U32();
    const auto bytes = ReadVariableParts(stream, std::size_t{nameLength} + extraLength + commentLength);
    const char* p = reinterpret_cast<const char*>(bytes.data());
    FileName.assign(p, nameLength);
    ExtraField.Assign(bytes.data() + nameLength, extraLength);
    FileComment.assign(p + nameLength + extraLength, commentLength);
}

void TAbZipDirectoryFileFooter::ReadFrom(rtl::TStream& stream)
{
    std::uint8_t fixed[FixedSize];
    ReadRecordPart(stream, fixed, sizeof fixed);
    TLittleEndianReader r(fixed, sizeof fixed);
    Signature = r.U32();
    if (!IsValid())
        throw EAbZipInvalid();
    DiskNumber = r.U16();
    StartDiskNumber = r.U16();
    EntriesOnDisk = r.U16();
    TotalEntries = r.U16();
    DirectorySize = r.U32();
    DirectoryOffset = r.U32();
    const std::uint16_t commentLength = r.U16();
    const auto bytes = ReadVariableParts(stream, commentLength);
    ZipfileComment.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- TAbZipItem ---------------------------------------------------------------------------------

void TAbZipItem::ReadFrom(rtl::TStream& stream)
{
    FItemInfo.ReadFrom(stream);
    std::string name = FItemInfo.FileName;
    // Names from MS-DOS hosts are in its code page unless the UTF-8 flag says otherwise.
    if ((FItemInfo.VersionMadeBy >> 8) == 0 && !(FItemInfo.GeneralPurposeBitFlag & Ab_FlagUTF8) &&
        HasHighBytes(name))
        name = Cp437ToUtf8(name);
    TAbArchiveItem::SetStoredName(name);
    SetIsDirectory((FItemInfo.ExternalFileAttributes & 0x10) != 0 ||
                   (!name.empty() && (name.back() == '/' || name.back() == '\\')));
    std::string diskName = name;
    AbToPathSeparators(diskName);
    SetDiskFileName(std::move(diskName));
    FRelativeOffset = FItemInfo.RelativeOffset;
    SetAction(aaNone);
    SetTagged(false);
}

void TAbZipItem::SetPackedSize(std::int64_t value)
{
    FItemInfo.CompressedSize = static_cast<std::uint32_t>(value);
}

void TAbZipItem::SetUnpackedSize(std::int64_t value)
{
    TAbArchiveItem::SetUnpackedSize(value);
    FItemInfo.UncompressedSize = static_cast<std::uint32_t>(value);
}

void TAbZipItem::SetStoredName(const std::string& value)
{
    TAbArchiveItem::SetStoredName(value);
    FItemInfo.FileName = value;
    const std::uint16_t host = HasHighBytes(value) ? 11 : 0;
    FItemInfo.VersionMadeBy = static_cast<std::uint16_t>((FItemInfo.VersionMadeBy & 0x00FF) | (host << 8));
}

// ---- Kind and end record ----------------------------------------------------------------------------

int ZipKindOf(rtl::TStream& stream)
{
    const std::int64_t saved = stream.Position();
    struct Restore {
        rtl::TStream& s;
        std::int64_t position;
        ~Restore() { s.Seek(position, rtl::soBeginning); }
    } restore{stream, saved};

    stream.Seek(0, rtl::soBeginning);
    std::uint8_t head[4] = {};
    if (ReadUpTo(stream, head, 4) == 4) {
        const std::uint32_t signature = LE32(head);
        if (signature == Ab_ZipSpannedSetSignature || signature == Ab_ZipPossiblySpannedSignature)
            return 2;
    }
    if (LocateEndRecord(stream) < 0)
        return 0;
    TAbZipDirectoryFileFooter footer;
    footer.ReadFrom(stream);
    return footer.IsValid() ? 1 : 0;
}

std::int64_t LocateEndRecord(rtl::TStream& stream)
{
    constexpr std::int64_t kRecord = TAbZipDirectoryFileFooter::FixedSize;
    std::int64_t largest = 65536;
    auto* span = dynamic_cast<TAbSpanStream*>(&stream);
    const std::int64_t size = stream.Size();
    bool oldIgnore = false;
    if (span) {
        if (size > 0 && size < largest)
            largest = size;
        oldIgnore = span->IgnoreSpanning;
        span->IgnoreSpanning = true;
    }
    const std::int64_t saved = stream.Position();

    // Most archives end with the record and no comment.
    if (size >= kRecord && stream.Seek(size - kRecord, rtl::soBeginning) == size - kRecord) {
        std::uint8_t tail[kRecord];
        if (ReadUpTo(stream, tail, sizeof tail) == sizeof tail && LE32(tail) == Ab_ZipEndCentralDirectorySignature &&
            tail[20] == 0 && tail[21] == 0) {
            stream.Seek(size - kRecord, rtl::soBeginning);
            return size - kRecord;
        }
    }

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::int64_t>(largest, 512)));
    std::int64_t windowSize = 512;
    std::int64_t windowOffset = -512;  // from the end of the stream
    for (;;) {
        std::int64_t position = size + windowOffset;
        bool lastWindow = false;
        if (position <= 0) {
            position = 0;
            lastWindow = true;
        }
        stream.Seek(position, rtl::soBeginning);
        const std::size_t got = ReadUpTo(stream, buffer.data(), static_cast<std::size_t>(windowSize));
        if (got < static_cast<std::size_t>(kRecord))
            return -1;
        // The last signature whose comment fits wins. Every one in the window is tried: the
        // comment of a real record may hold the signature bytes too.
        for (std::size_t i = got - static_cast<std::size_t>(kRecord) + 1; i-- > 0;) {
            if (LE32(buffer.data() + i) != Ab_ZipEndCentralDirectorySignature)
                continue;
            // What follows the record must hold its comment. Measured from where the window
            // really stands, so that the window moved to the start is judged rightly too.
            const std::int64_t remaining = size - (position + static_cast<std::int64_t>(i) + kRecord);
            const std::int64_t commentLength = buffer[i + 20] | (buffer[i + 21] << 8);
            if (remaining >= commentLength) {
                stream.Seek(position + static_cast<std::int64_t>(i), rtl::soBeginning);
                return position + static_cast<std::int64_t>(i);
            }
        }
        if (lastWindow)
            break;
        if (windowSize < largest)
            windowSize = std::min(windowSize * 2, largest);
        // Consecutive windows share 21 bytes, so that a record that begins shortly before a
        // window's start lies whole in the next one.
        windowOffset -= windowSize - (kRecord - 1);
    }
    stream.Seek(saved, rtl::soBeginning);
    if (span)
        span->IgnoreSpanning = oldIgnore;
    return -1;
}

// ---- TAbZipArchive ----------------------------------------------------------------------------------

namespace {

[[noreturn]] void ThrowVolumeNotFound(const std::string& name)
{
    EAbFileNotFound error;
    error.SetMessage(error.Message() + ": " + name);
    throw error;
}

TAbSpanStream* OpenSpanStream(const std::string& fileName, std::uint16_t mode)
{
    const TAbMediaKind media = AbIsRemovableDrive(fileName) ? mkRemovable : mkFiles;
    return new TAbSpanStream(fileName, 0, media, mode);
}

}  // namespace

TAbZipArchive::TAbZipArchive(const std::string& fileName, std::uint16_t mode)
    : TAbArchive(OwnedStream{}, OpenSpanStream(fileName, mode), fileName, mode)
{
    Setup();
    BindSpanStream(static_cast<TAbSpanStream*>(FStream));
}

TAbZipArchive::TAbZipArchive(rtl::TStream* stream, const std::string& archiveName)
    : TAbArchive(stream, archiveName)
{
    Setup();
}

TAbZipArchive::~TAbZipArchive() = default;

void TAbZipArchive::Setup()
{
    CompressionMethodToUse = 2;
    StoreOptions |= soStripDrive;
    DeflationOption = 1;
    PasswordRetries = 3;
    TempDirectory.clear();
    SetVolumeLimit(0);
    FCurrentDisk = 65535;
}

void TAbZipArchive::BindSpanStream(TAbSpanStream* stream)
{
    stream->OnRequestImage = [this](rtl::TObject* sender, int imageNumber, std::string& imageName, bool& abort) {
        SupplyVolume(sender, imageNumber, abort, imageName);
    };
}

void TAbZipArchive::ExtractIntoFile(int index, const std::string& outputName)
{
    if (!ExtractHelper)
        throw EAbZipNoExtraction();
    ExtractHelper(this, ZipItemAt(index), outputName);
}

void TAbZipArchive::ExtractIntoStream(int index, rtl::TStream* stream)
{
    if (!ExtractToStreamHelper)
        throw EAbZipNoExtraction();
    ExtractToStreamHelper(this, ZipItemAt(index), stream);
}

void TAbZipArchive::VerifyEntry(int index)
{
    if (!TestHelper)
        throw EAbZipNoExtraction();
    TestHelper(this, ZipItemAt(index));
}

void TAbZipArchive::WriteArchive()
{
    // Only an archive without entries is ever saved here, and that writes nothing.
    if (Count() > 0)
        throw EAbZipNoInsertion();
}

int TAbZipArchive::CurrentDisk() const
{
    return FCurrentDisk;
}

std::string TAbZipArchive::VolumeName(int number) const
{
    // The last volume keeps the archive's own name.
    if (number == FFooter.DiskNumber && FFooter.IsValid())
        return FArchiveName;
    return AbVolumeFileName(FArchiveName, static_cast<std::uint16_t>(number));
}

void TAbZipArchive::ReopenSpanStream(const std::string& name, TAbMediaKind media, int baseDisk)
{
    auto* stream = new TAbSpanStream(name, GetVolumeLimit(), media, FMode);
    BindSpanStream(stream);
    if (FOwnsStream)
        delete FStream;
    FStream = stream;
    FOwnsStream = true;
    // Volume requests then name the volumes that really follow this one.
    stream->SetVolumeNumber(std::max(baseDisk, 0));
    FCurrentDisk = baseDisk;
    // Nothing follows the last volume: reading at its end must not ask for another one.
    if (FFooter.IsValid() && baseDisk == FFooter.DiskNumber)
        stream->IgnoreSpanning = true;
}

void TAbZipArchive::OpenReadVolume(int number)
{
    if (!dynamic_cast<TAbSpanStream*>(FStream) || !FOwnsStream)
        throw EAbZipBadSpanStream();
    bool abort = false;
    if (FDriveIsRemovable) {
        if (number >= 0) {
            AskDiskNumber(number + 1, abort);
            if (abort)
                throw EAbUserAbort();
        }
        ReopenSpanStream(FArchiveName, mkRemovable, number);
        if (number < 0) {
            FCurrentDisk = 65535;
            while (LocateEndRecord(*FStream) < 0) {
                AskLastDisk(abort);
                if (abort)
                    throw EAbUserAbort();
                ReopenSpanStream(FArchiveName, mkRemovable, number);
                FCurrentDisk = 65535;
            }
        }
        return;
    }
    if (OnRequestImage) {
        std::string imageName = FArchiveName;
        OnRequestImage(this, number, imageName, abort);
        if (abort)
            throw EAbUserAbort();
        ReopenSpanStream(imageName, mkFiles, number);
        return;
    }
    if (number >= 0) {
        const std::string imageName = VolumeName(number);
        if (!rtl::FileExists(imageName))
            ThrowVolumeNotFound(imageName);
        ReopenSpanStream(imageName, mkFiles, number);
        return;
    }
    // The last volume of a set whose volumes are named after the archive.
    FAutoVolumeNames = true;
    for (int k = 1; k <= 99; ++k) {
        const std::string imageName = AbVolumeFileName(FArchiveName, static_cast<std::uint16_t>(k));
        if (!rtl::FileExists(imageName))
            ThrowVolumeNotFound(imageName);
        ReopenSpanStream(imageName, mkFiles, k);
        if (LocateEndRecord(*FStream) >= 0) {
            FCurrentDisk = 65535;
            return;
        }
    }
    throw EAbFileNotFound();
}

void TAbZipArchive::SupplyVolume(rtl::TObject* sender, int imageNumber, bool& abort, std::string& imageName)
{
    auto* span = dynamic_cast<TAbSpanStream*>(sender);
    if (span && span->Mode() == smWriting) {
        AskBlankDisk(abort);
        return;
    }
    if (span && span->MediaKind() == mkRemovable) {
        AskDiskNumber(imageNumber, abort);
        if (!abort)
            FCurrentDisk = imageNumber - 1;
        return;
    }
    // The span stream numbers its volumes as the disks of the set.
    const int disk = imageNumber;
    if (OnRequestImage) {
        OnRequestImage(this, disk, imageName, abort);
    } else if (FAutoVolumeNames) {
        // Only the last volume goes by the archive's own name (VolumeName knows it); any
        // other that is missing is missing, not to be stood in for by another file.
        imageName = VolumeName(disk);
        if (!rtl::FileExists(imageName))
            ThrowVolumeNotFound(imageName);
    } else {
        rtl::TMessageRequest request;
        request.Caption = AbMessageText(abcode::ImageFileName);
        request.Text = AbFormat(AbMessageText(abcode::InsertSpanNumber), {std::int64_t{disk}});
        request.Buttons = rtl::TMsgButtons::OKCancel;
        abort = rtl::ShowMessageBox(request) != rtl::TMsgResult::OK;
    }
    if (!abort) {
        FCurrentDisk = disk;
        if (span && FFooter.IsValid() && disk >= FFooter.DiskNumber)
            span->IgnoreSpanning = true;
    }
}

namespace {

bool AskFloppy(const std::string& text)
{
    rtl::TMessageRequest request;
    request.Caption = AbMessageText(abcode::InsertFloppy);
    request.Text = text;
    request.Buttons = rtl::TMsgButtons::OKCancel;
    return rtl::ShowMessageBox(request) == rtl::TMsgResult::OK;
}

}  // namespace

void TAbZipArchive::AskLastDisk(bool& abort)
{
    abort = false;
    if (OnRequestLastDisk)
        OnRequestLastDisk(this, abort);
    else
        abort = !AskFloppy(AbMessageText(abcode::InsertLastDisk));
}

void TAbZipArchive::AskDiskNumber(int number, bool& abort)
{
    abort = false;
    if (OnRequestNthDisk)
        OnRequestNthDisk(this, static_cast<std::uint8_t>(number), abort);
    else
        abort = !AskFloppy(AbFormat(AbMessageText(abcode::InsertDiskNumber), {std::int64_t{number}}));
}

void TAbZipArchive::AskBlankDisk(bool& abort)
{
    FSpanned = true;
    abort = false;
    if (OnRequestBlankDisk)
        OnRequestBlankDisk(this, abort);
    else
        abort = !AskFloppy(AbMessageText(abcode::InsertBlankDisk));
}

bool TAbZipArchive::NextDirectoryVolume()
{
    if (!FSpanned || FCurrentDisk >= FFooter.DiskNumber)
        return false;
    OpenReadVolume(FCurrentDisk + 1);
    static_cast<TAbSpanStream*>(FStream)->IgnoreSpanning = true;
    return true;
}

void TAbZipArchive::DetectPrefix(std::int64_t endPosition)
{
    // An archive with something in front of it (a program, a script) whose offsets were not
    // adjusted: the directory is not at its stated offset, but ends right before the end
    // record. The difference is the size of what stands in front.
    FPrefixSize = 0;
    if (FFooter.DirectorySize == 0)
        return;
    const std::int64_t actual = endPosition - FFooter.DirectorySize;
    if (actual <= static_cast<std::int64_t>(FFooter.DirectoryOffset))
        return;
    auto signatureAt = [this](std::int64_t position) {
        std::uint8_t bytes[4] = {};
        if (FStream->Seek(position, rtl::soBeginning) != position || ReadUpTo(*FStream, bytes, 4) != 4)
            return std::uint32_t{0};
        return LE32(bytes);
    };
    if (signatureAt(FFooter.DirectoryOffset) != Ab_ZipCentralDirectoryFileHeaderSignature &&
        signatureAt(actual) == Ab_ZipCentralDirectoryFileHeaderSignature)
        FPrefixSize = actual - FFooter.DirectoryOffset;
}

// Reading the directory: find the end record (on the last volume of a spanned set), go to the
// directory's start (on its own volume), and read entries until the end record's position on
// the last volume is reached. The entry count of the end record is not what ends the loop;
// records that legitimately stand between the directory and the end record (a digital
// signature, the ZIP64 end records) do.
void TAbZipArchive::ReadDirectory()
{
    FAutoVolumeNames = false;
    if (FStream->Size() == 0)
        return;

    FStream->Seek(0, rtl::soBeginning);
    std::uint8_t head[4] = {};
    const std::size_t got = ReadUpTo(*FStream, head, 4);
    const std::uint32_t signature = got == 4 ? LE32(head) : 0;
    FIsExecutable = got >= 2 && head[0] == 'M' && head[1] == 'Z';
    auto* span = dynamic_cast<TAbSpanStream*>(FStream);
    if (span)
        FDriveIsRemovable = AbIsRemovableDrive(FArchiveName);

    std::int64_t endPosition = -1;
    if (signature == Ab_ZipSpannedSetSignature || signature == Ab_ZipPossiblySpannedSignature) {
        if (!FDriveIsRemovable)
            endPosition = LocateEndRecord(*FStream);
        if (endPosition < 0) {
            do {
                OpenReadVolume(-1);
                endPosition = LocateEndRecord(*FStream);
            } while (endPosition < 0);
            FSpanned = true;
        }
    } else {
        endPosition = LocateEndRecord(*FStream);
        if (endPosition < 0)
            throw EAbZipInvalid();
    }

    FStream->Seek(endPosition, rtl::soBeginning);
    FFooter.ReadFrom(*FStream);
    FCurrentDisk = FFooter.DiskNumber;
    if (auto* current = dynamic_cast<TAbSpanStream*>(FStream))
        current->SetVolumeNumber(FFooter.DiskNumber);
    if (FFooter.DiskNumber != 0)
        FSpanned = true;
    if (FSpanned && !FDriveIsRemovable)
        FAutoVolumeNames = true;

    // ZIP64 archives keep their real directory position in records this reader does not read.
    // Saturated counts and sizes do no harm; an offset or a disk number that is, does.
    const bool saturated = FFooter.DirectoryOffset == 0xFFFFFFFF || FFooter.DiskNumber == 0xFFFF ||
                           FFooter.StartDiskNumber == 0xFFFF;
    if (saturated && endPosition >= 20) {
        std::uint8_t locator[4] = {};
        FStream->Seek(endPosition - 20, rtl::soBeginning);
        if (ReadUpTo(*FStream, locator, 4) == 4 && LE32(locator) == Ab_Zip64EndCentralDirectoryLocatorSignature) {
            EAbZipInvalid error;
            error.SetMessage(error.Message() + ": the archive needs ZIP64 records, which are not supported");
            throw error;
        }
    }

    if (FFooter.StartDiskNumber != FFooter.DiskNumber) {
        OpenReadVolume(FFooter.StartDiskNumber);
        static_cast<TAbSpanStream*>(FStream)->IgnoreSpanning = true;
    } else if (!FSpanned) {
        DetectPrefix(endPosition);
    }

    // Volume switches hand the reader the stream of the new volume.
    TDirectoryReader* readerRef = nullptr;
    auto nextVolume = [&, this] {
        if (!NextDirectoryVolume())
            return false;
        readerRef->Restart(FStream);
        return true;
    };
    TDirectoryReader reader(FStream, nextVolume);
    readerRef = &reader;
    reader.Seek(static_cast<std::int64_t>(FFooter.DirectoryOffset) + FPrefixSize, rtl::soBeginning);

    std::int64_t lowestOffset = INT64_MAX;
    std::int64_t count = 0;
    for (;;) {
        if (FSpanned && FCurrentDisk < FFooter.DiskNumber && reader.AtVolumeEnd()) {
            if (!nextVolume())
                break;
            continue;
        }
        if (!(reader.Position() < endPosition || FCurrentDisk != FFooter.DiskNumber))
            break;
        std::uint32_t next = 0;
        if (!reader.Peek32(next) || next == Ab_ZipDigitalSignatureSignature ||
            next == Ab_Zip64EndCentralDirectorySignature || next == Ab_Zip64EndCentralDirectoryLocatorSignature)
            break;
        // Entries present while the end record counts none.
        if (FFooter.TotalEntries == 0)
            throw EAbZipInvalid();

        auto item = std::make_unique<TAbZipItem>();
        item->ReadFrom(reader);
        if (!FSpanned)
            item->SetRelativeOffset(item->RelativeOffset() + FPrefixSize);
        if (FIsExecutable && item->RelativeOffset() < lowestOffset)
            lowestOffset = item->RelativeOffset();
        item->SetAction(aaNone);
        FItemList.Append(item.release());
        ++count;

        bool abort = false;
        ReportArchiveProgress(static_cast<std::uint8_t>(count * 100 / FFooter.TotalEntries), abort);
        if (abort) {
            FStatus = asInvalid;
            throw EAbUserAbort();
        }
    }

    bool abort = false;
    ReportArchiveProgress(100, abort);
    if (FIsExecutable)
        FStubSize = lowestOffset == INT64_MAX ? 0 : static_cast<std::uint32_t>(lowestOffset);
    FIsDirty = false;
    // Entry data may run on into the next volume: only the last volume ignores spanning.
    if (auto* current = dynamic_cast<TAbSpanStream*>(FStream); current && FSpanned)
        current->IgnoreSpanning = FCurrentDisk >= FFooter.DiskNumber;
}
