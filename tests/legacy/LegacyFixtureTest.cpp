// The legacy decoders on what real tools wrote: every shrunk, reduced and imploded entry of
// the fixture archives, checked against its CRC-32 and, where Info-ZIP unzip can extract
// it, against unzip's bytes; imploded entries of the formats no public file has, made here
// and checked with unzip first; and encrypted entries made from the fixtures' own.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "LegacyRun.h"
#include "LegacyZip.h"
#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbZipCry.h"

using namespace legacytest;

namespace {

// Methods 1 to 6 are shrink, the four reduce factors (2 to 5) and implode. The reduce numbering is
// the one the JPEG test checks against each factor.
bool IsLegacy(const ZipEntry& e)
{
    return e.Method >= 1 && e.Method <= 6;
}

// The fixture archives whose entries use a legacy method, as the manifest lists them.
std::vector<std::string> LegacyFixtures()
{
    // If the manifest cannot be opened, no line is read and the list is empty. The fixture test's
    // size check then fails.
    std::ifstream manifest(korvtest::Fixture("MANIFEST.tsv"));
    std::vector<std::string> files;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.find("method=shrunk") != std::string::npos || line.find("method=reduced") != std::string::npos ||
            line.find("method=imploded") != std::string::npos)
            files.push_back(line.substr(0, line.find('\t')));
    }
    return files;
}

// Names are built from the entry index, so each file unzip extracts maps back to the entry it came
// from.
std::string EntryName(std::size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "e%04zu", i);
    return name;
}

// What unzip makes of the entries (all but reduced ones, which it cannot decode), by the
// index of each entry; empty when unzip is missing.
std::map<std::size_t, std::vector<std::uint8_t>> UnzipOracle(const std::vector<ZipEntry>& entries)
{
    std::map<std::size_t, std::vector<std::uint8_t>> result;
    if (!korvtest::HaveTool("unzip"))
        return result;
    korvtest::TempDir dir;
    std::vector<ZipEntry> copies;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Non-legacy entries and reduce methods 2 to 5 are skipped. Only shrink and implode
        // entries reach unzip.
        if (!IsLegacy(entries[i]) || (entries[i].Method >= 2 && entries[i].Method <= 5))
            continue;
        copies.push_back(entries[i]);
        copies.back().Name = EntryName(i);
        index.push_back(i);
    }
    // With nothing to extract, unzip is not run at all.
    if (copies.empty())
        return result;
    WriteZip(dir / "oracle.zip", copies);
    // -qq silences the listing, -o overwrites without asking, and -d picks the output directory.
    const int status = korvtest::Run("unzip -qq -o " + korvtest::ShellQuote(dir / "oracle.zip") + " -d " +
                                     korvtest::ShellQuote(dir / "out"));
    EXPECT_EQ(status, 0) << "unzip could not extract the legacy entries";
    for (std::size_t i : index)
        result[i] = korvtest::ReadFileBytes(dir / ("out/" + EntryName(i)));
    return result;
}

std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

}  // namespace

TEST(LegacyFixtures, EveryEntryMatchesItsCrcAndUnzip)
{
    const auto files = LegacyFixtures();
    // Fails early if the manifest is missing or lists fewer than 10 legacy archives.
    ASSERT_GE(files.size(), 10u) << "the manifest lists the legacy fixtures";
    std::map<int, int> decodedByMethod;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const auto entries = ReadZip(korvtest::Fixture(file));
        // unzip runs once per archive, not once per entry. An archive without shrink or implode
        // entries gets an empty map.
        const auto oracle = UnzipOracle(entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ZipEntry& e = entries[i];
            if (!IsLegacy(e))
                continue;
            SCOPED_TRACE(e.Name);
            const RunResult plain = Decode(e);
            // Three checks: the CRC the decoder returns equals the header's, that CRC really
            // belongs to the bytes written, and the length equals the stored size.
            EXPECT_EQ(plain.Crc, e.Crc);
            EXPECT_EQ(Crc32(plain.Output), e.Crc) << "the returned CRC-32 is that of the bytes written";
            EXPECT_EQ(plain.Output.size(), e.UnpackedSize);
            if (auto it = oracle.find(i); it != oracle.end()) {
                EXPECT_TRUE(plain.Output == it->second) << "differs from unzip's output";
            }

            // Input in awkward pieces, output appended after bytes already in the stream.
            ChunkedStream input(e.Data, {1, 3, 4095, 7, 4096, 2});
            rtl::TMemoryStream output;
            // Five bytes already in the output require the decoder to append at the stream's
            // position rather than write from the start.
            output.WriteBuffer("HEAD!", 5);
            DecodeInto(input, output, e.Method, e.Flags, static_cast<std::int32_t>(e.UnpackedSize),
                      static_cast<std::uint32_t>(e.Data.size()), {});
            std::vector<std::uint8_t> expected = Bytes("HEAD!");
            expected.insert(expected.end(), plain.Output.begin(), plain.Output.end());
            // The comparison covers the whole stream, so both the prefix and the decoded bytes
            // after it must be intact.
            EXPECT_TRUE(std::vector<std::uint8_t>(output.Memory(), output.Memory() + output.Size()) == expected);
            // Counted only for entries that reach the end of the checks, for the per-method check
            // after the loop.
            ++decodedByMethod[e.Method];
        }
    }
    // Shrink, the four reduce factors and implode all came by.
    for (int method = 1; method <= 6; ++method)
        EXPECT_GT(decodedByMethod[method], 0) << "method " << method;
}

TEST(LegacyFixtures, ReducedJpegEqualsTheOriginalForEveryFactor)
{
    const auto original = korvtest::ReadFileBytes(korvtest::Fixture("expected/sc_Original_test.jpg"));
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE(factor);
        bool found = false;
        // The archive name is built from the factor; factor 3 reads "sc_Zip.reduce3.zip".
        for (const auto& e : ReadZip(korvtest::Fixture("sc_Zip.reduce" + std::to_string(factor) + ".zip"))) {
            if (e.Name != "TEST.JPG")
                continue;
            found = true;
            // The method is one more than the factor: factor 1 is method 2, factor 4 is method 5.
            EXPECT_EQ(e.Method, 1 + factor);
            EXPECT_TRUE(Decode(e).Output == original);
        }
        // Fails if some archive lacks TEST.JPG, which would otherwise pass without decoding
        // anything.
        EXPECT_TRUE(found);
    }
}

// 4 KiB with a literal tree and 8 KiB without one exist in no public file; all four
// combinations are made here, and unzip has to agree with the encoder before the decoder
// is asked.
TEST(LegacyFixtures, ImplodeFormatsBuiltHere)
{
    const auto data = korvtest::MakeTestData(60000, 7);
    for (const bool literalTree : {true, false}) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(literalTree ? "3 trees, " : "2 trees, ") + (big ? "8 KiB" : "4 KiB"));
            ImplodeFormat format;
            format.LiteralTree = literalTree;
            format.BigDictionary = big;
            ZipEntry e;
            e.Name = "built.bin";
            e.Method = 6;
            // The flags carry the dictionary-size and tree-count bits that DecodeInto turns into
            // the helper's settings.
            e.Flags = format.Flags();
            e.Crc = Crc32(data);
            e.UnpackedSize = static_cast<std::uint32_t>(data.size());
            const auto tokens = FindMatches(data, format);
            // The test encoder finds matches in the data and then codes them with the trees that
            // the format selects.
            e.Data = ImplodeTokens(tokens, format);
            if (korvtest::HaveTool("unzip")) {
                korvtest::TempDir dir;
                WriteZip(dir / "built.zip", {e});
                int status = 0;
                // unzip -p sends the extracted bytes to standard output, which comes back here as
                // a string.
                const std::string peer = korvtest::RunOutput("unzip -p " + korvtest::ShellQuote(dir / "built.zip"), &status);
                ASSERT_EQ(status, 0);
                // An ASSERT ends the test here, so a wrong encoder is reported as such before the
                // decoder can be blamed.
                ASSERT_TRUE(Bytes(peer) == data) << "the test encoder disagrees with unzip";
            }
            const RunResult r = Decode(e);
            EXPECT_EQ(r.Crc, e.Crc);
            EXPECT_TRUE(r.Output == data);
        }
    }
}

// ---- Encrypted legacy entries -------------------------------------------------------------

namespace {

struct EncryptedCase {
    const char* File;
    const char* Entry;
};

// Each entry uses a different legacy method, so encryption is tried with shrink, reduce and
// implode.
const EncryptedCase kEncrypted[] = {
    {"sc_Zip.shrink.zip", "TEST.EXE"},      // shrink, more than one input block
    {"sc_Zip.reduce2.zip", "TEST.JPG"},     // reduce, factor 2
    {"cc_lorem-ipsum-implode.zip", "LOREM.TXT"},  // implode, 8 KiB, 3 trees
};

ZipEntry FindEntry(const char* file, const char* name)
{
    return ReadZipEntry(korvtest::Fixture(file), name);
}

}  // namespace

TEST(LegacyEncryption, RightPasswordDecodes)
{
    for (const auto& c : kEncrypted) {
        SCOPED_TRACE(c.Entry);
        const ZipEntry plain = FindEntry(c.File, c.Entry);
        // The header's check byte is the CRC's high byte, which is why the decoder is also given
        // plain.Crc.
        const auto data = Encrypt(plain.Data, "s3cret", static_cast<std::uint8_t>(plain.Crc >> 24));
        ChunkedStream input(data, {});
        rtl::TMemoryStream output;
        TAbZDecoder decoder("s3cret", true, plain.Crc, &input);
        RunOptions options;
        // The decoder goes to the helper through RunOptions. It wraps the same input stream it was
        // built over.
        options.Decoder = &decoder;
        // The compressed size includes the encryption header, so data.size() is passed rather than
        // the plain size.
        const std::uint32_t crc = DecodeInto(input, output, plain.Method, plain.Flags,
                                            static_cast<std::int32_t>(plain.UnpackedSize),
                                            static_cast<std::uint32_t>(data.size()), options);
        EXPECT_EQ(crc, plain.Crc);
        EXPECT_EQ(output.Size(), plain.UnpackedSize);
        EXPECT_EQ(Crc32(output.Memory(), static_cast<std::size_t>(output.Size())), plain.Crc);
    }
}

TEST(LegacyEncryption, WrongPasswordsEndInInvalidPassword)
{
    const ZipEntry plain = FindEntry(kEncrypted[0].File, kEncrypted[0].Entry);
    const auto data = Encrypt(plain.Data, "s3cret", static_cast<std::uint8_t>(plain.Crc >> 24));
    struct Case {
        const char* Name;
        std::vector<std::string> Answers;  // what the need-password handler says, in turn
        bool Handler;
        int ExpectedPrompts;
        bool Decodes;
    };
    // Three cases: with no handler the decode fails without a prompt, three wrong answers fail
    // after three prompts, and a right second answer decodes after two.
    const Case cases[] = {
        {"no handler", {}, false, 0, false},
        {"three wrong answers", {"a", "b", "c"}, true, 3, false},
        {"right on the second try", {"nope", "s3cret"}, true, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ChunkedStream input(data, {});
        rtl::TMemoryStream output;
        // The decoder starts with a wrong password, so any success must come from an answer the
        // handler gives.
        TAbZDecoder decoder("wrong", true, plain.Crc, &input);
        int prompts = 0;
        if (c.Handler)
            decoder.OnNeedPassword = [&](rtl::TObject* sender, std::string& answer) {
                EXPECT_EQ(sender, &decoder);
                // The handler returns the answers in turn and an empty string once they run out.
                // The callback's sender must be this decoder.
                answer = prompts < static_cast<int>(c.Answers.size()) ? c.Answers[static_cast<std::size_t>(prompts)] : "";
                ++prompts;
            };
        RunOptions options;
        options.Decoder = &decoder;
        // Wrapped in a lambda so the same call can serve both the success check and EXPECT_THROW.
        auto run = [&] {
            return DecodeInto(input, output, plain.Method, plain.Flags, static_cast<std::int32_t>(plain.UnpackedSize),
                             static_cast<std::uint32_t>(data.size()), options);
        };
        if (c.Decodes) {
            EXPECT_EQ(run(), plain.Crc);
        } else {
            EXPECT_THROW(run(), EAbZipInvalidPassword);
            // A rejected password leaves the output stream empty.
            EXPECT_EQ(output.Size(), 0);
        }
        // Checked in every case, so one prompt too many or too few fails even when the outcome is
        // right.
        EXPECT_EQ(prompts, c.ExpectedPrompts);
    }
}
