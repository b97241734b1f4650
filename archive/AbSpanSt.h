// The stream through which an archive opened by file name is read. For a single-file
// archive it passes reads and seeks straight to the file; at the ends of the file it can
// ask its owner for the next (or previous) volume of a spanned set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/Streams.h"

// Asks for another volume: the handler may change ImageName and sets Abort to cancel.
using TAbRequestImageEvent =
    std::function<void(rtl::TObject* Sender, int ImageNumber, std::string& ImageName, bool& Abort)>;

enum TAbSpanMode : std::uint8_t { smReading = 0, smWriting = 1 };
// What the volumes are on: removable disks (one volume a disk) or files side by side.
enum TAbMediaKind : std::uint8_t { mkRemovable = 0, mkFiles = 1 };

class TAbSpanStream : public rtl::TStream {
public:
    // Raises EAbException "Full Path Required" for a name that is not absolute, and the
    // file stream's open errors.
    TAbSpanStream(const std::string& fileName, std::int64_t sizeLimit, TAbMediaKind mediaKind,
                  std::uint16_t openMode);
    ~TAbSpanStream() override;

    // Reads from the current volume. A read of 1 or more bytes at the very end of a volume,
    // with a volume request bound and not ignoring spanning, first moves to the next volume
    // (EAbUserAbort when the request is cancelled, EAbFileNotFound when the named volume
    // is not usable). A read never continues across a volume boundary.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Reading mode writes nothing.
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;

    // True when the medium gives a free-space figure, or when no file of that name exists.
    bool MediaUsable(const std::string& fileName);

    TAbSpanMode Mode() const { return FMode; }
    TAbMediaKind MediaKind() const { return FMediaKind; }
    int VolumeNumber() const { return FVolumeNumber; }
    const std::string& ImageName() const { return FImageName; }
    // Set for good the first time a read moved to the next volume by itself.
    bool SelfMoved() const { return FSelfMoved; }

    // While set the stream never leaves the current volume; seeks are clamped to it.
    bool IgnoreSpanning = false;
    // Bound by the ZIP archive to its volume supply.
    TAbRequestImageEvent OnRequestImage;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    TAbSpanMode FMode = smReading;
    TAbMediaKind FMediaKind = mkFiles;
    int FVolumeNumber = 0;
    std::string FImageName;
    bool FSelfMoved = false;
};
