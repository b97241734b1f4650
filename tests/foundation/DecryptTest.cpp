// Traditional decryption against entries that Info-ZIP zip and 7-Zip encrypted in the
// test: the deciphered bytes are the plain file (inflated by zlib for deflated entries),
// the header check passes with the right password and fails with a wrong one, leaving the
// stream where it stood, also for entries whose check byte comes from the DOS time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbDfCryS.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "archive/AbZipCry.h"
#include "rtl/Exceptions.h"

namespace {

const std::string kPassword = "Secret pass 1";

std::uint32_t Get16(const std::vector<std::uint8_t>& d, std::size_t at)
{
    return static_cast<std::uint32_t>(d.at(at) | d.at(at + 1) << 8);
}

std::uint32_t Get32(const std::vector<std::uint8_t>& d, std::size_t at)
{
    return Get16(d, at) | Get16(d, at + 2) << 16;
}

// Just enough of the first entry: where its data starts and what the records say.
struct Entry {
    std::uint32_t localFlags = 0;
    std::uint32_t method = 0;
    std::uint32_t localTime = 0;
    std::uint32_t crc = 0;             // from the central directory
    std::uint32_t packedSize = 0;      // from the central directory
    std::size_t dataOffset = 0;

    // The value the header check compares with (its high byte).
    std::uint32_t CheckValue() const { return (localFlags & 8) ? localTime << 16 : crc; }
};

Entry ParseFirstEntry(const std::vector<std::uint8_t>& zip)
{
    Entry e;
    std::size_t eocd = zip.size() - 22;
    while (Get32(zip, eocd) != 0x06054B50)
        --eocd;
    const std::size_t cd = Get32(zip, eocd + 16);
    EXPECT_EQ(Get32(zip, cd), 0x02014B50u);
    e.crc = Get32(zip, cd + 16);
    e.packedSize = Get32(zip, cd + 20);
    const std::size_t local = Get32(zip, cd + 42);
    EXPECT_EQ(Get32(zip, local), 0x04034B50u);
    e.localFlags = Get16(zip, local + 6);
    e.method = Get16(zip, local + 8);
    e.localTime = Get16(zip, local + 10);
    e.dataOffset = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    return e;
}

std::vector<std::uint8_t> InflateRaw(const std::vector<std::uint8_t>& in)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<std::uint8_t> out(1 << 20);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

struct Maker {
    const char* name;
    const char* tool;
    const char* command;  // run in the folder; makes out.zip from plain.bin
    bool dataDescriptor;
};

const Maker kMakers[] = {
    {"InfoZipStored", "zip", "zip -q -0 -P \"$PW\" out.zip plain.bin", true},
    {"InfoZipDeflated", "zip", "zip -q -P \"$PW\" out.zip plain.bin", true},
    {"InfoZipPipeStored", "zip", "zip -q -0 -P \"$PW\" - plain.bin | cat > out.zip", true},
    {"InfoZipPipeDeflated", "zip", "zip -q -P \"$PW\" - plain.bin | cat > out.zip", true},
    {"SevenZipStored", "7zz", "7zz a -bd -tzip -mem=ZipCrypto -mx0 -p\"$PW\" out.zip plain.bin >/dev/null", false},
    {"SevenZipDeflated", "7zz", "7zz a -bd -tzip -mem=ZipCrypto -mx5 -p\"$PW\" out.zip plain.bin >/dev/null",
     false},
};

void PrintTo(const Maker& maker, std::ostream* os)
{
    *os << maker.name;
}

class Decrypt : public ::testing::TestWithParam<Maker> {
protected:
    void SetUp() override
    {
        const Maker& m = GetParam();
        if (!korvtest::HaveTool(m.tool))
            GTEST_SKIP() << m.tool << " is not installed";
        FPlain = korvtest::MakeTestData(70000, 17);
        korvtest::WriteFileBytes(FDir / "plain.bin", FPlain.data(), FPlain.size());
        const std::string cmd = "cd " + korvtest::ShellQuote(FDir.Path()) + " && PW=" +
                                korvtest::ShellQuote(kPassword) + " && " + m.command;
        ASSERT_EQ(korvtest::Run(cmd), 0) << cmd;
        FZip = korvtest::ReadFileBytes(FDir / "out.zip");
        FEntry = ParseFirstEntry(FZip);
        ASSERT_TRUE(FEntry.localFlags & 1) << "not encrypted";
        ASSERT_EQ((FEntry.localFlags & 8) != 0, m.dataDescriptor) << "flag bit 3";
        ASSERT_EQ(FEntry.method, std::string(m.name).find("Stored") != std::string::npos ? 0u : 8u);
        FArchive.WriteBuffer(FZip.data(), FZip.size());
        FArchive.SetPosition(static_cast<std::int64_t>(FEntry.dataOffset));
    }

    // The plain entry data from deciphered packed bytes.
    std::vector<std::uint8_t> Unpack(const std::vector<std::uint8_t>& packed) const
    {
        return FEntry.method == 0 ? packed : InflateRaw(packed);
    }

    static std::uint32_t Crc(const std::vector<std::uint8_t>& data)
    {
        std::uint32_t crc = 0xFFFFFFFF;
        AbCrc32Update(crc, data.data(), data.size());
        return ~crc;
    }

    std::size_t DataSize() const { return FEntry.packedSize - 12; }

    korvtest::TempDir FDir;
    std::vector<std::uint8_t> FPlain;
    std::vector<std::uint8_t> FZip;
    Entry FEntry;
    rtl::TMemoryStream FArchive;
};

TEST_P(Decrypt, RightPasswordGivesThePlainData)
{
    TAbDfDecryptStream stream(&FArchive, kPassword, FEntry.CheckValue());
    ASSERT_TRUE(stream.CheckHeader());
    EXPECT_EQ(FArchive.Position(), static_cast<std::int64_t>(FEntry.dataOffset + 12));
    // In blocks of 1024 bytes, as stored entries are copied.
    std::vector<std::uint8_t> packed(DataSize());
    for (std::size_t at = 0; at < packed.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, packed.size() - at);
        ASSERT_EQ(stream.Read(packed.data() + at, n), n);
    }
    const auto plain = Unpack(packed);
    EXPECT_EQ(plain, FPlain);
    EXPECT_EQ(Crc(plain), FEntry.crc);
}

TEST_P(Decrypt, LegacyDecoderGivesThePlainData)
{
    TAbZDecoder decoder(kPassword, true, FEntry.CheckValue(), &FArchive);
    int asked = 0;
    decoder.OnNeedPassword = [&](rtl::TObject*, std::string&) { ++asked; };
    ASSERT_TRUE(decoder.CheckHeader());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(FArchive.Position(), static_cast<std::int64_t>(FEntry.dataOffset + 12));
    std::vector<std::uint8_t> packed(DataSize());
    FArchive.ReadBuffer(packed.data(), packed.size());
    // In 4096-byte blocks, as the legacy decoders read.
    for (std::size_t at = 0; at < packed.size(); at += 4096)
        decoder.DecryptBlock(packed.data() + at, std::min<std::size_t>(4096, packed.size() - at));
    EXPECT_EQ(Unpack(packed), FPlain);
}

// Wrong passwords: most fail the one-byte check; about one in 256 passes it and then
// yields data whose CRC-32 is wrong. Both kinds are found by trying passwords in turn.
TEST_P(Decrypt, WrongPasswordsFailTheCheckOrTheCrc)
{
    const auto start = static_cast<std::int64_t>(FEntry.dataOffset);
    int failed = 0;
    int passed = 0;
    for (int i = 0; i < 20000 && (failed < 20 || passed < 1); ++i) {
        const std::string wrong = "wrong " + std::to_string(i);
        FArchive.SetPosition(start);
        TAbDfDecryptStream stream(&FArchive, wrong, FEntry.CheckValue());
        if (!stream.CheckHeader()) {
            ++failed;
            ASSERT_EQ(FArchive.Position(), start) << "not stepped back over the header";
            continue;
        }
        if (passed++ > 0)
            continue;
        std::vector<std::uint8_t> packed(DataSize());
        ASSERT_EQ(stream.Read(packed.data(), packed.size()), packed.size());
        EXPECT_NE(Crc(Unpack(packed)), FEntry.crc) << wrong;
    }
    EXPECT_GE(failed, 20);
    EXPECT_GE(passed, 1);
}

std::string FailingPassword(rtl::TMemoryStream& archive, std::int64_t start, std::uint32_t checkValue)
{
    for (int i = 0;; ++i) {
        const std::string candidate = "bad " + std::to_string(i);
        archive.SetPosition(start);
        TAbDfDecryptStream stream(&archive, candidate, checkValue);
        if (!stream.CheckHeader())
            return candidate;
    }
}

TEST_P(Decrypt, LegacyDecoderRetriesWithTheAnswersItAsksFor)
{
    const auto start = static_cast<std::int64_t>(FEntry.dataOffset);
    const std::string wrong = FailingPassword(FArchive, start, FEntry.CheckValue());

    // No handler: the first failed try ends it.
    FArchive.SetPosition(start);
    TAbZDecoder plain(wrong, true, FEntry.CheckValue(), &FArchive);
    EXPECT_THROW(plain.CheckHeader(), EAbZipInvalidPassword);

    // Every answer wrong: one request after each of the three tries, then the error.
    FArchive.SetPosition(start);
    TAbZDecoder stubborn(wrong, true, FEntry.CheckValue(), &FArchive);
    int asked = 0;
    stubborn.OnNeedPassword = [&](rtl::TObject* sender, std::string& password) {
        EXPECT_EQ(sender, &stubborn);
        EXPECT_EQ(password, wrong);
        ++asked;
    };
    EXPECT_THROW(stubborn.CheckHeader(), EAbZipInvalidPassword);
    EXPECT_EQ(asked, 3);

    // The right answer to the first request: the second try passes, from the same start.
    FArchive.SetPosition(start);
    TAbZDecoder helped(wrong, true, FEntry.CheckValue(), &FArchive);
    asked = 0;
    helped.OnNeedPassword = [&](rtl::TObject*, std::string& password) {
        ++asked;
        password = kPassword;
    };
    EXPECT_TRUE(helped.CheckHeader());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(helped.Password, kPassword);
    EXPECT_EQ(FArchive.Position(), start + 12);

    // No tries at all: the error straight away.
    FArchive.SetPosition(start);
    TAbZDecoder none(kPassword, true, FEntry.CheckValue(), &FArchive);
    none.Tries = 0;
    EXPECT_THROW(none.CheckHeader(), EAbZipInvalidPassword);
}

INSTANTIATE_TEST_SUITE_P(Peers, Decrypt, ::testing::ValuesIn(kMakers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DecryptContracts, MisuseFailsAssertionsAndShortHeadersFailToRead)
{
    rtl::TMemoryStream source;
    source.WriteBuffer("0123456789abcdef", 16);
    source.SetPosition(0);
    TAbDfDecryptStream stream(&source, "pw", 0);
    char buffer[4];
    EXPECT_THROW(stream.Read(buffer, 4), rtl::EAssertionFailed);
    EXPECT_THROW(stream.Write(buffer, 4), rtl::EAssertionFailed);
    EXPECT_EQ(stream.Seek(3, rtl::soBeginning), 3);  // passed to the source
    EXPECT_EQ(source.Position(), 3);

    TAbZipDecryptEngine engine;
    const std::uint8_t header[12] = {};
    EXPECT_THROW(engine.VerifyHeader(header, "", 0), rtl::EAssertionFailed);
    EXPECT_THROW(engine.Decode(buffer, 4), rtl::EAssertionFailed);

    source.SetPosition(8);  // 8 bytes left: fewer than a header
    TAbDfDecryptStream shortStream(&source, "pw", 0);
    EXPECT_THROW(shortStream.CheckHeader(), rtl::EReadError);
}

TEST(DecryptContracts, TwoCheckBytesCompareBothHighBytes)
{
    // Encryption headers made with the cipher itself, whose last two plain bytes are (or
    // are not) the two high bytes of the check value.
    const std::uint32_t check = 0xA1B2C3D4;
    const auto encipher = [](std::uint8_t byte10) {
        const std::uint8_t plain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, byte10, 0xA1};
        TAbZipKeys keys;
        keys.Seed("pw");
        auto source = std::make_unique<rtl::TMemoryStream>();
        for (const std::uint8_t p : plain) {
            const auto c = static_cast<std::uint8_t>(p ^ keys.KeyStreamByte());
            keys.Step(p);
            source->WriteBuffer(&c, 1);
        }
        source->SetPosition(0);
        return source;
    };

    auto good = encipher(0xB2);
    EXPECT_TRUE(TAbZDecoder("pw", false, check, good.get()).CheckHeader());

    auto bad = encipher(0x00);
    EXPECT_THROW(TAbZDecoder("pw", false, check, bad.get()).CheckHeader(), EAbZipInvalidPassword);
    bad->SetPosition(0);
    EXPECT_TRUE(TAbZDecoder("pw", true, check, bad.get()).CheckHeader());  // one byte still agrees
}

}  // namespace
