// The ZIP reader: the on-disk records, the search for the end of central directory record,
// the central directory read into TAbZipItem entries, and TAbZipArchive, the ZIP kind of the
// archive model. Extraction is delegated to the procedures a component installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbSpanSt.h"
#include "archive/AbZipCry.h"
#include "rtl/Streams.h"

inline constexpr std::uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t Ab_ZipCentralDirectoryFileHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
inline constexpr std::uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;
inline constexpr std::uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;
// Records that may stand between the central directory and its end record.
inline constexpr std::uint32_t Ab_ZipDigitalSignatureSignature = 0x05054B50;
inline constexpr std::uint32_t Ab_Zip64EndCentralDirectorySignature = 0x06064B50;
inline constexpr std::uint32_t Ab_Zip64EndCentralDirectoryLocatorSignature = 0x07064B50;

// Compression method codes.
enum TAbZipCompressionMethod : std::uint8_t {
    cmStored = 0,
    cmShrunk = 1,
    cmReduced1 = 2,
    cmReduced2 = 3,
    cmReduced3 = 4,
    cmReduced4 = 5,
    cmImploded = 6,
    cmTokenized = 7,
    cmDeflated = 8,
    cmEnhancedDeflated = 9,
    cmDCLImploded = 10,
};

// General purpose flag bits this reader looks at.
inline constexpr std::uint16_t Ab_FlagEncrypted = 0x0001;
inline constexpr std::uint16_t Ab_FlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t Ab_FlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t Ab_FlagUTF8 = 0x0800;

// The table's name of a compression method ("Stored", "Deflated", ...), "Unknown" for a code
// without one.
std::string AbZipMethodName(std::uint8_t method);

// ---- Records ---------------------------------------------------------------------------------

// An extra field, held as raw bytes.
class TAbExtraField : public rtl::TObject {
public:
    const std::vector<std::uint8_t>& Buffer() const { return FBuffer; }
    // Replaces the bytes with a copy.
    void Assign(const std::uint8_t* data, std::size_t count);
    void Clear();
    // Reads count bytes from the stream; EAbZipInvalid when fewer are there.
    void LoadFromStream(rtl::TStream& stream, std::size_t count);

protected:
    virtual void ExtraChanged() {}

private:
    std::vector<std::uint8_t> FBuffer;
};

// What local and central headers share.
class TAbZipFileHeader : public rtl::TObject {
public:
    bool IsValid() const { return Signature == ValidSignature; }
    bool IsEncrypted() const { return (GeneralPurposeBitFlag & Ab_FlagEncrypted) != 0; }
    std::uint8_t CompressionMethod() const { return static_cast<std::uint8_t>(FCompressionMethod & 0xFF); }
    // Stores the low 7 bits.
    void SetCompressionMethod(std::uint16_t value) { FCompressionMethod = value & 0x7F; }
    std::uint16_t RawCompressionMethod() const { return FCompressionMethod; }
    // Implode only: 1 for a 4 KiB, 2 for an 8 KiB dictionary; 0 for other methods.
    std::uint8_t DictionarySize() const;
    // Implode only: 3 with a literal tree, 2 without; 0 for other methods.
    std::uint8_t ShannonFanoTreeCount() const;

    std::uint32_t ValidSignature;
    std::uint32_t Signature = 0;
    std::uint16_t VersionNeededToExtract = 0;
    std::uint16_t GeneralPurposeBitFlag = 0;
    std::uint16_t LastModFileTime = 0;
    std::uint16_t LastModFileDate = 0;
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::string FileName;
    TAbExtraField ExtraField;

protected:
    explicit TAbZipFileHeader(std::uint32_t validSignature) : ValidSignature(validSignature) {}
    std::uint16_t FCompressionMethod = 0;
};

class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
    TAbZipLocalFileHeader() : TAbZipFileHeader(Ab_ZipLocalFileHeaderSignature) {}
    // Reads the 30-byte record, the name and the extra field; EAbZipInvalid for a wrong
    // signature or a record cut short. The stream then stands at the entry's data.
    void ReadFrom(rtl::TStream& stream);
};

class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    TAbZipDirectoryFileHeader() : TAbZipFileHeader(Ab_ZipCentralDirectoryFileHeaderSignature) {}
    // Reads the 46-byte record, the name, the extra field and the comment; EAbZipInvalid for
    // a wrong signature or a record cut short.
    void ReadFrom(rtl::TStream& stream);

    std::uint16_t VersionMadeBy = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalFileAttributes = 0;
    std::uint32_t ExternalFileAttributes = 0;
    std::uint32_t RelativeOffset = 0;
    std::string FileComment;
};

class TAbZipDirectoryFileFooter : public rtl::TObject {
public:
    static constexpr std::size_t FixedSize = 22;
    bool IsValid() const { return Signature == Ab_ZipEndCentralDirectorySignature; }
    // Reads the 22-byte record and the comment; EAbZipInvalid for a wrong signature or a
    // record cut short.
    void ReadFrom(rtl::TStream& stream);

    std::uint32_t Signature = 0;
    std::uint16_t DiskNumber = 0;
    std::uint16_t StartDiskNumber = 0;
    std::uint16_t EntriesOnDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t DirectorySize = 0;
    std::uint32_t DirectoryOffset = 0;
    std::string ZipfileComment;
};

struct TAbZipDataDescriptor {
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
};

// ---- One entry -------------------------------------------------------------------------------

class TAbZipItem : public TAbArchiveItem {
public:
    TAbZipItem() = default;

    // Reads one central directory record at the stream's position and fills the item. A name
    // made by an MS-DOS host without the UTF-8 flag is turned from code page 437 into UTF-8.
    void ReadFrom(rtl::TStream& stream);

    std::int64_t PackedSize() const override { return FItemInfo.CompressedSize; }
    std::uint32_t CRC32() const override { return FItemInfo.CRC32; }
    std::uint32_t Attributes() const override { return FItemInfo.ExternalFileAttributes; }
    bool Encrypted() const override { return FItemInfo.IsEncrypted(); }
    std::uint16_t DosDate() const override { return FItemInfo.LastModFileDate; }
    std::uint16_t DosTime() const override { return FItemInfo.LastModFileTime; }
    std::int64_t UnpackedSize() const override { return FItemInfo.UncompressedSize; }
    void SetPackedSize(std::int64_t value) override;
    void SetCRC32(std::uint32_t value) override { FItemInfo.CRC32 = value; }
    void SetAttributes(std::uint32_t value) override { FItemInfo.ExternalFileAttributes = value; }
    // Also sets the record's name and its host byte: 0, or 11 for a name with bytes of 128
    // or more.
    void SetStoredName(const std::string& value) override;
    void SetDosDate(std::uint16_t value) override { FItemInfo.LastModFileDate = value; }
    void SetDosTime(std::uint16_t value) override { FItemInfo.LastModFileTime = value; }
    void SetUnpackedSize(std::int64_t value) override;

    std::uint8_t CompressionMethod() const { return FItemInfo.CompressionMethod(); }
    void SetCompressionMethod(std::uint16_t value) { FItemInfo.SetCompressionMethod(value); }
    std::uint16_t GeneralPurposeBitFlag() const { return FItemInfo.GeneralPurposeBitFlag; }
    void SetGeneralPurposeBitFlag(std::uint16_t value) { FItemInfo.GeneralPurposeBitFlag = value; }
    std::uint16_t DiskNumberStart() const { return FItemInfo.DiskNumberStart; }
    void SetDiskNumberStart(std::uint16_t value) { FItemInfo.DiskNumberStart = value; }
    const TAbExtraField& ExtraField() const { return FItemInfo.ExtraField; }
    // Where the local header stands in its volume (any prefix in front of an archive whose
    // offsets were not adjusted included).
    std::int64_t RelativeOffset() const { return FRelativeOffset; }
    void SetRelativeOffset(std::int64_t value) { FRelativeOffset = value; }
    std::uint16_t VersionMadeBy() const { return FItemInfo.VersionMadeBy; }
    void SetVersionMadeBy(std::uint16_t value) { FItemInfo.VersionMadeBy = value; }
    std::uint16_t VersionNeededToExtract() const { return FItemInfo.VersionNeededToExtract; }
    std::uint8_t DictionarySize() const { return FItemInfo.DictionarySize(); }
    std::uint8_t ShannonFanoTreeCount() const { return FItemInfo.ShannonFanoTreeCount(); }
    const std::string& FileComment() const { return FItemInfo.FileComment; }
    // The name exactly as stored, before any code-page conversion.
    const std::string& RawFileName() const { return FItemInfo.FileName; }
    std::uint16_t InternalFileAttributes() const { return FItemInfo.InternalFileAttributes; }

    const TAbZipDirectoryFileHeader& ItemInfo() const { return FItemInfo; }

private:
    TAbZipDirectoryFileHeader FItemInfo;
    std::int64_t FRelativeOffset = 0;
};

// ---- Kind and end record ---------------------------------------------------------------------

// 0 not a ZIP archive, 1 a ZIP archive, 2 a spanned ZIP archive. The position is restored.
int ZipKindOf(rtl::TStream& stream);

// The position of the end of central directory record, or -1. Searches from the end
// backwards through the whole stream in growing windows. A span stream is left ignoring
// spanning when a record was found.
std::int64_t LocateEndRecord(rtl::TStream& stream);

// ---- The ZIP archive ---------------------------------------------------------------------------

class TAbZipArchive;

using TAbZipExtractToFileProc = std::function<void(TAbZipArchive* Sender, TAbZipItem* Item, const std::string& NewName)>;
using TAbZipExtractToStreamProc = std::function<void(TAbZipArchive* Sender, TAbZipItem* Item, rtl::TStream* OutStream)>;
using TAbZipTestProc = std::function<void(TAbZipArchive* Sender, TAbZipItem* Item)>;
using TAbRequestDiskEvent = std::function<void(rtl::TObject* Sender, bool& Abort)>;
using TAbRequestNthDiskEvent = std::function<void(rtl::TObject* Sender, std::uint8_t DiskNumber, bool& Abort)>;

class TAbZipArchive : public TAbArchive {
public:
    // CreateForFile: reads the file (and the other volumes of a spanned set) through a span
    // stream, which needs an absolute name ("Full Path Required").
    TAbZipArchive(const std::string& fileName, std::uint16_t mode);
    // CreateForStream: the stream stays the caller's.
    TAbZipArchive(rtl::TStream* stream, const std::string& archiveName);
    ~TAbZipArchive() override;

    bool Capability() const override { return true; }
    // EAbZipNoExtraction when no procedure is installed.
    void ExtractIntoFile(int index, const std::string& outputName) override;
    void ExtractIntoStream(int index, rtl::TStream* stream) override;
    void VerifyEntry(int index) override;
    // See the class comment of the reader in the source.
    void ReadDirectory() override;
    void WriteArchive() override;
    void SupplyVolume(rtl::TObject* sender, int imageNumber, bool& abort, std::string& imageName) override;

    virtual void AskLastDisk(bool& abort);
    virtual void AskDiskNumber(int number, bool& abort);
    virtual void AskBlankDisk(bool& abort);

    // Opens volume number (0 for the first, -1 for the last) of a spanned set for reading.
    void OpenReadVolume(int number);
    // The volume now open: the disk number the archive stream reads.
    int CurrentDisk() const;
    // The number of the last volume (the one with the end record).
    int LastDisk() const { return FFooter.DiskNumber; }

    TAbZipItem* ZipItemAt(int index) const { return static_cast<TAbZipItem*>(ItemAt(index)); }
    const TAbZipDirectoryFileFooter& EndRecord() const { return FFooter; }
    bool IsExecutable() const { return FIsExecutable; }
    std::uint32_t StubSize() const { return FStubSize; }
    // Bytes in front of an archive whose offsets were not adjusted for them.
    std::int64_t PrefixSize() const { return FPrefixSize; }
    bool DriveIsRemovable() const { return FDriveIsRemovable; }
    bool AutoVolumeNames() const { return FAutoVolumeNames; }

    std::uint8_t CompressionMethodToUse = 2;
    std::uint8_t DeflationOption = 1;
    std::string Password;
    std::uint8_t PasswordRetries = 3;

    TAbZipExtractToFileProc ExtractHelper;
    TAbZipExtractToStreamProc ExtractToStreamHelper;
    TAbZipTestProc TestHelper;

    TAbNeedPasswordEvent OnNeedPassword;
    TAbRequestDiskEvent OnRequestLastDisk;
    TAbRequestNthDiskEvent OnRequestNthDisk;
    TAbRequestDiskEvent OnRequestBlankDisk;

private:
    void Setup();
    void BindSpanStream(TAbSpanStream* stream);
    // Replaces the archive's span stream by one on name; baseDisk is the volume it holds.
    void ReopenSpanStream(const std::string& name, TAbMediaKind media, int baseDisk);
    // The file name of a volume of a set whose volumes are named after the archive.
    std::string VolumeName(int number) const;
    // Moves the directory reader to the next volume; false when there is none.
    bool NextDirectoryVolume();
    // Finds where the central directory really starts when it is not at its stated offset.
    void DetectPrefix(std::int64_t endPosition);

    int FCurrentDisk = 65535;
    bool FDriveIsRemovable = false;
    TAbZipDirectoryFileFooter FFooter;
    bool FIsExecutable = false;
    std::uint32_t FStubSize = 0;
    std::int64_t FPrefixSize = 0;
    bool FAutoVolumeNames = false;
};
