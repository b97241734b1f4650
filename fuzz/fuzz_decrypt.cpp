// The decryption paths: traditional ZIP encryption in front of stored data (the decrypting
// stream), of deflated and Deflate64 data (inside Inflate) and of the legacy methods (the
// decoder of the legacy path). The input is the plain text: the target enciphers it with
// the tests' reference cipher, written apart from the engine's, so the fuzzer steers the decoders behind the cipher just
// as it would steer them directly. Whatever the bytes, the encrypted road must end exactly
// as the plain road on the same bytes does (same error kind, same output, same checksum),
// and a header that does not check must fail as a wrong password, with nothing decoded.
//
// Input: [0] settings: bits 0-2 the road (0 stored, 1 deflate, 2 Deflate64, 3 shrink,
// 4 reduce, 5 and 6 implode, 7 a header cut short), bit 3 a check value that does not
// match, bits 4-6 how many bytes the source hands out per read; [1] password length - 1
// (0 to 15), then the password; [+0] legacy selector (reduce factor, implode flags),
// [+1..+2] legacy unpacked size; then the 12-byte header and the packed data.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive/AbDfBase.h"
#include "archive/AbDfCryS.h"
#include "archive/AbDfDec.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipCry.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "tests/support/PieceStreams.h"
#include "tests/support/RefZipCrypto.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// ---- Reference cipher ----

std::vector<std::uint8_t> RefEncrypt(const std::string& password, const std::vector<std::uint8_t>& plain)
{
    korvtest::TRefZipCipher cipher(password);
    std::vector<std::uint8_t> out(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        out[i] = cipher.Encipher(plain[i]);
    return out;
}

// ---- Streams ----

using TSource = korvtest::TPieceSource;
// Deflate64 and the legacy methods can produce far more than they read: the first bytes are
// compared, the rest only counted.
constexpr std::size_t kKept = 4u << 20;

// How one road ended.
struct TOutcome {
    std::string Error;  // the exception's type, empty on success
    std::uint32_t Result = 0;
    std::vector<std::uint8_t> Output;
    std::uint64_t Written = 0;
    std::int64_t Consumed = -1;
    bool operator==(const TOutcome&) const = default;
};

constexpr std::size_t kPieces[] = {1u << 30, 1, 2, 3, 5, 12, 13, 4096};

// ---- Roads ----

void StoredRoad(const std::vector<std::uint8_t>& cipher, const std::vector<std::uint8_t>& packed,
                const std::string& password, std::uint32_t checkValue, bool matches, std::size_t piece)
{
    TSource source(cipher, {piece});
    TAbDfDecryptStream stream(&source, password, checkValue);
    if (cipher.size() < 12) {
        try {
            stream.CheckHeader();
        } catch (const rtl::EReadError&) {
            return;
        }
        std::abort();  // a header cut short is a read error, never a verdict
    }
    const bool ready = stream.CheckHeader();
    Check(ready == matches);
    if (!ready) {
        Check(source.Position() == 0);  // back at the header for the next password
        return;
    }
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[777];
    for (std::size_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    Check(out == packed);
}

TOutcome RunInflate(const std::vector<std::uint8_t>& input, bool deflate64, const std::string& password,
                    std::uint32_t checkValue, std::size_t piece)
{
    TSource source(input, {piece});
    korvtest::TCountingSink sink(kKept);
    TAbDeflateHelper helper;
    helper.SetOptions(helper.Options() | (deflate64 ? OptDeflate64 : 0));
    helper.InputSize = static_cast<std::int64_t>(input.size());
    helper.DecryptPassword = password;
    helper.VerifyValue = checkValue;
    TOutcome o;
    try {
        o.Result = Inflate(&source, &sink, &helper);
        o.Consumed = helper.ConsumedSize;
    } catch (const EAbInflateError&) {
        o.Error = "inflate";
    } catch (const EAbInflatePasswordError&) {
        o.Error = "password";
        Check(source.Position() == 0);
    }
    // Anything else escapes and is a finding.
    o.Output = std::move(sink.Bytes);
    o.Written = sink.Count;
    return o;
}

void InflateRoad(const std::vector<std::uint8_t>& cipher, const std::vector<std::uint8_t>& packed,
                 const std::string& password, std::uint32_t checkValue, bool matches, bool deflate64, std::size_t piece)
{
    TOutcome encrypted = RunInflate(cipher, deflate64, password, checkValue, piece);
    if (!matches) {
        Check(encrypted.Error == "password" && encrypted.Written == 0);
        return;
    }
    const TOutcome plain = RunInflate(packed, deflate64, "", 0, piece);
    if (encrypted.Consumed >= 0)
        encrypted.Consumed -= 12;  // the header counts as consumed
    Check(encrypted == plain);
}

TOutcome RunLegacy(const std::vector<std::uint8_t>& input, std::uint8_t method, std::uint8_t selector,
                   std::int32_t unpacked, TAbZDecoder* decoder, TSource& source)
{
    korvtest::TCountingSink sink(kKept);
    TOutcome o;
    try {
        TAbUnzipHelper helper(&source, decoder, &sink);
        helper.CompressionMethod = method;
        helper.UnpackedSize = unpacked;
        helper.CompressedSize = static_cast<std::uint32_t>(input.size());
        helper.DictionarySize = (selector & 2) ? 2 : 1;
        helper.SFTreeCount = (selector & 4) ? 3 : 2;
        o.Result = helper.Execute();
    } catch (const rtl::Exception& e) {
        o.Error = typeid(e).name();
    }
    o.Output = std::move(sink.Bytes);
    o.Written = sink.Count;
    return o;
}

void LegacyRoad(const std::vector<std::uint8_t>& cipher, const std::vector<std::uint8_t>& packed,
                const std::string& password, std::uint32_t checkValue, bool matches, std::uint8_t method,
                std::uint8_t selector, std::int32_t unpacked, std::size_t piece)
{
    TSource encryptedSource(cipher, {piece});
    TAbZDecoder decoder(password, true, checkValue, &encryptedSource);
    const TOutcome encrypted = RunLegacy(cipher, method, selector, unpacked, &decoder, encryptedSource);
    if (!matches) {
        // Without a handler to ask, the first failed try is the end.
        Check(encrypted.Error == typeid(EAbZipInvalidPassword).name() && encrypted.Written == 0);
        return;
    }
    TSource plainSource(packed, {piece});
    const TOutcome plain = RunLegacy(packed, method, selector, unpacked, nullptr, plainSource);
    Check(encrypted == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t settings = data[0];
    const std::size_t passwordLength = 1 + (data[1] & 15);
    if (size < 2 + passwordLength + 3)
        return 0;
    const std::string password(reinterpret_cast<const char*>(data + 2), passwordLength);
    const std::uint8_t* p = data + 2 + passwordLength;
    const std::uint8_t selector = p[0];
    const std::int32_t unpacked = p[1] | (p[2] << 8);
    p += 3;
    const std::vector<std::uint8_t> plain(p, data + size);

    const int road = settings & 7;
    const bool mismatch = settings & 8;
    const std::size_t piece = kPieces[(settings >> 4) & 7];

    // The header's last plain byte carries the check byte; the rest of the check value is
    // never looked at, so it holds noise.
    const std::uint8_t checkByte = plain.size() >= 12 ? plain[11] : 0;
    const std::uint32_t checkValue = (static_cast<std::uint32_t>(mismatch ? checkByte ^ 0xA5 : checkByte) << 24) | 0x00C0FFEE;
    std::vector<std::uint8_t> cipher = RefEncrypt(password, plain);
    const std::vector<std::uint8_t> packed(plain.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(12, plain.size())),
                                           plain.end());

    if (road == 7) {
        // A header cut short: stored data must fail to read it; the others must end in an
        // error of their own kind or, for the legacy decoder, decode what the stale header
        // bytes allow. Nothing may crash.
        cipher.resize(std::min<std::size_t>(cipher.size(), selector % 12));
        StoredRoad(cipher, {}, password, checkValue, false, piece);
        try {
            (void)RunInflate(cipher, false, password, checkValue, piece);
            std::abort();
        } catch (const rtl::EReadError&) {
        }
        TSource source(cipher, {piece});
        TAbZDecoder decoder(password, true, checkValue, &source);
        (void)RunLegacy(cipher, static_cast<std::uint8_t>(1 + selector % 6), selector, unpacked, &decoder, source);
        return 0;
    }
    if (plain.size() < 12)
        return 0;
    switch (road) {
    case 0: StoredRoad(cipher, packed, password, checkValue, !mismatch, piece); break;
    case 1:
    case 2: InflateRoad(cipher, packed, password, checkValue, !mismatch, road == 2, piece); break;
    case 3: LegacyRoad(cipher, packed, password, checkValue, !mismatch, 1, selector, unpacked, piece); break;
    case 4:
        LegacyRoad(cipher, packed, password, checkValue, !mismatch, static_cast<std::uint8_t>(2 + selector % 4), selector,
                   unpacked, piece);
        break;
    default: LegacyRoad(cipher, packed, password, checkValue, !mismatch, 6, selector, unpacked, piece); break;
    }
    return 0;
}
