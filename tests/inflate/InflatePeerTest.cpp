// Streams that other tools really wrote: Deflate64 and Deflate from 7-Zip, the deflated
// and Deflate64 entries of the real archives under tests/data/fixtures, and encrypted
// entries from Info-ZIP zip and 7-Zip. Inflate must give what Info-ZIP unzip extracts.
#include <gtest/gtest.h>

#include <algorithm>

#include "InflateTestUtil.h"
#include "TestSupport.h"
#include "archive/AbDfBase.h"
#include "archive/AbDfDec.h"

using namespace inflatetest;
using korvtest::ShellQuote;

namespace {

// Inflates one entry straight out of the archive bytes, as the ZIP reader does.
TInflateRun InflateEntry(const Bytes& archive, const TZipEntry& entry, const std::string& password = "")
{
    // The whole archive goes into memory and the source is seeked to the entry's data, because
    // Inflate starts at the current position and the test later checks where it stops.
    rtl::TMemoryStream source;
    source.WriteBuffer(archive.data(), archive.size());
    source.Seek(static_cast<std::int64_t>(entry.DataOffset), rtl::soBeginning);
    TRecordingStream dest;
    TAbDeflateHelper helper;
    // ZIP method 9 is Deflate64 and method 8 is Deflate.
    if (entry.Method == 9)
        helper.SetOptions(helper.Options() | OptDeflate64);
    // With InputSize set, progress is reported against the entry's compressed size.
    helper.InputSize = entry.CompressedSize;
    // A handler that does nothing still makes the progress path run.
    helper.ProgressHandler = [](int) {};
    if (!password.empty()) {
        helper.DecryptPassword = password;
        // The top byte of VerifyValue is the password check. It is the CRC's high byte, or, when
        // flag bit 3 marks a data descriptor, the DOS time's high byte, which the shift by 16
        // moves into bits 24 to 31.
        helper.VerifyValue = (entry.Flags & 8) ? static_cast<std::uint32_t>(entry.DosTime) << 16 : entry.Crc32;
    }
    TInflateRun run;
    // Inflate returns a CRC-32 of its output, which is compared with the entry's recorded value.
    run.Checksum = Inflate(&source, &dest, &helper);
    run.Output = dest.Contents();
    run.Consumed = helper.ConsumedSize;
    run.Produced = helper.ProducedSize;
    run.SourcePosition = source.Position();
    return run;
}

void ExpectEntryDecodes(const Bytes& archive, const TZipEntry& entry, const Bytes* expected,
                        const std::string& password = "")
{
    SCOPED_TRACE(entry.Name);
    const TInflateRun run = InflateEntry(archive, entry, password);
    EXPECT_EQ(run.Checksum, entry.Crc32);
    EXPECT_EQ(run.Output.size(), entry.UncompressedSize);
    EXPECT_EQ(run.Consumed, static_cast<std::int64_t>(entry.CompressedSize));
    // The source must stop exactly at the end of the entry's data, with nothing read past it left
    // consumed.
    EXPECT_EQ(run.SourcePosition, static_cast<std::int64_t>(entry.DataOffset + entry.CompressedSize));
    // With no peer output, only the CRC, sizes and positions are checked.
    if (expected != nullptr) {
        EXPECT_TRUE(run.Output == *expected) << "output differs from the peer's";
    }
}

// What Info-ZIP unzip extracts for one entry.
Bytes UnzipEntry(const std::string& archive, const std::string& name)
{
    int status = 0;
    // unzip -p writes the entry to standard output, and both names are shell-quoted.
    const std::string out = korvtest::RunOutput("unzip -p " + ShellQuote(archive) + " " + ShellQuote(name), &status);
    EXPECT_EQ(status, 0) << name;
    return Bytes(out.begin(), out.end());
}

bool PlainName(const std::string& name)
{
    // Names with control or non-ASCII bytes, or with the wildcard and escape characters unzip
    // would treat as a pattern, cannot be passed to it literally.
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F || std::string("*?[]\\").find(static_cast<char>(c)) != std::string::npos)
            return false;
    // Empty names and directory entries have no content to compare.
    return !name.empty() && name.back() != '/';
}

}  // namespace

TEST(InflatePeers, SevenZipDeflate64AndDeflate)
{
    if (!korvtest::HaveTool("7zz"))
        GTEST_SKIP() << "7zz is not installed";
    korvtest::TempDir dir;
    // Text-like data; random blocks repeated 20 to 60 KiB apart, which Deflate64 reaches
    // with distance codes 30 and 31 and plain Deflate cannot; something small.
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back("text.txt", korvtest::MakeTestData(300000, 5));
    Bytes far;
    // Blocks are 20000, 30000 or 40000 bytes long, and seed i / 2 gives each consecutive pair one
    // seed. The loop stops once 600000 bytes are reached.
    for (std::uint32_t i = 0; far.size() < 600000; ++i) {
        const Bytes block = RandomBytes(20000 + (i % 3) * 10000, i / 2);
        far.insert(far.end(), block.begin(), block.end());
    }
    files.emplace_back("far.bin", far);
    files.emplace_back("small.txt", korvtest::MakeTestData(1000, 6));
    for (const auto& [name, data] : files)
        korvtest::WriteFileBytes(dir / name, data.data(), data.size());

    for (const char* method : {"Deflate64", "Deflate"}) {
        SCOPED_TRACE(method);
        const std::string zip = dir / (std::string(method) + ".zip");
        // -mm picks the method and -mx=9 the strongest level, while -bso0 -bsp0 silence 7-Zip's
        // output and progress.
        ASSERT_EQ(korvtest::Run("cd " + ShellQuote(dir.Path()) + " && 7zz a -tzip -mm=" + method +
                                " -mx=9 -bso0 -bsp0 " + ShellQuote(zip) + " text.txt far.bin small.txt"),
                  0);
        const Bytes archive = korvtest::ReadFileBytes(zip);
        const auto entries = ReadZipEntries(archive);
        ASSERT_EQ(entries.size(), files.size());
        for (const TZipEntry& entry : entries) {
            // Each entry must carry the requested method, so a writer falling back to another
            // method fails here.
            ASSERT_EQ(entry.Method, std::string(method) == "Deflate64" ? 9 : 8);
            const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == entry.Name; });
            ASSERT_NE(file, files.end());
            ExpectEntryDecodes(archive, entry, &file->second);
        }
        if (std::string(method) == "Deflate64") {
            // The far copies really use Deflate64's distance codes: as plain Deflate the
            // stream is invalid.
            TZipEntry asDeflate = *std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.Name == "far.bin"; });
            asDeflate.Method = 8;
            EXPECT_THROW(InflateEntry(archive, asDeflate), EAbInflateError);
        }
    }
}

TEST(InflatePeers, FixtureArchives)
{
    // Without unzip, entries are still checked against their recorded CRC-32 and size.
    const bool haveUnzip = korvtest::HaveTool("unzip");
    const char* archives[] = {
        // Deflate64
        "cc_lorem-ipsum-deflate64.zip", "cc_COMPRESS-380.zip", "cc_COMPRESS-380-dd.zip",
        "cc_COMPRESS-380-readbeyondmemory.zip", "sc_Zip.deflate64.zip",
        // Deflate from many writers
        "cc_bla.zip", "cc_test-winzip.zip", "go_readme.zip", "go_test.zip", "la_test_compat_zip_5.zip",
        "la_test_read_format_zip_7z_deflate.zip", "la_test_read_format_zip_comment_stored_2.zip",
        "la_test_read_format_zip_high_compression.zip", "la_test_read_format_zip_length_at_end.zip",
        "sc_Zip.deflate.zip", "py_zip_cp437_header.zip", "lz_firstsecond.zip"};
    int deflate64 = 0;
    for (const char* name : archives) {
        SCOPED_TRACE(name);
        const std::string path = korvtest::Fixture(name);
        const Bytes archive = korvtest::ReadFileBytes(path);
        for (const TZipEntry& entry : ReadZipEntries(archive)) {
            // Stored entries and all other methods are skipped.
            if (entry.Method != 8 && entry.Method != 9)
                continue;
            // Counting method-9 entries across all fixtures lets the final check fail if fewer
            // than five Deflate64 entries are decoded.
            deflate64 += entry.Method == 9;
            if (haveUnzip && PlainName(entry.Name)) {
                const Bytes peer = UnzipEntry(path, entry.Name);
                ExpectEntryDecodes(archive, entry, &peer);
            } else {
                ExpectEntryDecodes(archive, entry, nullptr);  // the writer's CRC-32 and size
            }
        }
    }
    EXPECT_GE(deflate64, 5);
}

TEST(InflatePeers, EncryptedEntries)
{
    if (!korvtest::HaveTool("zip") || !korvtest::HaveTool("7zz"))
        GTEST_SKIP() << "zip or 7zz is not installed";
    korvtest::TempDir dir;
    const Bytes data = korvtest::MakeTestData(150000, 31);
    korvtest::WriteFileBytes(dir / "plain.txt", data.data(), data.size());
    const std::string cd = "cd " + ShellQuote(dir.Path()) + " && ";
    // -P sets the password for zip's traditional ZIP encryption.
    ASSERT_EQ(korvtest::Run(cd + "zip -q -9 -P secret infozip.zip plain.txt"), 0);
    // -mem=ZipCrypto chooses the same traditional encryption in 7-Zip, first with Deflate and then
    // with Deflate64.
    ASSERT_EQ(korvtest::Run(cd + "7zz a -tzip -mm=Deflate -mem=ZipCrypto -psecret -bso0 -bsp0 7z.zip plain.txt"), 0);
    ASSERT_EQ(korvtest::Run(cd + "7zz a -tzip -mm=Deflate64 -mem=ZipCrypto -psecret -bso0 -bsp0 7z64.zip plain.txt"), 0);
    // Info-ZIP writing to a pipe: a data descriptor, so the header checks the DOS time.
    ASSERT_EQ(korvtest::Run(cd + "zip -q -P secret - plain.txt | cat > stream.zip"), 0);
    for (const char* zip : {"infozip.zip", "7z.zip", "7z64.zip", "stream.zip"}) {
        SCOPED_TRACE(zip);
        const Bytes archive = korvtest::ReadFileBytes(dir / zip);
        const auto entries = ReadZipEntries(archive);
        ASSERT_EQ(entries.size(), 1u);
        // Flag bit 0 marks an encrypted entry.
        ASSERT_TRUE(entries[0].Flags & 1);
        ExpectEntryDecodes(archive, entries[0], &data, "secret");  // ConsumedSize with the 12-byte header
    }
}
