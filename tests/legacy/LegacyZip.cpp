/*
 * Builds and takes apart the test inputs for the legacy decoders: ZIP archives, encrypted entry
 * data and imploded streams. ReadZip finds the end record, follows the central directory to each
 * local header and copies out the raw entry bytes; WriteZip lays out local headers, then the
 * central directory, then the end record, with little-endian helpers. FindMatches turns data into
 * tokens, and ImplodeTokens writes them through a BitWriter using Shannon-Fano codes from
 * AssignCodes, after run-length tree descriptions. Crc32 and Encrypt rest on the reference cipher
 * helpers, not on the engine.
 */
#include "LegacyZip.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "tests/support/RefZipCrypto.h"

namespace legacytest {

namespace {

// Little-endian read that throws instead of reading past the buffer; Get32 inherits the check
// through its two halves.
std::uint32_t Get16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    if (at + 2 > b.size())
        throw std::runtime_error("zip: record runs past the end");
    return b[at] | (b[at + 1] << 8);
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Bytes 50 4B 05 06 at the position give 0x06054b50.
    return Get16(b, at) | (Get16(b, at + 2) << 16);
}

void Add16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    // Low byte first; bits of v above 16 are dropped.
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Add32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    Add16(b, v & 0xFFFF);
    Add16(b, v >> 16);
}

// Shannon-Fano codes from bit lengths, as the application note assigns them: the 16-bit
// code of each value (its top bits, most significant first, are the code).
std::vector<std::uint16_t> AssignCodes(const std::vector<std::uint8_t>& lengths)
{
    // Indices sorted by bit length; stable_sort keeps equal lengths in value order. The loop then
    // walks from the longest length down.
    std::vector<unsigned> order(lengths.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::vector<std::uint16_t> codes(lengths.size());
    std::uint16_t code = 0, increment = 0;
    unsigned last = 0;
    for (std::size_t i = order.size(); i-- > 0;) {
        // Each code is the previous one plus the increment of the previous, longer length. For
        // lengths {1,2,2}: value 2 gets 0x0000, value 1 gets 0x4000 and value 0 gets 0x8000, so
        // the top bits read 00, 01 and 1.
        code = static_cast<std::uint16_t>(code + increment);
        if (lengths[order[i]] != last) {
            last = lengths[order[i]];
            increment = static_cast<std::uint16_t>(1u << (16 - last));
        }
        codes[order[i]] = code;
    }
    return codes;
}

// Complete codes (Kraft sum exactly 1) with lengths that vary, so that sorting matters.
std::vector<std::uint8_t> DefaultLiteralLengths()
{
    std::vector<std::uint8_t> l(256);
    for (unsigned v = 0; v < 256; ++v)
        l[v] = v >= 0x40 && v < 0x80 ? 7 : v < 0x40 ? 8 : 9;  // 64/128 + 64/256 + 128/512
    return l;
}

std::vector<std::uint8_t> DefaultLengthLengths()
{
    std::vector<std::uint8_t> l(64);
    for (unsigned v = 0; v < 64; ++v)
        l[v] = v < 8 ? 4 : v < 32 ? 6 : 8;  // 8/16 + 24/64 + 32/256
    return l;
}

std::vector<std::uint8_t> DefaultDistanceLengths()
{
    std::vector<std::uint8_t> l(64);
    for (unsigned v = 0; v < 64; ++v)
        l[v] = v < 16 ? 5 : v < 48 ? 7 : 6;  // 16/32 + 32/128 + 16/64
    return l;
}

void PutTreeDescription(BitWriter& out, const std::vector<std::uint8_t>& lengths)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        // Runs are capped at 16 so that run-1 fits the high nibble. Length-1 takes the low nibble,
        // so lengths must be 1 to 16.
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i])
            ++run;
        bytes.push_back(static_cast<std::uint8_t>(((run - 1) << 4) | (lengths[i] - 1)));
        i += run;
    }
    // The first byte holds the count of run bytes minus one. The default literal lengths give four
    // 0xF7, four 0xF6 and eight 0xF8 bytes, so the count byte is 15.
    out.Put(static_cast<std::uint32_t>(bytes.size() - 1), 8);
    for (auto b : bytes)
        out.Put(b, 8);
}

}  // namespace

std::vector<ZipEntry> ReadZip(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("zip: cannot open " + path);
    // Loads the whole file, since every offset is resolved against this buffer.
    const std::vector<std::uint8_t> b(std::istreambuf_iterator<char>(in), {});
    if (b.size() < 22)
        throw std::runtime_error("zip: too short");
    // The end record is at least 22 bytes and sits at the end unless a comment of up to 65535
    // bytes follows it. The scan therefore moves backwards from there and gives up past that
    // range.
    std::size_t eocd = b.size() - 22;
    while (Get32(b, eocd) != 0x06054b50) {
        if (eocd == 0 || b.size() - eocd > 22 + 65535)
            throw std::runtime_error("zip: no end record");
        --eocd;
    }
    // Total entry count; the disk-split fields are not read.
    const std::uint32_t count = Get16(b, eocd + 10);
    const std::uint32_t cdSize = Get32(b, eocd + 12);
    const std::uint32_t cdOffset = Get32(b, eocd + 16);
    // Archives with something in front (a stub) have offsets that do not count it.
    const std::size_t shift = eocd - cdSize - cdOffset;
    std::vector<ZipEntry> entries;
    std::size_t at = cdOffset + shift;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Get32(b, at) != 0x02014b50)
            throw std::runtime_error("zip: bad central record");
        ZipEntry e;
        e.VersionNeeded = static_cast<std::uint16_t>(Get16(b, at + 6));
        e.Flags = static_cast<std::uint16_t>(Get16(b, at + 8));
        e.Method = static_cast<std::uint16_t>(Get16(b, at + 10));
        e.DosTime = static_cast<std::uint16_t>(Get16(b, at + 12));
        e.DosDate = static_cast<std::uint16_t>(Get16(b, at + 14));
        e.Crc = Get32(b, at + 16);
        const std::uint32_t packed = Get32(b, at + 20);
        e.UnpackedSize = Get32(b, at + 24);
        const std::uint32_t nameLen = Get16(b, at + 28);
        const std::uint32_t extraLen = Get16(b, at + 30);
        const std::uint32_t commentLen = Get16(b, at + 32);
        const std::size_t local = Get32(b, at + 42) + shift;
        e.Name.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLen));
        if (Get32(b, local) != 0x04034b50)
            throw std::runtime_error("zip: bad local header for " + e.Name);
        // Data starts after the 30-byte fixed local header plus the local name and extra lengths,
        // which can differ from the central ones.
        const std::size_t data = local + 30 + Get16(b, local + 26) + Get16(b, local + 28);
        if (data + packed > b.size())
            throw std::runtime_error("zip: data of " + e.Name + " runs past the end");
        e.Data.assign(b.begin() + static_cast<std::ptrdiff_t>(data),
                      b.begin() + static_cast<std::ptrdiff_t>(data + packed));
        entries.push_back(std::move(e));
        // Steps over the fixed 46 bytes and the three variable fields to the next central record.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return entries;
}

// Rereads the whole archive and returns the first entry whose name matches exactly.
ZipEntry ReadZipEntry(const std::string& path, const std::string& name)
{
    for (auto& e : ReadZip(path))
        if (e.Name == name)
            return e;
    throw std::runtime_error("zip: no entry " + name + " in " + path);
}

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    std::vector<std::uint8_t> out, cd;
    for (const auto& e : entries) {
        // Taken before the local header is appended, so it points at the signature, as the central
        // record requires.
        const auto offset = static_cast<std::uint32_t>(out.size());
        auto header = [&](std::vector<std::uint8_t>& b) {
            Add16(b, e.VersionNeeded);
            Add16(b, e.Flags);
            Add16(b, e.Method);
            Add16(b, e.DosTime);
            Add16(b, e.DosDate);
            Add32(b, e.Crc);
            Add32(b, static_cast<std::uint32_t>(e.Data.size()));
            Add32(b, e.UnpackedSize);
            Add16(b, static_cast<std::uint32_t>(e.Name.size()));
            // Extra-field length. The lambda ends here so that the central record can follow it
            // with its own fields.
            Add16(b, 0);
        };
        Add32(out, 0x04034b50);
        header(out);
        out.insert(out.end(), e.Name.begin(), e.Name.end());
        out.insert(out.end(), e.Data.begin(), e.Data.end());

        Add32(cd, 0x02014b50);
        Add16(cd, 0x0314);  // made on Unix by version 2.0
        header(cd);
        Add16(cd, 0);  // comment
        Add16(cd, 0);  // disk
        Add16(cd, 0);  // internal attributes
        // External attributes: the Unix mode 0100644 (regular file, rw-r--r--) in the high 16
        // bits.
        Add32(cd, 0100644u << 16);
        Add32(cd, offset);
        cd.insert(cd.end(), e.Name.begin(), e.Name.end());
    }
    const auto cdOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), cd.begin(), cd.end());
    Add32(out, 0x06054b50);
    // Disk numbers zero, then this-disk and total entry counts, directory size and offset, and an
    // empty comment.
    Add16(out, 0);
    Add16(out, 0);
    Add16(out, static_cast<std::uint32_t>(entries.size()));
    Add16(out, static_cast<std::uint32_t>(entries.size()));
    Add32(out, static_cast<std::uint32_t>(cd.size()));
    Add32(out, cdOffset);
    Add16(out, 0);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Checked after the write, so both open and write failures end up here.
    if (!f)
        throw std::runtime_error("zip: cannot write " + path);
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    // Standard pre- and post-inversion around the reference per-byte step.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = korvtest::RefCrc32Step(crc, data[i]);
    return ~crc;
}

std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& data, const std::string& password,
                                  std::uint8_t checkByte, std::uint32_t seed)
{
    korvtest::TRefZipCipher cipher(password);
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 11; ++i) {
        // A linear congruential step whose bits 16 to 23 fill the 11 filler bytes. The check byte
        // and the data pass through the same cipher after them, so its key state carries over.
        seed = seed * 1103515245u + 12345u;
        out.push_back(cipher.Encipher(static_cast<std::uint8_t>(seed >> 16)));
    }
    out.push_back(cipher.Encipher(checkByte));
    for (auto b : data)
        out.push_back(cipher.Encipher(b));
    return out;
}

void BitWriter::Put(std::uint32_t value, unsigned bits)
{
    for (unsigned i = 0; i < bits; ++i) {
        // Bit i of value goes to position FCount of the pending byte; bits of value at or above
        // bits are ignored.
        FAcc |= ((value >> i) & 1u) << FCount;
        if (++FCount == 8) {
            FBytes.push_back(static_cast<std::uint8_t>(FAcc));
            FAcc = 0;
            FCount = 0;
        }
    }
}

void BitWriter::PutMsbFirst(std::uint32_t code, unsigned bits)
{
    // Emits the highest of the given bits first, one bit per Put.
    for (unsigned i = bits; i-- > 0;)
        Put((code >> i) & 1u, 1);
}

std::vector<std::uint8_t> BitWriter::Finish()
{
    // Works on a copy, so the writer keeps its pending bits and further Puts continue the same
    // stream.
    std::vector<std::uint8_t> out = FBytes;
    if (FCount > 0)
        out.push_back(static_cast<std::uint8_t>(FAcc));
    return out;
}

std::vector<std::uint8_t> ImplodeTokens(const std::vector<ImplodeToken>& tokens, const ImplodeFormat& format)
{
    const auto literalLengths = format.LiteralLengths.empty() ? DefaultLiteralLengths() : format.LiteralLengths;
    const auto lengthLengths = format.LengthLengths.empty() ? DefaultLengthLengths() : format.LengthLengths;
    const auto distanceLengths = format.DistanceLengths.empty() ? DefaultDistanceLengths() : format.DistanceLengths;
    const auto literalCodes = AssignCodes(literalLengths);
    const auto lengthCodes = AssignCodes(lengthLengths);
    const auto distanceCodes = AssignCodes(distanceLengths);
    const unsigned lowBits = format.BigDictionary ? 7 : 6;
    // Three trees imply a minimum match of 3, two trees a minimum of 2, matching FindMatches.
    const unsigned minMatch = format.LiteralTree ? 3 : 2;

    BitWriter out;
    if (format.LiteralTree)
        PutTreeDescription(out, literalLengths);
    PutTreeDescription(out, lengthLengths);
    PutTreeDescription(out, distanceLengths);
    auto putSymbol = [&](const std::vector<std::uint16_t>& codes, const std::vector<std::uint8_t>& lengths,
                         unsigned v) { out.PutMsbFirst(codes[v] >> (16 - lengths[v]), lengths[v]); };
    for (const auto& t : tokens) {
        if (t.Distance == 0) {
            // Flag bit 1 marks a literal and 0 a match; without the literal tree the byte goes raw
            // in 8 bits.
            out.Put(1, 1);
            if (format.LiteralTree)
                putSymbol(literalCodes, literalLengths, t.Literal);
            else
                out.Put(t.Literal, 8);
            continue;
        }
        // Length symbols 0 to 63 plus an 8-bit extra give minMatch+318 at most. The distance limit
        // is 64 high values times the low-bit range, 8192 or 4096.
        if (t.Length < minMatch || t.Length > minMatch + 63 + 255 || t.Distance > (64u << lowBits))
            throw std::invalid_argument("implode: token out of range");
        out.Put(0, 1);
        // With the big dictionary, distance 300 gives d=299: 43 is sent in the 7 raw low bits and
        // 2 is sent as the distance symbol.
        const unsigned d = t.Distance - 1;
        out.Put(d & ((1u << lowBits) - 1), lowBits);
        putSymbol(distanceCodes, distanceLengths, d >> lowBits);
        const unsigned l = t.Length - minMatch;
        // With the literal tree, length 70 gives l=67, sent as symbol 63 followed by the extra
        // byte 4.
        putSymbol(lengthCodes, lengthLengths, std::min(l, 63u));
        if (l >= 63)
            out.Put(l - 63, 8);
    }
    return out.Finish();
}

std::vector<ImplodeToken> FindMatches(const std::vector<std::uint8_t>& data, const ImplodeFormat& format)
{
    const unsigned minMatch = format.LiteralTree ? 3 : 2;
    const std::size_t maxDistance = format.BigDictionary ? 8192 : 4096;
    const std::size_t maxLength = minMatch + 63 + 255;
    constexpr std::size_t kHashSize = 1 << 15;
    constexpr int kChain = 48;
    // -1 marks an empty bucket or chain end. prev links each inserted position to the previous one
    // with the same hash.
    std::vector<std::int64_t> head(kHashSize, -1), prev(data.size(), -1);
    auto hash = [&](std::size_t i) {
        std::uint32_t h = 0;
        for (unsigned k = 0; k < minMatch; ++k)
            h = h * 131 + data[i + k];
        return h & (kHashSize - 1);
    };
    auto insert = [&](std::size_t i) {
        // The last minMatch-1 positions cannot be hashed, so they are never inserted and always
        // come out as literals.
        if (i + minMatch <= data.size()) {
            const auto h = hash(i);
            prev[i] = head[h];
            head[h] = static_cast<std::int64_t>(i);
        }
    };
    std::vector<ImplodeToken> tokens;
    for (std::size_t i = 0; i < data.size();) {
        std::size_t bestLen = 0, bestDist = 0;
        if (i + minMatch <= data.size()) {
            std::int64_t cand = head[hash(i)];
            // Chains run newest first, so distances only grow. The first one beyond the window
            // ends the search, and at most 48 candidates are compared.
            for (int chain = 0; cand >= 0 && chain < kChain; ++chain, cand = prev[static_cast<std::size_t>(cand)]) {
                const std::size_t dist = i - static_cast<std::size_t>(cand);
                if (dist > maxDistance)
                    break;
                std::size_t len = 0;
                // The compare may run into the bytes at i itself, which gives overlapping copies
                // such as runs at distance 1. Hash collisions just yield short lengths.
                while (len < maxLength && i + len < data.size() && data[static_cast<std::size_t>(cand) + len] == data[i + len])
                    ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                }
            }
        }
        if (bestLen >= minMatch) {
            tokens.push_back({static_cast<unsigned>(bestDist), static_cast<unsigned>(bestLen), 0});
            // Every position a match covers is hashed so that later matches can start inside it.
            for (std::size_t k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            tokens.push_back({0, 0, data[i]});
            insert(i);
            ++i;
        }
    }
    return tokens;
}

}  // namespace legacytest
