#include "archive/AbDfDec.h"

#include <array>
#include <exception>
#include <memory>

#include "archive/AbDfCryS.h"
#include "archive/AbDfHufD.h"
#include "archive/AbDfOutW.h"
#include "archive/AbDfStrm.h"
#include "archive/AbExcept.h"
#include "rtl/Exceptions.h"

namespace {

using Tree = TAbDfDecodeHuffmanTree;

// ---- Deflate and Deflate64 ------------------------------------------------------------------
//
// One decoder, two parameter sets. Deflate64 widens the window to 64 KiB, gives length
// symbol 285 a base of 3 and 16 extra bits (plain Deflate: 258, no extra bits), admits
// distance symbols 30 and 31, and its decoder peeks 16 extra bits after a literal/length
// code where plain Deflate peeks 5.

constexpr std::array<std::uint16_t, 29> MakeDeflateLengthBase()
{
    std::array<std::uint16_t, 29> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = LengthBase[i];
    table[28] = 258;
    return table;
}
constexpr std::array<std::uint8_t, 31> MakeDeflateLengthExtra()
{
    std::array<std::uint8_t, 31> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = LengthExtraBits[i];
    table[28] = 0;
    return table;
}
constexpr auto kDeflateLengthBase = MakeDeflateLengthBase();
constexpr auto kDeflateLengthExtra = MakeDeflateLengthExtra();

template <bool Deflate64>
struct TMode {
    static constexpr unsigned LiteralPeekExtra = Deflate64 ? 16 : 5;
    static constexpr unsigned DistancePeekExtra = 14;
    static constexpr unsigned DistanceSymbols = Deflate64 ? 32 : 30;
    static constexpr const std::uint16_t* LengthBases = Deflate64 ? LengthBase : kDeflateLengthBase.data();
    static constexpr const std::uint8_t* LengthExtras = Deflate64 ? LengthExtraBits : kDeflateLengthExtra.data();
};

// The fixed literal/length code for plain Deflate: 285 without extra bits. Deflate64 uses
// FixedLitLenTree itself.
Tree gFixedLitLenTreeDeflate(288, 15, tuDecode);
struct TFixedDeflateTreeBuilder {
    TFixedDeflateTreeBuilder()
    {
        std::array<std::uint8_t, 288> lengths{};
        for (std::size_t i = 0; i < lengths.size(); ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        gFixedLitLenTreeDeflate.Build(lengths.data(), 0, 288, kDeflateLengthExtra.data(), 257);
    }
} gFixedDeflateTreeBuilder;

[[noreturn]] void Fail(const char* cause)
{
    throw EAbInternalInflateError(cause);
}

constexpr const char* kDiscard = "DiscardBits";

// ---- Literal/length and distance symbols ------------------------------------------------------

enum class TFastExit { EndOfBlock, Careful, Slide };

// The fast loop. Every iteration starts with at least 64 bits of the current block's whole
// words ahead, so that no refill and no end of input can come up (the longest iteration,
// a Deflate64 match, takes 60 bits with its peeks; three literals take 61), and with room
// in the window for the longest match. The bit buffer is refilled at the top of each
// iteration and then holds 56 or more bits. Anything unusual (an invalid symbol, a
// distance too far back) leaves with the cursor before the symbol, and the careful step
// raises the error.
//
// Tried and dropped: an 11-bit primary literal/length table (no gain over 10 bits on any
// corpus, and a dearer build per block).
template <bool Deflate64>
TFastExit FastLoop(TAbDfInBitStream& in, TAbDfOutputWindow& window, const Tree& lit, const Tree& dist)
{
    using Mode = TMode<Deflate64>;
    const std::uint8_t* const inEnd = in.FastEnd();
    TAbDfInBitStream::TCursor cur = in.Cursor();
    if (inEnd == nullptr || cur.In > inEnd)
        return TFastExit::Careful;

    std::uint8_t* out = window.Cur();
    std::uint8_t* const outBegin = window.Begin();
    std::uint8_t* const outEnd = window.FastLimit();
    const std::uint32_t* const lt = lit.Table();
    const unsigned lbits = static_cast<unsigned>(lit.TableBits());
    const std::uint64_t lmask = (std::uint64_t{1} << lbits) - 1;
    const std::uint32_t* const dt = dist.Table();
    const unsigned dbits = static_cast<unsigned>(dist.TableBits());
    const std::uint64_t dmask = (std::uint64_t{1} << dbits) - 1;

    TFastExit exit = TFastExit::Careful;
    while (cur.In <= inEnd) {
        if (out >= outEnd) {
            exit = TFastExit::Slide;
            break;
        }
        TAbDfInBitStream::LoadBits(cur);

        const auto literalOrLength = [&] {
            const std::uint32_t entry = lt[cur.Bits & lmask];
            if (entry & Tree::PackedLink)
                return lt[(entry >> 16) + ((cur.Bits >> lbits) & ((1u << ((entry >> 8) & 0xF)) - 1))];
            return entry;
        };
        std::uint32_t e = literalOrLength();
        std::uint32_t symbol = e >> 16;
        if (symbol < 256) {
            // Literals come in runs: a refill holds 56 bits, enough for three literal
            // codes, and the margins hold for three literals as for one match. Anything
            // else goes round the loop, where its own margins are checked.
            *out++ = static_cast<std::uint8_t>(symbol);
            cur.Bits >>= e & 0xFF;
            cur.Count -= e & 0xFF;
            e = literalOrLength();
            symbol = e >> 16;
            if (symbol >= 256)
                continue;
            *out++ = static_cast<std::uint8_t>(symbol);
            cur.Bits >>= e & 0xFF;
            cur.Count -= e & 0xFF;
            e = literalOrLength();
            symbol = e >> 16;
            if (symbol >= 256)
                continue;
            *out++ = static_cast<std::uint8_t>(symbol);
            cur.Bits >>= e & 0xFF;
            cur.Count -= e & 0xFF;
            continue;
        }
        if (symbol == 256) {
            cur.Bits >>= e & 0xFF;
            cur.Count -= e & 0xFF;
            exit = TFastExit::EndOfBlock;
            break;
        }
        if (symbol > 285)
            break;
        // A match. Nothing is taken until the distance has passed its checks, so that
        // the careful step sees the whole symbol again when one fails.
        TAbDfInBitStream::TCursor m = cur;
        unsigned codeLength = (e >> 8) & 0xF;
        unsigned total = e & 0xFF;
        const std::size_t length = Mode::LengthBases[symbol - 257] +
                                   static_cast<std::size_t>((m.Bits >> codeLength) & ((1u << (total - codeLength)) - 1));
        m.Bits >>= total;
        m.Count -= total;
        if constexpr (Deflate64) {
            // Up to 31 bits went; a distance needs up to 29.
            if (m.Count < 32)
                TAbDfInBitStream::LoadBits(m);
        }

        e = dt[m.Bits & dmask];
        if (e & Tree::PackedLink)
            e = dt[(e >> 16) + ((m.Bits >> dbits) & ((1u << ((e >> 8) & 0xF)) - 1))];
        const std::uint32_t dsymbol = e >> 16;
        if (dsymbol >= Mode::DistanceSymbols)
            break;
        codeLength = (e >> 8) & 0xF;
        total = e & 0xFF;
        const std::size_t distance =
            DistanceBase[dsymbol] + static_cast<std::size_t>((m.Bits >> codeLength) & ((1u << (total - codeLength)) - 1));
        if (distance > static_cast<std::size_t>(out - outBegin))
            break;
        m.Bits >>= total;
        m.Count -= total;
        cur = m;
        TAbDfOutputWindow::CopyMatch(out, distance, length);
        out += length;
    }
    in.SetCursor(cur);
    window.SetCur(out);
    return exit;
}

// One symbol the slow way, with the peeks, refills, checks and order of a plain decoder:
// near the end of each input block, when a part limit is set, and for every error.
// Returns true at the end of the block.
template <bool Deflate64>
bool CarefulSymbol(TAbDfInBitStream& in, TAbDfOutputWindow& window, const Tree& lit, const Tree& dist)
{
    using Mode = TMode<Deflate64>;
    in.Need(static_cast<unsigned>(lit.LookupBitLength()) + Mode::LiteralPeekExtra);
    std::uint64_t bits = in.Bits();
    std::uint32_t e = Tree::Lookup(lit.Table(), lit.TableBits(), bits);
    const std::uint32_t symbol = e >> 16;
    unsigned codeLength = (e >> 8) & 0xF;
    unsigned total = e & 0xFF;
    if (symbol < 256) {
        // Stored before its code is taken: a part limit reached here leaves the code unread.
        window.PutByte(static_cast<std::uint8_t>(symbol));
        in.Take(total, kDiscard);
        return false;
    }
    if (symbol == 256) {
        in.Take(codeLength, kDiscard);
        return true;
    }
    if (symbol > 285)
        Fail("decoded an invalid length symbol: greater than 285 [DecodeData]");
    const int length = Mode::LengthBases[symbol - 257] +
                       static_cast<int>((bits >> codeLength) & ((1u << (total - codeLength)) - 1));
    in.Take(total, kDiscard);

    in.Need(static_cast<unsigned>(dist.LookupBitLength()) + Mode::DistancePeekExtra);
    bits = in.Bits();
    e = Tree::Lookup(dist.Table(), dist.TableBits(), bits);
    const std::uint32_t dsymbol = e >> 16;
    if (dsymbol >= Mode::DistanceSymbols) {
        if constexpr (Deflate64)
            Fail("decoded an invalid distance symbol: the bits match no distance code [DecodeData]");
        else
            Fail("decoded an invalid distance symbol: greater than 29 [DecodeData]");
    }
    codeLength = (e >> 8) & 0xF;
    total = e & 0xFF;
    const int distance =
        DistanceBase[dsymbol] + static_cast<int>((bits >> codeLength) & ((1u << (total - codeLength)) - 1));
    in.Take(total, kDiscard);
    window.PutMatch(length, distance);
    return false;
}

template <bool Deflate64>
void DecodeData(TAbDfInBitStream& in, TAbDfOutputWindow& window, const Tree& lit, const Tree& dist)
{
    const bool fast = !window.HasPartLimit();
    for (;;) {
        if (fast) {
            const TFastExit exit = FastLoop<Deflate64>(in, window, lit, dist);
            if (exit == TFastExit::EndOfBlock)
                return;
            if (exit == TFastExit::Slide) {
                window.Slide();
                continue;
            }
        }
        if (CarefulSymbol<Deflate64>(in, window, lit, dist))
            return;
    }
}

void DecodeData(TAbDfInBitStream& in, TAbDfOutputWindow& window, const Tree& lit, const Tree& dist, bool deflate64)
{
    if (deflate64)
        DecodeData<true>(in, window, lit, dist);
    else
        DecodeData<false>(in, window, lit, dist);
}

// ---- Blocks -------------------------------------------------------------------------------

void InflateStoredBlock(TAbDfInBitStream& in, TAbDfOutputWindow& window)
{
    in.AlignToByte();
    std::uint8_t header[4];
    in.ReadBuffer(header, 4);
    std::size_t length = header[0] | (header[1] << 8);
    const unsigned notLength = header[2] | (header[3] << 8);
    if (notLength != (~length & 0xFFFF))
        Fail("invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
    std::uint8_t transfer[16384];
    while (length > 0) {
        const std::size_t n = std::min(length, sizeof transfer);
        in.ReadBuffer(transfer, n);
        window.PutBytes(transfer, n);
        length -= n;
    }
}

void InflateFixedBlock(TAbDfInBitStream& in, TAbDfOutputWindow& window, bool deflate64)
{
    DecodeData(in, window, deflate64 ? FixedLitLenTree : gFixedLitLenTreeDeflate, FixedDistTree, deflate64);
}

// Literal/length and distance code lengths: runs may cross from one into the other.
constexpr int kMaxCodeLengths = 286 + 32;

void ReadLitDistCodeLengths(TAbDfInBitStream& in, const Tree& codeLengthTree, int count,
                            std::array<std::uint8_t, kMaxCodeLengths>& lengths)
{
    lengths.fill(0);
    const unsigned peek = static_cast<unsigned>(codeLengthTree.LookupBitLength()) + 7;
    int n = 0;
    while (n < count) {
        in.Need(peek);
        const std::uint64_t bits = in.Bits();
        const std::uint32_t e = Tree::Lookup(codeLengthTree.Table(), codeLengthTree.TableBits(), bits);
        const std::uint32_t symbol = e >> 16;
        const unsigned codeLength = (e >> 8) & 0xF;
        const std::uint64_t extra = bits >> codeLength;
        if (symbol > 18)
            Fail("decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}");
        if (symbol < 16) {
            lengths[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(symbol);
            in.Take(codeLength, kDiscard);
        } else if (symbol == 16) {
            if (n == 0)
                Fail("repeat of the previous code length, but there is no previous length [ReadLitDistCodeLengths]");
            const int run = 3 + static_cast<int>(extra & 3);
            if (n + run > count)
                Fail("repeat of the previous code length runs past the last code length [ReadLitDistCodeLengths]");
            const std::uint8_t previous = lengths[static_cast<std::size_t>(n - 1)];
            for (int i = 0; i < run; ++i)
                lengths[static_cast<std::size_t>(n++)] = previous;
            in.Take(codeLength + 2, kDiscard);
        } else if (symbol == 17) {
            // Zero runs only count: the lengths are already 0. One that passes the last
            // length ends the list.
            n += 3 + static_cast<int>(extra & 7);
            in.Take(codeLength + 3, kDiscard);
        } else {
            n += 11 + static_cast<int>(extra & 0x7F);
            in.Take(codeLength + 7, kDiscard);
        }
    }
}

void InflateDynamicBlock(TAbDfInBitStream& in, TAbDfOutputWindow& window, bool deflate64)
{
    const int literals = static_cast<int>(in.ReadBits(5)) + 257;
    const int distances = static_cast<int>(in.ReadBits(5)) + 1;
    const int codeLengthCodes = static_cast<int>(in.ReadBits(4)) + 4;
    if (literals > 286)
        Fail("count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
    if (!deflate64 && distances > 30)
        Fail("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");

    std::array<std::uint8_t, 19> codeLengthLengths{};
    for (int i = 0; i < codeLengthCodes; ++i)
        codeLengthLengths[CodeLengthOrder[i]] = static_cast<std::uint8_t>(in.ReadBits(3));
    Tree codeLengthTree(19, 7, tuDecode);
    codeLengthTree.Build(codeLengthLengths.data(), 0, 19, nullptr, 0);

    std::array<std::uint8_t, kMaxCodeLengths> lengths;
    ReadLitDistCodeLengths(in, codeLengthTree, literals + distances, lengths);

    Tree literalTree(286, 15, tuDecode);
    literalTree.Build(lengths.data(), 0, literals, deflate64 ? TMode<true>::LengthExtras : TMode<false>::LengthExtras,
                      257);
    Tree distanceTree(deflate64 ? 32 : 30, 15, tuDecode);
    distanceTree.Build(lengths.data(), literals, distances, DistanceExtraBits, 0);
    DecodeData(in, window, literalTree, distanceTree, deflate64);
}

}  // namespace

// ---- Inflate --------------------------------------------------------------------------------

std::uint32_t Inflate(rtl::TStream* aSource, rtl::TStream* aDest, TAbDeflateHelper* aHelper)
{
    rtl::Assert(aSource != nullptr, "Deflate: aSource stream cannot be nil");
    rtl::Assert(aDest != nullptr, "Deflate: aDest stream cannot be nil");

    TAbDeflateHelper helper;
    if (aHelper != nullptr)
        helper.Assign(*aHelper);
    const std::int64_t sourceStart = aSource->Position();
    const std::int64_t destStart = aDest->Position();
    if (helper.ProgressHandler) {
        if (helper.InputSize == -1)
            helper.InputSize = aSource->Size();
    } else {
        helper.InputSize = 0;
    }

    std::unique_ptr<TAbLogger> logger;
    if (!helper.LogFileName.empty()) {
        logger = std::make_unique<TAbLogger>(helper.LogFileName);
        logger->WriteLogLine("INFLATING STREAM...");
        logger->WriteLogLine("Need to recompile the app with UseLogging turned on");
    }

    // A wrong password is found before anything is decoded; the decrypting stream has
    // then put the source back at the encryption header.
    std::unique_ptr<TAbDfDecryptStream> decrypter;
    rtl::TStream* source = aSource;
    if (!helper.DecryptPassword.empty()) {
        decrypter = std::make_unique<TAbDfDecryptStream>(aSource, helper.DecryptPassword, helper.VerifyValue);
        if (!decrypter->CheckHeader())
            throw EAbInflatePasswordError();
        source = decrypter.get();
    }

    const std::uint32_t options = helper.Options();
    const bool deflate64 = (options & OptDeflate64) != 0;
    const bool testOnly = (options & OptTestOnly) != 0;
    TAbDfInBitStream reader(source, helper.ProgressHandler, helper.InputSize);
    TAbDfOutputWindow window(aDest, deflate64, (options & OptAdler32) == 0, static_cast<std::int32_t>(helper.PartLimit),
                             testOnly);

    std::uint32_t result = 0;
    std::exception_ptr failure;
    try {
        bool last;
        do {
            last = reader.ReadBit();
            switch (reader.ReadBits(2)) {
            case 0: InflateStoredBlock(reader, window); break;
            case 1: InflateFixedBlock(reader, window, deflate64); break;
            case 2: InflateDynamicBlock(reader, window, deflate64); break;
            default: Fail("starting new block, but invalid block type [Inflate]");
            }
        } while (!last);
        result = window.FinalChecksum();
    } catch (const EAbPartSizedInflate&) {
        result = 0;
    } catch (const EAbAbortProgress&) {
        // The user asked to stop: what was decoded is kept, and the caller's CRC check
        // tells the entry is incomplete.
        result = 0;
    } catch (const EAbInternalInflateError& e) {
        try {
            if (logger)
                logger->WriteLogLine("Internal exception raised: " + e.Message());
            failure = std::make_exception_ptr(EAbInflateError(e.Message()));
        } catch (...) {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever happened: the window writes what it holds, the reader puts the source just
    // after the last byte consumed, the log goes to its file. A failure here wins over
    // one before it, as it would leave the caller's streams in a state nobody expects.
    const auto cleanup = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    cleanup([&] { window.Emit(); });
    cleanup([&] { reader.RestoreSourcePosition(); });
    decrypter.reset();
    if (logger)
        cleanup([&] { logger->Flush(); });
    if (failure)
        std::rethrow_exception(failure);

    if (aHelper != nullptr) {
        aHelper->ProducedSize = testOnly ? window.TotalProduced() : aDest->Position() - destStart;
        aHelper->ConsumedSize = aSource->Position() - sourceStart;
    }
    return result;
}
