#include "archive/AbSpanSt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/Files.h"

// Reads are buffered: the ZIP reader takes headers field by field, and a system call for
// every field would make large directories slow to open (10,000 entries read field by
// field: about 5 ms buffered, 0.8 s with a system call each). The buffer holds bytes
// [BufStart, BufStart + BufLen) of the current volume and never anything of another one,
// so the logical position Pos decides every volume move exactly as an unbuffered stream
// would. Reads of at least a buffer's size go straight to the file.
struct TAbSpanStream::Impl {
    static constexpr std::size_t kBufferSize = 64 * 1024;

    std::unique_ptr<rtl::TFileStream> File;
    std::uint16_t OpenMode = 0;
    std::int64_t SizeLimit = 0;
    std::int64_t FreeBytes = 0;
    bool Cancelled = false;

    std::int64_t Pos = 0;       // the stream's position in the current volume
    std::int64_t FilePos = 0;   // where the file's own offset stands
    std::int64_t Size = 0;      // the volume's size when last asked
    std::vector<std::uint8_t> Buffer;
    std::int64_t BufStart = 0;
    std::size_t BufLen = 0;

    void Open(const std::string& name)
    {
        File.reset();
        Pos = FilePos = Size = 0;
        BufLen = 0;
        File = std::make_unique<rtl::TFileStream>(name, OpenMode);
        Size = File->Size();
    }

    std::int64_t RefreshSize()
    {
        if (File)
            Size = File->Size();
        return Size;
    }

    // Reads up to count bytes of the file from offset `at`.
    std::size_t ReadFileAt(std::int64_t at, std::uint8_t* out, std::size_t count)
    {
        if (FilePos != at) {
            if (File->Seek(at, rtl::soBeginning) != at)
                return 0;
            FilePos = at;
        }
        std::size_t done = 0;
        while (done < count) {
            const std::size_t n = File->Read(out + done, count - done);
            if (n == 0)
                break;
            done += n;
        }
        FilePos += static_cast<std::int64_t>(done);
        return done;
    }

    // Reads from the current volume only, as the plain file would.
    std::size_t ReadVolume(void* buffer, std::size_t count)
    {
        if (!File || count == 0)
            return 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        // What the buffer already holds at Pos.
        if (Pos >= BufStart && Pos < BufStart + static_cast<std::int64_t>(BufLen)) {
            const auto offset = static_cast<std::size_t>(Pos - BufStart);
            done = std::min(count, BufLen - offset);
            std::memcpy(out, Buffer.data() + offset, done);
            Pos += static_cast<std::int64_t>(done);
        }
        if (done == count)
            return done;
        const std::size_t left = count - done;
        if (left >= kBufferSize) {
            const std::size_t n = ReadFileAt(Pos, out + done, left);
            Pos += static_cast<std::int64_t>(n);
            return done + n;
        }
        if (Buffer.empty())
            Buffer.resize(kBufferSize);
        BufStart = Pos;
        BufLen = ReadFileAt(Pos, Buffer.data(), kBufferSize);
        const std::size_t n = std::min(left, BufLen);
        std::memcpy(out + done, Buffer.data(), n);
        Pos += static_cast<std::int64_t>(n);
        return done + n;
    }

    // Moves within the current volume (0 <= target <= its size).
    std::int64_t MoveTo(std::int64_t target)
    {
        Pos = target;
        return target;
    }
};

TAbSpanStream::TAbSpanStream(const std::string& fileName, std::int64_t sizeLimit, TAbMediaKind mediaKind,
                             std::uint16_t openMode)
    : FImpl(std::make_unique<Impl>())
{
    if (AbClassifyPath(fileName) != pkAbsolute)
        throw EAbException("Full Path Required");
    FMode = (openMode == rtl::fmCreate || (openMode & 0x0001) != 0) ? smWriting : smReading;
    FImageName = fileName;
    FMediaKind = mediaKind;
    FImpl->SizeLimit = sizeLimit;
    FImpl->OpenMode = openMode;
    const bool usable = MediaUsable(fileName);
    if (FMode == smWriting && !usable)
        throw EAbException("Invalid Media");
    FImpl->Open(fileName);
}

TAbSpanStream::~TAbSpanStream() = default;

void TAbSpanStream::SetVolumeNumber(int number)
{
    FVolumeNumber = number;
}

bool TAbSpanStream::MediaUsable(const std::string& fileName)
{
    FImpl->FreeBytes = AbFreeSpaceFor(fileName);
    return FImpl->FreeBytes != -1 || !rtl::FileExists(fileName);
}

int TAbSpanStream::ImageNumber() const
{
    return FMediaKind == mkRemovable ? FVolumeNumber + 1 : FVolumeNumber;
}

void TAbSpanStream::RequestImage()
{
    bool cancelled = false;
    OnRequestImage(this, ImageNumber(), FImageName, cancelled);
    FImpl->Cancelled = cancelled;
    if (cancelled)
        throw EAbUserAbort();
}

void TAbSpanStream::OpenImage()
{
    if (!MediaUsable(FImageName))
        throw EAbFileNotFound();
    FImpl->Open(FImageName);
}

void TAbSpanStream::MoveToNextVolume()
{
    FImpl->File.reset();
    FImpl->BufLen = 0;
    ++FVolumeNumber;
    RequestImage();
    FSelfMoved = true;
    OpenImage();
}

void TAbSpanStream::MoveToPreviousVolume()
{
    --FVolumeNumber;
    try {
        RequestImage();
        OpenImage();
    } catch (...) {
        // A cancelled or missing volume leaves the stream where it was.
        if (FImpl->File)
            ++FVolumeNumber;
        throw;
    }
}

std::size_t TAbSpanStream::Read(void* buffer, std::size_t count)
{
    Impl& s = *FImpl;
    if (FMode == smReading && !IgnoreSpanning && count > 0 && s.File && OnRequestImage) {
        // At the very end of the volume: the next read belongs to the next volume. The
        // buffer is asked first, so the size is looked up only near the end.
        const bool buffered = s.Pos >= s.BufStart && s.Pos < s.BufStart + static_cast<std::int64_t>(s.BufLen);
        if (!buffered && s.Pos == s.RefreshSize())
            MoveToNextVolume();
    }
    return s.ReadVolume(buffer, count);
}

std::size_t TAbSpanStream::Write(const void* buffer, std::size_t count)
{
    // Splitting an archive into volumes while writing is not part of this engine: in
    // writing mode the data goes to the one file; in reading mode nothing is written.
    if (FMode != smWriting || !FImpl->File)
        return 0;
    if (FImpl->FilePos != FImpl->Pos)
        FImpl->FilePos = FImpl->File->Seek(FImpl->Pos, rtl::soBeginning);
    const std::size_t n = FImpl->File->Write(buffer, count);
    FImpl->BufLen = 0;
    FImpl->FilePos += static_cast<std::int64_t>(n);
    FImpl->Pos = FImpl->FilePos;
    return n;
}

std::int64_t TAbSpanStream::Seek(std::int64_t offset, rtl::TSeekOrigin origin)
{
    Impl& s = *FImpl;
    if (!s.File)
        return -1;
    if (FMode == smWriting)
        return s.Pos;

    const std::int64_t old = s.Pos;
    std::int64_t target = old;
    switch (origin) {
    case rtl::soBeginning: target = offset; break;
    case rtl::soCurrent: target = old + offset; break;
    case rtl::soEnd: target = s.RefreshSize() + offset; break;
    default: break;
    }
    // Positions up to the size last seen need no system call; beyond it, ask again.
    if (target > s.Size)
        s.RefreshSize();

    if (IgnoreSpanning)
        target = std::clamp<std::int64_t>(target, 0, s.Size);
    if (target >= 0 && target <= s.Size)
        return s.MoveTo(target);
    if (!OnRequestImage)
        return old;

    if (target < 0) {
        // Back through as many volumes as the target reaches; there is none before the
        // first, where the stream stays and the seek fails as a file's would.
        while (target < 0) {
            if (FVolumeNumber <= 0)
                return -1;
            MoveToPreviousVolume();
            target += s.Size;
        }
        return s.MoveTo(target);
    }
    // On through the following volumes, less the size of each one left behind.
    while (target > s.Size) {
        target -= s.Size;
        MoveToNextVolume();
    }
    return s.MoveTo(target);
}

std::int64_t TAbSpanStream::Size()
{
    return FImpl->File ? FImpl->RefreshSize() : 0;
}
