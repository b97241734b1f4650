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
    // Reading mode writes nothing. (Writing mode writes to the one file: splitting an
    // archive into volumes is not part of this engine.)
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Within the current volume as the file's own seek. Outside it, with a volume request
    // bound and not ignoring spanning, the stream moves on through the following volumes
    // (the target less the size of each volume left behind) or back through the previous
    // ones, and returns the position in the volume it lands on; before volume 0 it stays
    // and returns -1. Without a request it stays and returns the old position. While
    // ignoring spanning the target is clamped to the current volume.
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
    // The size of the current volume.
    std::int64_t Size() override;

    // True when the medium gives a free-space figure, or when no file of that name exists.
    bool MediaUsable(const std::string& fileName);

    TAbSpanMode Mode() const { return FMode; }
    TAbMediaKind MediaKind() const { return FMediaKind; }
    int VolumeNumber() const { return FVolumeNumber; }
    // The volume number of a stream opened on a volume other than the first, so that its
    // volume requests name the volumes that really follow (or precede) it.
    void SetVolumeNumber(int number);
    const std::string& ImageName() const { return FImageName; }
    // Set for good the first time a read moved to the next volume by itself.
    bool SelfMoved() const { return FSelfMoved; }

    // While set the stream never leaves the current volume; seeks are clamped to it.
    bool IgnoreSpanning = false;
    // Bound by the ZIP archive to its volume supply.
    TAbRequestImageEvent OnRequestImage;

private:
    int ImageNumber() const;
    void RequestImage();
    void OpenImage();
    void MoveToNextVolume();
    void MoveToPreviousVolume();

    struct Impl;
    std::unique_ptr<Impl> FImpl;
    TAbSpanMode FMode = smReading;
    TAbMediaKind FMediaKind = mkFiles;
    int FVolumeNumber = 0;
    std::string FImageName;
    bool FSelfMoved = false;
};
