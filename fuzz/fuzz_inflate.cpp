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
#include "tests/support/PieceStreams.h"

namespace {

// Plain Deflate streams of fuzzer size fit in what the sink keeps; Deflate64's long copies
// are only counted, so they cannot fill the memory.
constexpr std::size_t kKept = 16u << 20;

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

    korvtest::TPieceSource source(data, size, {kChunks[(settings >> 1) & 7]});
    korvtest::TCountingSink dest(kKept);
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
