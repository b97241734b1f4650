// The legacy decoders: unshrink (method 1), unreduce (methods 2 to 5) and explode
// (method 6), with their bit input, output window and progress reports.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUnzPrc.h"
#include "rtl/Exceptions.h"

namespace {

constexpr std::size_t kInBlock = 4096;     // compressed bytes read (and deciphered) at a time
// Output held before it is written. Keep single writes at this size: the sink that
// testing an entry decodes into takes at most 33,792 bytes per write.
constexpr std::int64_t kOutBlock = 32768;
// The farthest back-reference: reduce reaches 16 * 256 = 4096 bytes back, implode
// 64 * 128 = 8192. The window keeps that much history in front of the pending output.
constexpr std::size_t kHistory = 8192;
constexpr std::size_t kWindowSize = kHistory + static_cast<std::size_t>(kOutBlock);
// Short copies move whole 16-byte pieces; the window and the string stack have room for
// the last piece to run over.
constexpr std::size_t kPiece = 16;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Shrink: codes 0 to 8192, 256 being the control code; codes never exceed 13 bits.
constexpr unsigned kShrinkTableSize = 8193;
constexpr unsigned kShrinkMaxCodeSize = 13;
constexpr std::uint16_t kFreeCode = 0xFFFF;
constexpr std::uint16_t kClearMark = 0x8000;

// Data that breaks a rule of its method: the archive is invalid. The message says which
// rule, so a user can tell corruption from a read failure or a wrong password.
[[noreturn]] void ThrowCorrupt(const char* method, const std::string& what)
{
    EAbZipInvalid error;
    error.SetMessage(std::string("Invalid compressed data (") + method + "): " + what);
    throw error;
}

inline std::uint16_t Reverse16(std::uint16_t v)
{
    v = static_cast<std::uint16_t>(((v >> 1) & 0x5555) | ((v & 0x5555) << 1));
    v = static_cast<std::uint16_t>(((v >> 2) & 0x3333) | ((v & 0x3333) << 2));
    v = static_cast<std::uint16_t>(((v >> 4) & 0x0F0F) | ((v & 0x0F0F) << 4));
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

// A Shannon-Fano tree of implode, in the two forms the decoder needs.
//
// Entries: sorted by bit length, then by value; each code is the application note's 16-bit
// code bit-reversed, so that it reads least significant bit first. The byte-at-a-time
// decoder walks them: after each bit it looks among the entries of that length for the
// first whose code equals the bits read so far; when no entry is left, the symbol is 0.
//
// Table: the same decision for MaxLen bits looked at in one go. The primary table is
// indexed by the next PrimaryBits bits; an entry is either a result or a link to a
// subtable indexed by the bits after those:
//
//   result: bit 31 clear; bits 0-7 the value, bits 8-12 the bits the symbol takes
//   link:   bit 31 set; bits 24-28 the subtable's index bits, bits 0-23 its offset
//
// A pattern that matches no code takes MaxLen bits and gives 0, as the walk does. Tables
// are filled in the walk's order (shorter codes first, then sorted order), and a slot
// keeps the first entry that reaches it, so over-subscribed or malformed trees decode
// exactly as the walk decodes them.
struct SFTree {
    struct Entry {
        std::uint16_t Code;
        std::uint8_t Value;
        std::uint8_t Len;
    };
    static constexpr unsigned kMaxPrimaryBits = 9;
    static constexpr std::uint32_t kLink = 0x80000000u;
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

    unsigned Count = 0;
    std::array<Entry, 256> Entries{};
    unsigned MaxLen = 0;
    unsigned PrimaryBits = 0;
    std::vector<std::uint32_t> Table;

    static std::uint32_t Result(unsigned value, unsigned len) { return (len << 8) | value; }

    // Sorts, assigns the codes and builds the table from the bit lengths in Entries,
    // which come in value order.
    void Build()
    {
        // By bit length, keeping value order within a length.
        std::array<unsigned, 18> start{};
        for (unsigned i = 0; i < Count; ++i)
            ++start[Entries[i].Len + 1u];
        for (unsigned len = 1; len < start.size(); ++len)
            start[len] += start[len - 1];
        std::array<Entry, 256> sorted{};
        for (unsigned i = 0; i < Count; ++i)
            sorted[start[Entries[i].Len]++] = Entries[i];
        Entries = sorted;

        // The application note's assignment, from the longest codes to the shortest; the
        // code wraps at 16 bits as it does there.
        std::uint16_t code = 0;
        std::uint16_t increment = 0;
        unsigned lastLen = 0;
        for (unsigned i = Count; i-- > 0;) {
            code = static_cast<std::uint16_t>(code + increment);
            if (Entries[i].Len != lastLen) {
                lastLen = Entries[i].Len;
                increment = static_cast<std::uint16_t>(1u << (16 - lastLen));
            }
            Entries[i].Code = Reverse16(code);
        }
        MaxLen = Entries[Count - 1].Len;
        PrimaryBits = std::min(MaxLen, kMaxPrimaryBits);

        const std::uint32_t primarySize = 1u << PrimaryBits;
        const std::uint32_t primaryMask = primarySize - 1;
        Table.assign(primarySize, kUnset);
        // A code with bits above its length (a malformed tree) can never match.
        auto matchable = [](const Entry& e) { return (e.Code >> e.Len) == 0; };

        unsigned first_long = Count;
        for (unsigned i = 0; i < Count; ++i) {
            const Entry& e = Entries[i];
            if (e.Len > PrimaryBits) {
                first_long = i;
                break;
            }
            if (!matchable(e))
                continue;
            for (std::uint32_t s = e.Code; s < primarySize; s += 1u << e.Len)
                if (Table[s] == kUnset)
                    Table[s] = Result(e.Value, e.Len);
        }
        if (first_long < Count) {
            // Subtables only under prefixes that no short code has taken, each as wide as
            // the longest code below it.
            std::vector<std::uint8_t> widest(primarySize, 0);
            for (unsigned i = first_long; i < Count; ++i) {
                const Entry& e = Entries[i];
                if (!matchable(e))
                    continue;
                const std::uint32_t prefix = e.Code & primaryMask;
                if (Table[prefix] == kUnset)
                    widest[prefix] = std::max<std::uint8_t>(widest[prefix], e.Len);
            }
            for (std::uint32_t prefix = 0; prefix < primarySize; ++prefix) {
                if (widest[prefix] == 0)
                    continue;
                const unsigned subBits = widest[prefix] - PrimaryBits;
                const auto offset = static_cast<std::uint32_t>(Table.size());
                Table.resize(Table.size() + (std::size_t{1} << subBits), kUnset);
                Table[prefix] = kLink | (subBits << 24) | offset;
            }
            for (unsigned i = first_long; i < Count; ++i) {
                const Entry& e = Entries[i];
                if (!matchable(e))
                    continue;
                const std::uint32_t link = Table[e.Code & primaryMask];
                if (link == kUnset || (link & kLink) == 0)
                    continue;
                const std::uint32_t subSize = 1u << ((link >> 24) & 31);
                const std::uint32_t offset = link & 0xFFFFFF;
                for (std::uint32_t s = static_cast<std::uint32_t>(e.Code) >> PrimaryBits; s < subSize;
                     s += 1u << (e.Len - PrimaryBits))
                    if (Table[offset + s] == kUnset)
                        Table[offset + s] = Result(e.Value, e.Len);
            }
        }
        for (auto& slot : Table)
            if (slot == kUnset)
                slot = Result(0, MaxLen);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------

struct TAbUnzipHelper::Impl {
    Impl(TAbUnzipHelper& owner, rtl::TStream* input, TAbZDecoder* decoder, rtl::TStream* dest)
        : Owner(owner), Input(input), Decoder(decoder), Dest(dest), Window(kWindowSize + kPiece)
    {
    }

    TAbUnzipHelper& Owner;
    rtl::TStream* Input;
    TAbZDecoder* Decoder;
    rtl::TStream* Dest;
    std::uint8_t LastReported = 0;  // the percentage ReportProgress passed on last

    // ---- Bit input -------------------------------------------------------------------
    //
    // Bits are read least significant first. Acc holds Bits not yet consumed bits of real
    // input in its low end (bits above them are either 0 or the very bits the next refill
    // puts there). Refills take whole bytes from the current input block only; the next
    // block is read from the stream when a bit of it is needed, never sooner, so the
    // stream is read exactly as far as a byte-at-a-time reader would read it and a cut
    // archive fails at the same point.
    //
    // Past the end of the compressed data the byte-at-a-time reader goes on handing out
    // the stale bits of the byte it held, in a pattern that depends on the sizes asked
    // for. Decoders can act on one symbol read across the end (explode does), so the end
    // is reproduced exactly: when a request finds too few real bits, the reader moves the
    // bits it has into the byte-at-a-time state (Tail*) and serves everything after that
    // from it.
    std::uint8_t InBuf[kInBlock] = {};
    std::size_t InPos = 0;
    std::size_t InEnd = 0;
    std::int64_t Remaining = 0;  // compressed bytes not yet read from the stream
    bool Eof = false;
    std::uint64_t Acc = 0;
    unsigned Bits = 0;
    bool Tail = false;
    std::uint8_t TailCur = 0;
    unsigned TailLeft = 0;
    std::uint8_t TailQueue[2] = {};
    unsigned TailQueued = 0;
    unsigned TailNext = 0;

    // Reads the next block; false (and the end-of-input flag) when no compressed bytes
    // remain. A stream that ends early is a read error.
    bool ReadInput()
    {
        if (Remaining <= 0) {
            Eof = true;
            return false;
        }
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(Remaining, kInBlock));
        std::size_t got = Input->Read(InBuf, want);
        if (got == 0)
            throw EAbReadError();
        got = std::min(got, want);
        if (Decoder)
            Decoder->DecryptBlock(InBuf, got);
        Remaining -= static_cast<std::int64_t>(got);
        InPos = 0;
        InEnd = got;
        return true;
    }

    // Tops Acc up from the current block (no stream reads): at least 56 bits when the
    // block still has 8 bytes.
    void Fill()
    {
        if (InEnd - InPos >= 8) {
            Acc |= AbLoadLE64(InBuf + InPos) << Bits;
            InPos += (63 - Bits) >> 3;
            Bits |= 56;
            return;
        }
        while (Bits <= 56 && InPos < InEnd) {
            Acc |= static_cast<std::uint64_t>(InBuf[InPos++]) << Bits;
            Bits += 8;
        }
    }

    // Makes n real bits available, reading blocks as needed; false at the end of input
    // (the reader is then in its tail state).
    bool Ensure(unsigned n)
    {
        return Bits >= n || Refill(n);
    }

    [[gnu::noinline]] bool Refill(unsigned n)
    {
        if (Tail)
            return false;
        Fill();
        while (Bits < n) {
            if (!ReadInput()) {
                EnterTail();
                return false;
            }
            Fill();
        }
        return true;
    }

    void EnterTail()
    {
        // Between requests a byte-at-a-time reader holds 0 to 7 bits of its current byte;
        // the rest of what Acc holds are whole bytes it has not fetched yet.
        TailLeft = Bits % 8;
        TailCur = static_cast<std::uint8_t>(Acc & ((1u << TailLeft) - 1));
        std::uint64_t rest = Acc >> TailLeft;
        TailQueued = (Bits - TailLeft) / 8;
        for (unsigned i = 0; i < TailQueued; ++i, rest >>= 8)
            TailQueue[i] = static_cast<std::uint8_t>(rest);
        TailNext = 0;
        Acc = 0;
        Bits = 0;
        Tail = true;
    }

    void TailFetch()
    {
        if (TailNext < TailQueued)
            TailCur = TailQueue[TailNext++];
        else
            Eof = true;  // the current byte stays as it was
        TailLeft = 8;
    }

    std::uint32_t TailGetBits(unsigned n)
    {
        if (TailLeft == 0)
            TailFetch();
        if (n < TailLeft) {
            const std::uint32_t v = TailCur & ((1u << n) - 1);
            TailCur = static_cast<std::uint8_t>(TailCur >> n);
            TailLeft -= n;
            return v;
        }
        if (n == TailLeft) {
            const std::uint32_t v = TailCur;
            TailCur = 0;
            TailLeft = 0;
            return v;
        }
        const unsigned kept = TailLeft;
        const std::uint32_t low = TailCur;
        TailFetch();
        return (TailGetBits(n - kept) << kept) | low;
    }

    // n from 1 to 16.
    std::uint32_t GetBits(unsigned n)
    {
        if (Bits < n && !Refill(n)) [[unlikely]]
            return TailGetBits(n);
        const auto v = static_cast<std::uint32_t>(Acc & ((1u << n) - 1));
        Acc >>= n;
        Bits -= n;
        return v;
    }

    // Unchecked forms for the fast loops, which make sure of the bits first.
    std::uint32_t Peek(unsigned n) const { return static_cast<std::uint32_t>(Acc & ((1u << n) - 1)); }
    void Skip(unsigned n)
    {
        Acc >>= n;
        Bits -= n;
    }

    // ---- Output ------------------------------------------------------------------------
    //
    // Window: kHistory bytes of earlier output (zeros before the first byte, which is
    // what a reference before the start reads), then up to kOutBlock pending bytes.
    // Back-references are served from it, never read back from the output stream.
    //
    // Progress follows the byte-at-a-time scheme's flushes exactly: it flushed when its
    // 32,768-byte buffer filled, when the output reached the uncompressed size, and
    // (explode) before every matched byte that lies after the start, and reported the
    // percentage whenever it differed from the last. Those points are tracked here
    // (RefMark is the output count at the last of them) and only the flushes where the
    // percentage changes reach the handler. Bytes are written when the window is full and
    // at the end (also after a failure or an abort), not at each report: an entry of a
    // few kilobytes would otherwise go out in a hundred small writes.
    std::vector<std::uint8_t> Window;
    std::size_t OutPos = kHistory;
    std::int64_t Total = 0;  // bytes produced
    std::uint32_t Crc = 0xFFFFFFFFu;
    std::int64_t RefMark = 0;
    std::uint8_t LastPercent = 0;
    std::int64_t ChangeAt = 0;  // the first count whose percentage differs from LastPercent
    std::int64_t Limit = 0;     // the count at which Put must look at the rules above

    std::int64_t Unpacked() const { return Owner.UnpackedSize; }

    int PercentAt(std::int64_t count) const
    {
        const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
        return AbPercentOf(part, Owner.UnpackedSize);
    }

    void FindChangeAt()
    {
        // The percentage never falls as the count grows; search for the first change.
        const std::int64_t top = std::max<std::int64_t>(Unpacked(), Total);
        if (PercentAt(top) == LastPercent) {
            ChangeAt = kNever;
            return;
        }
        std::int64_t lo = Total;  // PercentAt(lo) may already differ
        std::int64_t hi = top;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (PercentAt(mid) != LastPercent)
                hi = mid;
            else
                lo = mid + 1;
        }
        ChangeAt = lo;
    }

    void UpdateLimit()
    {
        std::int64_t limit = RefMark + kOutBlock;
        if (Unpacked() > Total && Unpacked() < limit)
            limit = Unpacked();
        Limit = std::min<std::int64_t>(limit, Total + static_cast<std::int64_t>(kWindowSize - OutPos));
    }

    void ResetOutput()
    {
        std::fill(Window.begin(), Window.begin() + kHistory, 0);  // what precedes the first byte
        OutPos = kHistory;
        Total = 0;
        Crc = 0xFFFFFFFFu;
        RefMark = 0;
        LastPercent = 0;
        FindChangeAt();
        UpdateLimit();
    }

    // Writes the pending bytes; the stream's write error when it takes none.
    void WriteOut()
    {
        const std::size_t count = OutPos - kHistory;
        if (count == 0)
            return;
        Dest->WriteBuffer(Window.data() + kHistory, count);
        AbCrc32Update(Crc, Window.data() + kHistory, count);
        std::memmove(Window.data(), Window.data() + OutPos - kHistory, kHistory);
        OutPos = kHistory;
        UpdateLimit();
    }

    // A flush point of the byte-at-a-time scheme at the current count.
    void Checkpoint()
    {
        RefMark = Total;
        const int percent = PercentAt(Total);
        if (percent != LastPercent) {
            LastPercent = static_cast<std::uint8_t>(percent);
            FindChangeAt();
            bool abort = false;
            Owner.ReportProgress(LastPercent, abort);
            if (abort)
                throw EAbUserAbort();
        }
        UpdateLimit();
    }

    void AfterPut()
    {
        if (OutPos == kWindowSize)
            WriteOut();
        if (Total == RefMark + kOutBlock || Total == Unpacked())
            Checkpoint();
        UpdateLimit();
    }

    void Put(std::uint8_t b)
    {
        Window[OutPos++] = b;
        if (++Total == Limit)
            AfterPut();
    }

    // Copies count bytes starting distance bytes back; the copy may overlap itself.
    void CopyInWindow(std::size_t distance, std::size_t count)
    {
        std::uint8_t* out = Window.data() + OutPos;
        const std::uint8_t* from = out - distance;
        if (distance >= kPiece) {
            // Each piece reads bytes that are already in place, however far it overlaps.
            for (std::size_t i = 0; i < count; i += kPiece)
                std::memcpy(out + i, from + i, kPiece);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                out[i] = from[i];
        }
        OutPos += count;
        Total += static_cast<std::int64_t>(count);
    }

    // Reduce's copy: no flush points of its own.
    void CopyBack(std::size_t distance, std::size_t count)
    {
        if (Total + static_cast<std::int64_t>(count) < Limit) {
            CopyInWindow(distance, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            Put(Window[OutPos - distance]);
    }

    // Implode's copy: the byte-at-a-time scheme flushed before every byte it read back
    // from the output, that is every byte whose source is at or after the start.
    void CopyBackFlushing(std::size_t distance, std::size_t count)
    {
        const auto n = static_cast<std::int64_t>(count);
        if (Total + n < Limit && Total + n <= ChangeAt) {
            // No percentage change and no other flush point inside: only the last flush
            // point (before the last byte read back) is remembered.
            const std::int64_t last = Total + n - 1;
            if (last >= static_cast<std::int64_t>(distance))
                RefMark = last;
            CopyInWindow(distance, count);
            UpdateLimit();
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (Total >= static_cast<std::int64_t>(distance))
                Checkpoint();
            Put(Window[OutPos - distance]);
        }
    }

    // ---- Unshrink ----------------------------------------------------------------------

    // A code of codeSize bits. Codes wider than 13 bits have no place in the tables: at
    // the end of the input they only end decoding, as any read past the end does;
    // anywhere else they are corrupt data.
    unsigned GetCode(unsigned codeSize)
    {
        if (codeSize <= kShrinkMaxCodeSize)
            return GetBits(codeSize);
        if (Ensure(codeSize))
            ThrowCorrupt("shrink", "code size above 13 bits");
        return 0;  // at the end of the input; the caller stops
    }

    static void PartialClear(std::vector<std::uint16_t>& prefix, unsigned& nextFree)
    {
        // Free every entry that is no other entry's prefix. Free entries stay free: their
        // marker is never taken for a prefix.
        for (unsigned c = 257; c < nextFree; ++c)
            prefix[c] |= kClearMark;
        for (unsigned c = 257; c < nextFree; ++c) {
            if (prefix[c] == kFreeCode)
                continue;
            const unsigned parent = prefix[c] & ~kClearMark & 0xFFFF;
            if (parent >= 257 && prefix[parent] != kFreeCode)
                prefix[parent] &= static_cast<std::uint16_t>(~kClearMark);
        }
        for (unsigned c = 257; c < nextFree; ++c)
            if (prefix[c] & kClearMark)
                prefix[c] = kFreeCode;
        nextFree = 257;
        while (prefix[nextFree] != kFreeCode)  // entry 8192 is never used, so always free
            ++nextFree;
    }

    void Unshrink()
    {
        std::vector<std::uint16_t> prefix(kShrinkTableSize, kFreeCode);
        std::vector<std::uint8_t> suffix(kShrinkTableSize, 0);
        // The string of a code, built backwards from its last byte.
        std::vector<std::uint8_t> stack(kShrinkTableSize + kPiece);
        for (unsigned i = 0; i < 256; ++i) {
            prefix[i] = 0;
            suffix[i] = static_cast<std::uint8_t>(i);
        }
        unsigned codeSize = 9;
        unsigned nextFree = 257;

        unsigned old = GetCode(codeSize);
        if (Eof)
            return;
        auto lastChar = static_cast<std::uint8_t>(old);
        Put(lastChar);

        std::uint8_t* const stackEnd = stack.data() + kShrinkTableSize;
        while (!Eof) {
            unsigned code = GetCode(codeSize);
            while (code == 256 && !Eof) {
                const unsigned subcode = GetCode(codeSize);
                if (subcode == 1)
                    ++codeSize;
                else if (subcode == 2)
                    PartialClear(prefix, nextFree);
                code = GetCode(codeSize);
            }
            if (Eof)
                return;
            const unsigned newCode = code;

            std::uint8_t* sp = stackEnd;
            auto push = [&](std::uint8_t b) {
                if (sp == stack.data())
                    ThrowCorrupt("shrink", "a code refers to itself through undefined codes");
                *--sp = b;
            };
            // A code not defined yet (normally the one about to be added) stands for the
            // previous string followed by its first byte.
            if (prefix[code] == kFreeCode) {
                push(lastChar);
                code = old;
            }
            while (code >= 257) {
                if (prefix[code] == kFreeCode) {
                    push(lastChar);
                    code = old;
                } else {
                    push(suffix[code]);
                    code = prefix[code];
                }
            }
            lastChar = suffix[code];
            const auto tail = static_cast<std::size_t>(stackEnd - sp);
            if (Total + 1 + static_cast<std::int64_t>(tail) < Limit) {
                std::uint8_t* out = Window.data() + OutPos;
                out[0] = lastChar;
                for (std::size_t i = 0; i < tail; i += kPiece)
                    std::memcpy(out + 1 + i, sp + i, kPiece);
                OutPos += 1 + tail;
                Total += 1 + static_cast<std::int64_t>(tail);
            } else {
                Put(lastChar);
                for (; sp != stackEnd; ++sp)
                    Put(*sp);
            }

            if (nextFree < 8192) {
                prefix[nextFree] = static_cast<std::uint16_t>(old);
                suffix[nextFree] = lastChar;
                do
                    ++nextFree;
                while (nextFree < 8192 && prefix[nextFree] != kFreeCode);
            }
            old = newCode;
        }
    }

    // ---- Unreduce ----------------------------------------------------------------------

    void Unreduce(unsigned factor)
    {
        static constexpr std::uint8_t kLengthMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
        const unsigned mask = kLengthMask[factor];

        // Follower sets, indexed by the byte read before, each with the width of its
        // index field.
        std::vector<std::array<std::uint8_t, 32>> followers(256);
        std::array<std::uint8_t, 256> counts{};
        std::array<std::uint8_t, 256> indexBits{};
        for (int x = 255; x >= 0; --x) {
            const unsigned count = GetBits(6);
            if (count > 32) {
                if (Eof)
                    return;
                ThrowCorrupt("reduce", "a follower set of " + std::to_string(count) + " bytes (at most 32)");
            }
            counts[x] = static_cast<std::uint8_t>(count);
            indexBits[x] = static_cast<std::uint8_t>(count <= 1 ? 1 : std::bit_width(count - 1));
            for (unsigned i = 0; i < count; ++i)
                followers[x][i] = static_cast<std::uint8_t>(GetBits(8));
        }

        unsigned last = 0;
        unsigned state = 0;
        unsigned v = 0;
        unsigned length = 0;
        while (!Eof && Total < Unpacked()) {
            unsigned c;
            const unsigned count = counts[last];
            if (count == 0 || GetBits(1) == 1) {
                c = GetBits(8);
            } else {
                const unsigned index = GetBits(indexBits[last]);
                if (Eof)
                    break;
                if (index >= count)
                    ThrowCorrupt("reduce", "follower index " + std::to_string(index) + " past a set of " +
                                               std::to_string(count));
                c = followers[last][index];
            }
            if (Eof)
                break;
            last = c;
            switch (state) {
            case 0:
                if (c != 144)
                    Put(static_cast<std::uint8_t>(c));
                else
                    state = 1;
                break;
            case 1:
                if (c == 0) {
                    Put(144);
                    state = 0;
                } else {
                    v = c;
                    length = v & mask;
                    state = length == mask ? 2 : 3;
                }
                break;
            case 2:
                length += c;
                state = 3;
                break;
            default: {
                const unsigned distance = ((v >> (8 - factor)) & ((1u << factor) - 1)) * 256 + c + 1;
                CopyBack(distance, length + 3);
                state = 0;
                break;
            }
            }
        }
    }

    // ---- Explode -----------------------------------------------------------------------

    // Reads a tree's description. False when the input ended on the way (decoding then
    // stops, as it would at the top of its loop); corrupt descriptions are rejected.
    bool LoadTree(SFTree& tree, unsigned count)
    {
        tree.Count = count;
        const unsigned bytes = GetBits(8) + 1;
        unsigned filled = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned b = GetBits(8);
            const unsigned len = (b & 0x0F) + 1;
            const unsigned repeat = (b >> 4) + 1;
            if (filled + repeat > count) {
                if (Eof)
                    return false;
                ThrowCorrupt("implode", "a tree description runs past the tree's " + std::to_string(count) +
                                            " entries");
            }
            for (unsigned k = 0; k < repeat; ++k, ++filled)
                tree.Entries[filled] = {0, static_cast<std::uint8_t>(filled), static_cast<std::uint8_t>(len)};
        }
        if (Eof)
            return false;
        if (filled != count)
            ThrowCorrupt("implode", "a tree description covers " + std::to_string(filled) + " of " +
                                        std::to_string(count) + " entries");
        tree.Build();
        return true;
    }

    // The byte-at-a-time walk over the sorted entries; used where fewer than MaxLen bits
    // are at hand in the current block, and past the end of the input.
    unsigned DecodeSlow(const SFTree& tree)
    {
        unsigned code = 0;
        unsigned bitsRead = 0;
        unsigned i = 0;
        for (;;) {
            code |= GetBits(1) << bitsRead;
            ++bitsRead;
            while (i < tree.Count && tree.Entries[i].Len < bitsRead)
                ++i;
            while (i < tree.Count && tree.Entries[i].Len == bitsRead) {
                if (tree.Entries[i].Code == code)
                    return tree.Entries[i].Value;
                ++i;
            }
            if (i >= tree.Count)
                return 0;
        }
    }

    // Needs Bits >= tree.MaxLen.
    unsigned DecodeFast(const SFTree& tree)
    {
        std::uint32_t e = tree.Table[Acc & ((1u << tree.PrimaryBits) - 1)];
        if (e & SFTree::kLink) {
            const std::uint32_t sub = static_cast<std::uint32_t>(Acc >> tree.PrimaryBits) & ((1u << ((e >> 24) & 31)) - 1);
            e = tree.Table[(e & 0xFFFFFF) + sub];
        }
        Skip((e >> 8) & 31);
        return e & 0xFF;
    }

    unsigned Decode(const SFTree& tree)
    {
        if (Bits < tree.MaxLen && !Tail)
            Fill();
        if (Bits >= tree.MaxLen)
            return DecodeFast(tree);
        return DecodeSlow(tree);
    }

    void Explode()
    {
        const unsigned lowBits = Owner.DictionarySize == 2 ? 7 : 6;
        const bool literalTree = Owner.SFTreeCount == 3;
        const unsigned minMatch = literalTree ? 3 : 2;

        SFTree literals;
        SFTree lengths;
        SFTree distances;
        if (literalTree && !LoadTree(literals, 256))
            return;
        if (!LoadTree(lengths, 64) || !LoadTree(distances, 64))
            return;

        // The most bits one symbol takes: a flag, the low distance bits, two codes of up
        // to 16 bits and the extra length byte (a literal takes at most 17).
        constexpr unsigned kMaxSymbolBits = 1 + 7 + 16 + 16 + 8;
        static_assert(kMaxSymbolBits <= 56, "a refill guarantees 56 bits");

        while (!Eof && Total < Unpacked()) {
            if (Bits < kMaxSymbolBits && !Tail)
                Fill();
            if (Bits >= kMaxSymbolBits) {
                const bool literal = Peek(1) != 0;
                Skip(1);
                if (literal) {
                    unsigned b;
                    if (literalTree) {
                        b = DecodeFast(literals);
                    } else {
                        b = Peek(8);
                        Skip(8);
                    }
                    Put(static_cast<std::uint8_t>(b));
                    continue;
                }
                unsigned distance = Peek(lowBits);
                Skip(lowBits);
                distance += DecodeFast(distances) << lowBits;
                unsigned length = DecodeFast(lengths);
                if (length == 63) {
                    length += Peek(8);
                    Skip(8);
                }
                CopyBackFlushing(distance + 1, length + minMatch);
                continue;
            }
            // Near the end of a block or of the input: the same steps, each read checked.
            if (GetBits(1) == 1) {
                const unsigned b = literalTree ? Decode(literals) : GetBits(8);
                Put(static_cast<std::uint8_t>(b));
                continue;
            }
            unsigned distance = GetBits(lowBits);
            distance += Decode(distances) << lowBits;
            unsigned length = Decode(lengths);
            if (length == 63)
                length += GetBits(8);
            CopyBackFlushing(distance + 1, length + minMatch);
        }
    }

    // ---- Driver ------------------------------------------------------------------------

    std::uint32_t Execute()
    {
        InPos = InEnd = 0;
        Acc = 0;
        Bits = 0;
        Tail = false;
        Eof = false;
        ResetOutput();
        Remaining = Owner.CompressedSize;
        try {
            if (Decoder) {
                Decoder->CheckHeader();
                Remaining -= 12;
            }
            switch (Owner.CompressionMethod) {
            case 1:
                Unshrink();
                break;
            case 2:
            case 3:
            case 4:
            case 5:
                Unreduce(Owner.CompressionMethod - 1u);
                break;
            case 6:
                Explode();
                break;
            default:
                throw EAbZipInvalidMethod();
            }
        } catch (...) {
            // What was decoded reaches the output; the first error is the one reported.
            try {
                WriteOut();
            } catch (...) {
            }
            throw;
        }
        WriteOut();
        Checkpoint();
        return ~Crc;
    }
};

// ---------------------------------------------------------------------------------------

TAbUnzipHelper::TAbUnzipHelper(rtl::TStream* inputStream, TAbZDecoder* decoder, rtl::TStream* outputStream)
{
    rtl::Assert(inputStream != nullptr && outputStream != nullptr, "TAbUnzipHelper: input and output streams required");
    FImpl = std::make_unique<Impl>(*this, inputStream, decoder, outputStream);
    const std::int64_t size = inputStream->Size();
    CompressedSize = static_cast<std::uint32_t>(std::clamp<std::int64_t>(size, 0, 0xFFFFFFFF));
}

TAbUnzipHelper::~TAbUnzipHelper() = default;

std::uint32_t TAbUnzipHelper::Execute()
{
    return FImpl->Execute();
}

void TAbUnzipHelper::ReportProgress(std::uint8_t percent, bool& abort)
{
    if (OnProgress && percent != FImpl->LastReported) {
        FImpl->LastReported = percent;
        OnProgress(percent, abort);
    }
}
