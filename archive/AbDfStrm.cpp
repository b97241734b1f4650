#include "archive/AbDfStrm.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "rtl/Exceptions.h"

namespace {

// Bytes asked for per refill, carried bytes included.
constexpr std::int64_t kBlockSize = 16384;
// Zero bytes kept behind the data: the 8-byte loads reach at most 16 bytes past it.
constexpr std::int64_t kPadding = 32;
// A refill keeps up to 4 bytes before the carried ones (the bits still to be taken of the
// last word), up to 3 carried bytes, the block and up to 3 filler bytes.
constexpr std::int64_t kBufferSize = 4 + kBlockSize + 3 + kPadding + 8;

}  // namespace

TAbDfInBitStream::TAbDfInBitStream(rtl::TStream* source, TAbProgressHandler progress, std::int64_t expectedSize)
    : FSource(source), FBuffer(static_cast<std::size_t>(kBufferSize), 0)
{
    rtl::Assert(source != nullptr, "TAbDfInBitStream.Create: Cannot create a bit stream wrapping a nil stream");
    if (progress && expectedSize > 0) {
        FProgress = std::move(progress);
        FExpectedSize = expectedSize;
    }
}

TAbDfInBitStream::~TAbDfInBitStream()
{
    // Inflate restores the position itself so that a failing seek is reported; a
    // destructor cannot raise.
    try {
        RestoreSourcePosition();
    } catch (...) {
    }
}

void TAbDfInBitStream::RestoreSourcePosition()
{
    if (FRestored)
        return;
    FRestored = true;
    // Filler bytes are not the source's; a stream that ended inside them has consumed
    // everything it had.
    const std::int64_t consumed =
        std::min(static_cast<std::int64_t>((BitsConsumed() + 7) / 8), FSourceBytes);
    const std::int64_t position = FSource->Seek(0, rtl::soCurrent);
    FSource->Seek(position - (FSourceBytes - consumed), rtl::soBeginning);
}

void TAbDfInBitStream::RaiseNoMoreData(const char* where)
{
    throw EAbInternalInflateError(std::string("no more compressed data in stream [TAbDfInBitStream.") + where + "]");
}

void TAbDfInBitStream::SeekBit(std::uint64_t bit)
{
    FIn = static_cast<std::int64_t>(bit / 8) - FBufferStart;
    std::uint64_t word;
    std::memcpy(&word, FBuffer.data() + FIn, 8);
    FBits = LittleEndian(word) >> (bit & 7);
    FCount = 64 - static_cast<unsigned>(bit & 7);
    FIn += 8;
}

bool TAbDfInBitStream::Refill(std::int64_t carryFrom)
{
    const std::uint64_t consumed = BitsConsumed();
    for (;;) {
        const std::int64_t carried = FDataEnd - carryFrom;
        if (carried == 0 && FSourceAtEnd)
            return false;

        // Keep the carried bytes and the bytes of the bit buffer not yet taken.
        std::int64_t keepFrom = std::min(static_cast<std::int64_t>(consumed / 8), carryFrom);
        keepFrom = std::max(keepFrom, FBufferStart);
        const std::int64_t shift = keepFrom - FBufferStart;
        std::memmove(FBuffer.data(), FBuffer.data() + shift, static_cast<std::size_t>(FDataEnd - keepFrom));
        FBufferStart = keepFrom;
        FIn -= shift;  // the cursor stays valid should the read below raise

        std::size_t got = 0;
        if (!FSourceAtEnd)
            got = FSource->Read(FBuffer.data() + (FDataEnd - FBufferStart),
                                static_cast<std::size_t>(kBlockSize - carried));
        if (got == 0)
            FSourceAtEnd = true;
        FSourceBytes += static_cast<std::int64_t>(got);
        FDataEnd += static_cast<std::int64_t>(got);
        std::memset(FBuffer.data() + (FDataEnd - FBufferStart), 0, static_cast<std::size_t>(kPadding + 3));

        const std::int64_t held = FDataEnd - carryFrom;
        if (held == 0) {
            FWordEnd = FDataEnd;
            SeekBit(consumed);
            return false;
        }
        if (got == 0 && held % 4 != 0)
            FDataEnd += 4 - held % 4;  // filler: zeros that count as data
        FWordEnd = carryFrom + (FDataEnd - carryFrom) / 4 * 4;
        SeekBit(consumed);

        if (FProgress)
            FProgress(static_cast<int>(std::nearbyint(static_cast<double>(FSourceBytes) * 100.0 /
                                                      static_cast<double>(FExpectedSize))));
        // A source that gave fewer than 4 bytes without being at its end is asked again,
        // so that no word is ever read past the data.
        if (got > 0 && held < 4)
            continue;
        return true;
    }
}

bool TAbDfInBitStream::ReadBit()
{
    const std::uint64_t consumed = BitsConsumed();
    if (consumed + 1 > 8 * static_cast<std::uint64_t>(FWordEnd))
        Refill(FWordEnd);
    if (consumed + 1 > 8 * static_cast<std::uint64_t>(FDataEnd))
        RaiseNoMoreData("ReadBit");
    LoadBits();
    const bool bit = FBits & 1;
    FBits >>= 1;
    FCount -= 1;
    return bit;
}

std::uint32_t TAbDfInBitStream::ReadBits(int count)
{
    if (count < 1 || count > 16)
        throw EAbInternalInflateError("count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    const auto n = static_cast<unsigned>(count);
    const std::uint64_t consumed = BitsConsumed();
    if (consumed + n > 8 * static_cast<std::uint64_t>(FWordEnd))
        Refill(FWordEnd);
    if (consumed + n > 8 * static_cast<std::uint64_t>(FDataEnd))
        RaiseNoMoreData("ReadBits");
    LoadBits();
    const auto value = static_cast<std::uint32_t>(FBits & ((1u << n) - 1));
    FBits >>= n;
    FCount -= n;
    return value;
}

std::uint32_t TAbDfInBitStream::PeekBits(int count)
{
    rtl::Assert(count >= 0 && count <= 32,
                "TAbDfInBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
    Need(static_cast<unsigned>(count));
    FLastPeek = count;
    return static_cast<std::uint32_t>(FBits & ((std::uint64_t{1} << count) - 1));
}

void TAbDfInBitStream::DiscardBits(int count)
{
    if (count < 1 || count > 32)
        throw EAbInternalInflateError(
            "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    rtl::Assert(count <= FLastPeek, "TAbDfInBitStream.DiscardBits: discarding more bits than peeked");
    FLastPeek = 0;
    LoadBits();
    Take(static_cast<unsigned>(count), "DiscardBits");
}

void TAbDfInBitStream::AlignToByte()
{
    // The bit buffer always holds whole bytes' worth of bits past a byte boundary, so
    // the bits up to the next boundary are there.
    const auto n = static_cast<unsigned>((0 - BitsConsumed()) & 7);
    FBits >>= n;
    FCount -= n;
}

void TAbDfInBitStream::ReadBuffer(void* buffer, std::size_t count)
{
    rtl::Assert(BitsConsumed() % 8 == 0,
                "TAbDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t pos = static_cast<std::int64_t>(BitsConsumed() / 8);
    while (count > 0) {
        if (pos == FDataEnd) {
            SeekBit(8 * static_cast<std::uint64_t>(pos));
            if (!Refill(FDataEnd))
                RaiseNoMoreData("ReadBuffer");
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), FDataEnd - pos));
        std::memcpy(out, FBuffer.data() + (pos - FBufferStart), n);
        pos += static_cast<std::int64_t>(n);
        out += n;
        count -= n;
    }
    SeekBit(8 * static_cast<std::uint64_t>(pos));
    // Whole words are taken from here on.
    FWordEnd = pos + (FDataEnd - pos) / 4 * 4;
}
