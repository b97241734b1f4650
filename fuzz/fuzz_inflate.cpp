// Inflate on arbitrary bytes: it never crashes, hangs or touches memory it does not own,
// it fails only with EAbInflateError, and whenever zlib accepts the bytes as a raw deflate
// stream, Inflate gives the same output, checksum and consumed size.
//
// The first byte chooses the settings: bit 0 Deflate64, bits 1-3 how many bytes the
// source hands out per read, bit 4 test-only, bit 5 a partial-output limit, bit 6
// Adler-32. The rest is the stream.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/AbDfBase.h"
#include "archive/AbDfDec.h"
#include "rtl/Streams.h"

namespace {

// Hands out at most Chunk bytes per read.
class TFuzzSource : public rtl::TStream {
public:
    TFuzzSource(const std::uint8_t* data, std::size_t size, std::size_t chunk) : FData(data), FSize(size), FChunk(chunk) {}
    std::size_t Read(void* buffer, std::size_t count) override
    {
        const std::size_t n = std::min({count, FChunk, FSize - FPos});
        if (n > 0)
            std::memcpy(buffer, FData + FPos, n);
        FPos += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override
    {
        const std::int64_t base = origin == rtl::soBeginning ? 0 : origin == rtl::soCurrent ? static_cast<std::int64_t>(FPos) : static_cast<std::int64_t>(FSize);
        if (base + offset < 0)
            return -1;
        FPos = static_cast<std::size_t>(base + offset);
        return static_cast<std::int64_t>(FPos);
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FChunk;
    std::size_t FPos = 0;
};

// Keeps the first bytes written (enough for any plain Deflate stream of fuzzer size) and
// counts the rest, so Deflate64's long copies cannot fill the memory.
class TFuzzSink : public rtl::TStream {
public:
    static constexpr std::size_t Kept = 16u << 20;
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override
    {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        if (Bytes.size() < Kept)
            Bytes.insert(Bytes.end(), p, p + std::min(count, Kept - Bytes.size()));
        FSize += static_cast<std::int64_t>(count);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override
    {
        return origin == rtl::soCurrent && offset == 0 ? FSize : -1;
    }
    std::vector<std::uint8_t> Bytes;

private:
    std::int64_t FSize = 0;
};

constexpr std::size_t kChunks[] = {1u << 30, 1, 2, 3, 5, 7, 4093, 16385};

bool ZlibInflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t& consumed)
{
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[65536];
    int rc;
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    } while (rc == Z_OK && (s.avail_out == 0 || s.avail_in > 0));
    consumed = s.total_in;
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t settings = data[0];
    ++data;
    --size;
    const bool deflate64 = settings & 0x01;
    const bool testOnly = settings & 0x10;
    const bool partLimit = settings & 0x20;
    const bool adler = settings & 0x40;

    TFuzzSource source(data, size, kChunks[(settings >> 1) & 7]);
    TFuzzSink dest;
    TAbDeflateHelper helper;
    helper.SetOptions(helper.Options() | (deflate64 ? OptDeflate64 : 0) | (testOnly ? OptTestOnly : 0) |
                      (adler ? OptAdler32 : 0));
    if (partLimit)
        helper.PartLimit = 1 + static_cast<std::int64_t>(size % 70000);
    helper.InputSize = static_cast<std::int64_t>(size);
    helper.ProgressHandler = [](int) {};

    bool ok = true;
    std::uint32_t checksum = 0;
    try {
        checksum = Inflate(&source, &dest, &helper);
    } catch (const EAbInflateError&) {
        ok = false;
    }
    // Anything else (an assertion, a stream error) escapes and is a finding.
    if (ok && (helper.ConsumedSize < 0 || static_cast<std::size_t>(helper.ConsumedSize) > size))
        std::abort();

    if (deflate64 || partLimit)
        return 0;
    std::vector<std::uint8_t> expected;
    std::size_t consumed = 0;
    if (!ZlibInflate(data, size, expected, consumed))
        return 0;
    // zlib accepted it: so must Inflate, with the same results.
    if (!ok)
        std::abort();
    if (!testOnly && dest.Bytes != expected)
        std::abort();
    if (helper.ProducedSize != static_cast<std::int64_t>(expected.size()))
        std::abort();
    const std::uint32_t control = adler ? static_cast<std::uint32_t>(adler32(1, expected.data(), static_cast<uInt>(expected.size())))
                                        : static_cast<std::uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())));
    if (checksum != control)
        std::abort();
    if (helper.ConsumedSize != static_cast<std::int64_t>(consumed))
        std::abort();
    return 0;
}
