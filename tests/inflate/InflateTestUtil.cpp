/*
 * Builds and checks material for inflate tests. TBitWriter packs hand-made deflate streams: bits
 * go least significant first, Huffman codes go most significant first, and fixed-code symbols and
 * matches come from the RFC 1951 tables held here. CanonicalCodes and the dynamic-header writers
 * sit on top of TBitWriter. InflateBytes feeds input to Inflate through a TChunkedStream and
 * collects the output, checksum and counters. The zlib wrappers provide reference raw deflate,
 * inflate and checksums, and the ZIP reader and ZipCrypto encoder turn real archives into inputs.
 */
#include "InflateTestUtil.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>

#include "archive/AbDfDec.h"
#include "tests/support/RefZipCrypto.h"

namespace inflatetest {

namespace {

// RFC 1951's tables, written out here rather than taken from the decoder under test.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the 3-bit lengths of the code-length code.
constexpr int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    if (at + 4 > b.size())
        throw std::runtime_error("zip record runs past the end");
    // The top byte is widened to 32 bits before the shift, so shifting it by 24 cannot land in the
    // sign bit of a promoted int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Le16(const Bytes& b, std::size_t at)
{
    if (at + 2 > b.size())
        throw std::runtime_error("zip record runs past the end");
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

// ---- Bit writer ----------------------------------------------------------------------------

TBitWriter& TBitWriter::Bits(std::uint32_t value, int count)
{
    // Each bit lands at position FCount of FAcc, and a byte is pushed once 8 bits have gathered.
    // For example, Bits(5,3) then Bits(1,5) gives bits 1,0,1,1,0,0,0,0, which is byte 0x0D.
    for (int i = 0; i < count; ++i) {
        FAcc |= ((value >> i) & 1u) << FCount;
        if (++FCount == 8) {
            FBytes.push_back(static_cast<std::uint8_t>(FAcc));
            FAcc = 0;
            FCount = 0;
        }
    }
    return *this;
}

TBitWriter& TBitWriter::Code(std::uint32_t code, int length)
{
    // Huffman codes are read bit by bit from their first bit, so Code(0b110,3) emits 1, 1, 0
    // through single-bit Bits calls.
    for (int i = length - 1; i >= 0; --i)
        Bits((code >> i) & 1u, 1);
    return *this;
}

TBitWriter& TBitWriter::AlignToByte()
{
    // Pads with zero bits up to the next byte boundary, and adds nothing when already aligned.
    if (FCount > 0)
        Bits(0, 8 - FCount);
    return *this;
}

TBitWriter& TBitWriter::FixedLiteral(int symbol)
{
    // The fixed literal/length code ranges are 0-143 with 8 bits from 0x30, 144-255 with 9 bits
    // from 0x190, 256-279 with 7 bits from 0, and 280-287 with 8 bits from 0xC0. For example,
    // symbol 65 is written as 0x71 in 8 bits.
    if (symbol < 144)
        return Code(static_cast<std::uint32_t>(0x30 + symbol), 8);
    if (symbol < 256)
        return Code(static_cast<std::uint32_t>(0x190 + symbol - 144), 9);
    if (symbol < 280)
        return Code(static_cast<std::uint32_t>(symbol - 256), 7);
    return Code(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8);
}

TBitWriter& TBitWriter::FixedMatch(int length, int distance)
{
    // Picks the highest length code whose base does not exceed length. For example, length 12
    // gives l=8 (base 11), so symbol 265 is written with 1 extra bit of value 1.
    int l = 28;
    while (kLengthBase[l] > length)
        --l;
    FixedLiteral(257 + l);
    // Extra bits are plain numbers, so they go least significant first, unlike the code before
    // them.
    Bits(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
    // The same downward search for distances: distance 100 gives d=13 (base 97), with 5 extra bits
    // holding 3.
    int d = 29;
    while (kDistBase[d] > distance)
        --d;
    FixedDistance(d);
    Bits(static_cast<std::uint32_t>(distance - kDistBase[d]), kDistExtra[d]);
    return *this;
}

Bytes TBitWriter::Finish()
{
    // Returns a copy with the partial byte appended and its unused high bits zero. The writer
    // itself is left as it was.
    Bytes out = FBytes;
    if (FCount > 0)
        out.push_back(static_cast<std::uint8_t>(FAcc));
    return out;
}

std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    // Uses the RFC 1951 canonical assignment, with lengths 0 to 16. Zeroing count[0] keeps unused
    // symbols from shifting the codes.
    std::array<int, 17> count{};
    for (int len : lengths)
        ++count[static_cast<std::size_t>(len)];
    count[0] = 0;
    std::array<std::uint32_t, 17> next{};
    std::uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        // next[len] = (next[len-1] + count[len-1]) << 1. For lengths {2,1,3,3} this gives next 0,
        // 2, 6, so the codes are 10, 0, 110 and 111.
        code = (code + static_cast<std::uint32_t>(count[static_cast<std::size_t>(len - 1)])) << 1;
        next[static_cast<std::size_t>(len)] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] > 0)
            codes[i] = next[static_cast<std::size_t>(lengths[i])]++;
    return codes;
}

TDynamicHeader WriteDynamicCounts(TBitWriter& w, int hlit, int hdist)
{
    TDynamicHeader h;
    h.CodeLengthLengths.resize(19);
    for (int s = 0; s < 19; ++s)
        h.CodeLengthLengths[static_cast<std::size_t>(s)] = s < 13 ? 4 : 5;  // 13/16 + 6/32: complete
    h.CodeLengthCodes = CanonicalCodes(h.CodeLengthLengths);
    // HLIT and HDIST are stored as hlit-257 and hdist-1. HCLEN 15 means all 19 code-length lengths
    // follow.
    w.Bits(static_cast<std::uint32_t>(hlit - 257), 5).Bits(static_cast<std::uint32_t>(hdist - 1), 5).Bits(15, 4);
    for (int position : kCodeLengthOrder)
        w.Bits(static_cast<std::uint32_t>(h.CodeLengthLengths[static_cast<std::size_t>(position)]), 3);
    return h;
}

TDynamicHeader WriteDynamicHeader(TBitWriter& w, int hlit, int hdist, const std::vector<int>& lengths)
{
    TDynamicHeader h = WriteDynamicCounts(w, hlit, hdist);
    // Each length is sent as the code-length symbol of the same value, with no repeat symbols
    // 16-18, so the list should hold hlit+hdist entries.
    for (int len : lengths)
        w.Code(h.CodeLengthCodes[static_cast<std::size_t>(len)], h.CodeLengthLengths[static_cast<std::size_t>(len)]);
    return h;
}

// ---- Streams --------------------------------------------------------------------------------

std::size_t TChunkedStream::Read(void* buffer, std::size_t count)
{
    // Every request is recorded, including ones made after the data has run out.
    Requests.push_back(count);
    // Computed in signed arithmetic, so a position that Seek moved past the end gives 0 bytes left
    // instead of wrapping.
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(FData.size()) - FPos));
    // For example, chunk 7, a request of 4096 and 10 bytes left give a read of 7 bytes.
    const std::size_t n = std::min({count, FChunk, left});
    std::copy_n(FData.data() + FPos, n, static_cast<std::uint8_t*>(buffer));
    FPos += static_cast<std::int64_t>(n);
    return n;
}

std::int64_t TChunkedStream::Seek(std::int64_t offset, rtl::TSeekOrigin origin)
{
    const std::int64_t base = origin == rtl::soBeginning ? 0 : origin == rtl::soCurrent ? FPos : static_cast<std::int64_t>(FData.size());
    // A negative target is refused with -1 and the position is unchanged. Positions past the end
    // are accepted.
    if (base + offset < 0)
        return -1;
    FPos = base + offset;
    return FPos;
}

TInflateRun InflateBytes(const Bytes& input, std::uint32_t options, std::size_t chunk)
{
    TAbDeflateHelper helper;
    // The requested options are added on top of the defaults of a fresh helper rather than
    // replacing them.
    helper.SetOptions(helper.Options() | options);
    return InflateBytes(input, helper, chunk);
}

TInflateRun InflateBytes(const Bytes& input, TAbDeflateHelper& helper, std::size_t chunk)
{
    // Chunk 0 becomes size+1, so no single read is ever cut short by the chunk limit, and an empty
    // input still gets a chunk of 1.
    TChunkedStream source(input, chunk == 0 ? input.size() + 1 : chunk);
    TRecordingStream dest;
    TInflateRun run;
    run.Checksum = Inflate(&source, &dest, &helper);
    run.Output = dest.Contents();
    run.Consumed = helper.ConsumedSize;
    run.Produced = helper.ProducedSize;
    run.SourcePosition = source.Position();
    return run;
}

// ---- zlib ------------------------------------------------------------------------------------

Bytes ZlibDeflate(const Bytes& data, int level, int strategy, int windowBits, int flushEvery, int flushMode)
{
    z_stream s{};
    // A negative windowBits makes zlib write raw deflate with no header or trailer.
    if (deflateInit2(&s, level, Z_DEFLATED, -windowBits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The output buffer never grows, so it is sized up front, with 16 extra bytes per flush
    // interval for the flush markers.
    Bytes out(deflateBound(&s, data.size()) + 64 + (flushEvery > 0 ? data.size() / flushEvery * 16 : 0));
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    std::size_t pos = 0;
    do {
        // With flushEvery 0 the whole input goes in one Z_FINISH call. For example, 3000 bytes
        // every 1000 make two flushMode calls and then one Z_FINISH call. Empty data still gets
        // one Z_FINISH call because of the do-while.
        const std::size_t n = flushEvery > 0 ? std::min<std::size_t>(flushEvery, data.size() - pos) : data.size();
        s.next_in = const_cast<Bytef*>(data.data() + pos);
        s.avail_in = static_cast<uInt>(n);
        pos += n;
        const int flush = pos == data.size() ? Z_FINISH : flushMode;
        const int rc = deflate(&s, flush);
        // Z_BUF_ERROR only reports that no progress was possible, which zlib treats as
        // recoverable.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw std::runtime_error("deflate failed");
    } while (pos < data.size());
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

bool ZlibInflate(const Bytes& stream, Bytes& out, std::size_t* consumed)
{
    z_stream s{};
    // -15 selects raw inflate with the largest window.
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    out.clear();
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t buffer[65536];
    int rc;
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    } while (rc == Z_OK && (s.avail_out == 0 || s.avail_in > 0));
    if (consumed)
        *consumed = s.total_in;
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

std::uint32_t ZlibCrc32(const Bytes& data)
{
    // 0 and 1 are the standard starting values of CRC-32 and Adler-32.
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

std::uint32_t ZlibAdler32(const Bytes& data)
{
    return static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
}

// ---- ZIP ----------------------------------------------------------------------------------------

std::vector<TZipEntry> ReadZipEntries(const Bytes& archive)
{
    if (archive.size() < 22)
        throw std::runtime_error("not a zip archive");
    // Scans backwards from the last place the 22-byte end record could start, which steps over an
    // archive comment.
    std::size_t eocd = archive.size() - 22;
    while (Le32(archive, eocd) != 0x06054b50) {
        if (eocd == 0)
            throw std::runtime_error("no end of central directory record");
        --eocd;
    }
    // The entry count is at offset 10 of the end record and the central directory offset is at
    // offset 16.
    const std::uint16_t count = Le16(archive, eocd + 10);
    std::size_t at = Le32(archive, eocd + 16);
    std::vector<TZipEntry> entries;
    for (int i = 0; i < count; ++i) {
        if (Le32(archive, at) != 0x02014b50)
            throw std::runtime_error("bad central directory record");
        TZipEntry e;
        e.Flags = Le16(archive, at + 8);
        e.Method = Le16(archive, at + 10);
        e.DosTime = Le16(archive, at + 12);
        e.Crc32 = Le32(archive, at + 16);
        e.CompressedSize = Le32(archive, at + 20);
        e.UncompressedSize = Le32(archive, at + 24);
        const std::uint16_t nameLength = Le16(archive, at + 28);
        const std::uint16_t extraLength = Le16(archive, at + 30);
        const std::uint16_t commentLength = Le16(archive, at + 32);
        const std::uint32_t local = Le32(archive, at + 42);
        e.Name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      archive.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
        if (Le32(archive, local) != 0x04034b50)
            throw std::runtime_error("bad local header");
        // Data starts after the 30-byte local header and the local name and extra fields, whose
        // lengths are read from the local header itself.
        e.DataOffset = local + 30 + Le16(archive, local + 26) + Le16(archive, local + 28);
        entries.push_back(e);
        // A central record is 46 fixed bytes followed by its name, extra and comment fields.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

Bytes ZipCryptoEncrypt(const Bytes& data, const std::string& password, std::uint8_t checkByte)
{
    korvtest::TRefZipCipher cipher(password);
    Bytes plain(12);
    // The first 11 header bytes follow a fixed pattern so the output is reproducible. The header
    // and the data are enciphered in one pass, so the cipher state carries over from the header
    // into the data.
    for (int i = 0; i < 11; ++i)
        plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(37 * i + 11);
    plain[11] = checkByte;
    plain.insert(plain.end(), data.begin(), data.end());
    Bytes out(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        out[i] = cipher.Encipher(plain[i]);
    return out;
}

Bytes Slice(const Bytes& data, std::size_t offset, std::size_t size)
{
    // Requires offset+size to be at most data.size().
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                 data.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    // A seeded mt19937 gives the same bytes on every run. Each byte keeps the low 8 bits of one
    // draw.
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

}  // namespace inflatetest
