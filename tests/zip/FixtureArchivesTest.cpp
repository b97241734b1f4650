// The real archives that other projects keep as test data. Those that Info-ZIP unzip or
// 7-Zip extract, the component and abunzip extract to the same bytes, times and
// permissions, apart from the deliberate differences listed below; every other one opens or
// fails with a message, and a failed entry never leaves a file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

using namespace ziptest;
using korvtest::ShellQuote;

namespace {

enum class TOutcome {
    SameAsPeer,    // no failures; the same files as the peer's
    SameContent,   // the same file contents, under names that differ (code pages, links, "\")
    EntriesFail,   // the listed kind of failure for some entries; the rest as the peer's
    OpenFails,     // the archive cannot be opened
    OwnResult,     // a defensible result of its own; only the general rules hold
};

struct TDeviation {
    const char* File;
    TOutcome Outcome;
    std::int32_t Code;  // the failing entries' code, for EntriesFail
    const char* Why;
};

// Where this engine deliberately differs from the peers.
const TDeviation kDeviations[] = {
    {"cc_COMPRESS-479.zip", TOutcome::SameContent, 0, "MS-DOS names are read in code page 437"},
    {"cc_test-winzip.zip", TOutcome::SameContent, 0, "MS-DOS names are read in code page 437"},
    {"cc_utf8-7zip-test.zip", TOutcome::SameContent, 0, "MS-DOS names are read in code page 437"},
    {"cc_utf8-winzip-test.zip", TOutcome::SameContent, 0, "MS-DOS names are read in code page 437"},
    {"la_test_read_format_zip_7075_utf8_paths.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"la_test_read_format_zip_filename_cp932.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"py_zip_cp437_header.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"sc_Infozip.nocomp.multi.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"sc_Zip.UnicodePathExtra.zip", TOutcome::SameContent, 0, "code page 437 names; extra fields not read"},
    {"sc_Zip.deflate.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"sc_Zip.deflate64.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"sc_Zip.none.zip", TOutcome::SameContent, 0, "code page 437 names"},
    {"lz_test-cp437.zip", TOutcome::OwnResult, 0, "\"\\\" in a name is a separator"},
    {"go_symlink.zip", TOutcome::SameContent, 0, "a link entry becomes a file holding the link's text"},
    {"la_test_read_format_zip_7z_deflate.zip", TOutcome::SameContent, 0, "link entries become files"},
    {"cc_bzip2-zip.zip", TOutcome::EntriesFail, 1, "needs version 4.6 (bzip2)"},
    {"la_test_read_format_zip_encryption_data.zip", TOutcome::EntriesFail, 1, "AES, needs version 5.1"},
    {"la_test_read_format_zip_encryption_partially.zip", TOutcome::EntriesFail, 1, "AES, needs version 5.1"},
    {"sc_Zip.none.encrypted.zip", TOutcome::EntriesFail, 1, "AES, needs version 5.1"},
    {"la_test_encrypted.zip", TOutcome::EntriesFail, 2, "AES (method 99)"},
    {"la_test_read_format_zip_uncompressed_size_off_by_4gib.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"la_test_read_format_zip_zip64a.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_incons-ef-local-dupe-zip64-v2.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_incons-eocd64-gap.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_incons-file-count-overflow.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_incons-streamed-2.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_incons-streamed.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_incons-zip64-checkcons-overflow.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_streamed-zip64.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"lz_streamed.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"sc_Zip.deflate.dd-.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"sc_Zip.deflate.dd.zip", TOutcome::EntriesFail, 1, "ZIP64, version 4.5"},
    {"go_zip64.zip", TOutcome::OpenFails, 0, "the directory is found only through ZIP64 records"},
    {"go_zip64-2.zip", TOutcome::OpenFails, 0, "the directory is found only through ZIP64 records"},
    {"la_test_read_format_zip_with_invalid_traditional_eocd.zip", TOutcome::OpenFails, 0, "ZIP64 records"},
    {"py_exe_with_z64", TOutcome::OpenFails, 0, "ZIP64 records"},
    {"lz_incons-archive-comment-longer.zip", TOutcome::OpenFails, 0, "the comment runs past the end"},
    {"lz_incons-central-file-comment-shorter.zip", TOutcome::OpenFails, 0, "a misaligned directory record"},
    {"go_comment-truncated.zip", TOutcome::OwnResult, 0, "the end record whose comment fits is taken"},
    {"go_dupdir.zip", TOutcome::OwnResult, 0, "a folder that cannot be made ends the extraction"},
    {"lz_incons-central-date.zip", TOutcome::OwnResult, 0, "the central record's time is used"},
    {"lz_incons-central-crc.zip", TOutcome::EntriesFail, 23, "the central CRC-32 is trusted"},
    {"la_test_read_format_zip_msdos.zip", TOutcome::OwnResult, 0, "folders marked only by attribute are made"},
    {"la_test_read_format_zip_size_exceeds_declared_stored.zip", TOutcome::EntriesFail, 23, "central sizes"},
    {"lz_incons-central-size-larger.zip", TOutcome::EntriesFail, 23, "central sizes are trusted"},
    {"lz_incons-stored-size.zip", TOutcome::EntriesFail, 23, "central sizes are trusted"},
    {"lz_multidisk.zip", TOutcome::EntriesFail, 25, "the volume that holds the entry is missing"},
    {"lz_incons-filename-nul-byte.zip", TOutcome::EntriesFail, 0, "a name with a NUL byte is refused"},
    {"sc_Zip.Evil.zip", TOutcome::EntriesFail, 0, "a name with \"..\" parts is refused"},
};

struct TFixture {
    std::string File;
    bool UnzipAccepts = false;
    bool SevenZipAccepts = false;
    std::string Password;
};

std::vector<TFixture> ReadManifest()
{
    std::ifstream in(korvtest::Fixture("MANIFEST.tsv"));
    std::vector<TFixture> fixtures;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        fields.resize(11);
        if (fields[0].find(".z0") != std::string::npos)
            continue;  // a volume of a split set, read with its set
        TFixture f;
        f.File = fields[0];
        f.UnzipAccepts = fields[7].rfind("ok", 0) == 0 || fields[7].rfind("warn", 0) == 0;
        f.SevenZipAccepts = fields[8].rfind("ok", 0) == 0;
        f.Password = fields[9];
        fixtures.push_back(f);
    }
    return fixtures;
}

const TDeviation* DeviationOf(const std::string& file)
{
    for (const TDeviation& d : kDeviations)
        if (file == d.File)
            return &d;
    return nullptr;
}

// The fixture as x.zip (the component opens .zip names), with its volumes beside it.
std::string CopyFixture(const TFixture& f, const std::string& folder)
{
    const std::string archive = folder + "/x.zip";
    WriteFile(archive, ReadFile(korvtest::Fixture(f.File)));
    const std::string stem = f.File.substr(0, f.File.rfind('.'));
    for (int v = 1; v < 10; ++v) {
        const std::string volume = korvtest::Fixture(stem + ".z0" + std::to_string(v));
        if (rtl::FileExists(volume))
            WriteFile(folder + "/x.z0" + std::to_string(v), ReadFile(volume));
    }
    return archive;
}

bool HasExtraTime(const std::vector<std::uint8_t>& extra)
{
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const unsigned id = extra[at] | (extra[at + 1] << 8);
        if (id == 0x5455 || id == 0x5855 || id == 0x000A)  // Unix time, old Unix, NTFS
            return true;
        at += 4 + (extra[at + 2] | (extra[at + 3] << 8));
    }
    return false;
}

// Entries whose time cannot be compared with a peer's: the peers take it from an extra field
// (Unix or NTFS times, in the central or the local record) rather than from the MS-DOS
// stamp, which is all this engine reads; or the stamp has no month or day, which each peer
// reads its own way (unzip as 31 December 1979, bsdtar as 30 November 1979; 7-Zip sets no
// time). This engine reads it as 1 January 1980.
std::set<std::string> NamesWithOtherTimes(const std::string& archive)
{
    std::set<std::string> names;
    rtl::TFileStream stream(archive, rtl::fmOpenRead);
    TAbZipArchive zip(&stream, archive);
    try {
        zip.LoadEntries();
    } catch (...) {
        return names;
    }
    for (int i = 0; i < zip.Count(); ++i) {
        TAbZipItem* item = zip.ZipItemAt(i);
        bool other = HasExtraTime(item->ExtraField().Buffer());
        other = other || ((item->DosDate() >> 5) & 0x0F) == 0 || (item->DosDate() & 0x1F) == 0;
        TAbZipLocalFileHeader local;
        try {
            stream.Seek(item->RelativeOffset(), rtl::soBeginning);
            local.ReadFrom(stream);
            other = other || HasExtraTime(local.ExtraField.Buffer());
        } catch (...) {
        }
        if (other)
            names.insert(item->DiskFileName());
    }
    return names;
}

// The entries' names as the component reads them, "/" as the separator.
std::vector<std::string> EntryNames(const std::string& archive)
{
    std::vector<std::string> names;
    rtl::TFileStream stream(archive, rtl::fmOpenRead);
    TAbZipArchive zip(&stream, archive);
    try {
        zip.LoadEntries();
    } catch (...) {
    }
    for (int i = 0; i < zip.Count(); ++i)
        names.push_back(zip.ItemAt(i)->DiskFileName());
    return names;
}

std::vector<std::string> Contents(const std::map<std::string, TNode>& tree)
{
    std::vector<std::string> data;
    for (const auto& [name, node] : tree)
        if (node.Kind != 'd')
            data.push_back(node.Data);
    std::sort(data.begin(), data.end());
    return data;
}

// What a run of abunzip leaves must equal what the component left.
void ExpectAbunzipAgrees(const TFixture& f, const std::string& archive, const std::map<std::string, TNode>& component)
{
    korvtest::TempDir out;
    std::string command = "setsid -w " + AbunzipPath() + " -q -o -d " + ShellQuote(out.Path());
    if (!f.Password.empty())
        command += " -P " + ShellQuote(f.Password);
    RunCaptured(command + " " + ShellQuote(archive) + " < /dev/null");
    const auto tree = Snapshot(out.Path());
    ASSERT_EQ(tree.size(), component.size()) << f.File;
    for (const auto& [name, node] : component) {
        auto it = tree.find(name);
        ASSERT_NE(it, tree.end()) << f.File << ": abunzip did not write " << name;
        EXPECT_EQ(it->second.Kind, node.Kind) << f.File << ": " << name;
        EXPECT_TRUE(it->second.Data == node.Data) << f.File << ": " << name;
        EXPECT_EQ(it->second.Mode, node.Mode) << f.File << ": " << name;
        if (node.Kind == 'f') {
            EXPECT_EQ(it->second.MTime, node.MTime) << f.File << ": " << name;
        }
    }
}

}  // namespace

TEST(FixtureArchives, ExtractLikeThePeersOrFailClearly)
{
    const bool havePeers = korvtest::HaveTool("unzip") && korvtest::HaveTool("7zz") && korvtest::HaveTool("setsid");
    int compared = 0;
    for (const TFixture& f : ReadManifest()) {
        SCOPED_TRACE(f.File);
        korvtest::TempDir dir;
        const std::string archive = CopyFixture(f, dir.Path());
        rtl::CreateDir(dir / "ours");
        TRunOptions run;
        run.Password = f.Password;
        const TResult result = ExtractWithComponent(archive, dir / "ours", run);
        const auto ours = Snapshot(dir / "ours");

        // Whatever the archive: errors say something, and a failed entry leaves no file
        // (unless it is a CRC mismatch, whose data is kept, or another entry has its name).
        const auto names = EntryNames(archive);
        for (const TFailure& failure : result.Failures) {
            EXPECT_FALSE(failure.Message.empty()) << failure.Name;
            std::string name = failure.Name;
            AbToPathSeparators(name);
            if (failure.Code != 23 && std::count(names.begin(), names.end(), name) == 1) {
                EXPECT_FALSE(ours.count(name) && ours.at(name).Kind == 'f') << "a failed entry left " << name;
            }
        }
        for (const auto& [name, node] : ours) {
            EXPECT_EQ(name.find("/VMS"), std::string::npos) << "a temporary file was left: " << name;
        }

        const TDeviation* deviation = DeviationOf(f.File);
        if (f.File.rfind("sc_Zip.reduce", 0) == 0) {
            // No peer decodes reduce: the CRC-32s and the original picture are the check.
            EXPECT_TRUE(result.Failures.empty());
            EXPECT_TRUE(ours.at("TEST.JPG").Data == ReadFile(korvtest::Fixture("expected/sc_Original_test.jpg")));
            continue;
        }
        if (!havePeers || !(f.UnzipAccepts || f.SevenZipAccepts)) {
            // Both peers refuse it: opening may fail, entries may fail; each says why.
            if (!result.Opened) {
                EXPECT_FALSE(result.Error.empty());
            }
            continue;
        }

        if (deviation && deviation->Outcome == TOutcome::OpenFails) {
            EXPECT_FALSE(result.Error.empty()) << "opened although " << deviation->Why;
            EXPECT_TRUE(ours.empty());
            continue;
        }
        ExpectAbunzipAgrees(f, archive, ours);
        if (deviation && deviation->Outcome == TOutcome::OwnResult)
            continue;
        EXPECT_TRUE(result.Opened && result.Error.empty()) << result.Error;

        rtl::CreateDir(dir / "peer");
        if (f.UnzipAccepts)
            RunCaptured("cd " + ShellQuote(dir / "peer") + " && unzip -qq -o " +
                        (f.Password.empty() ? "" : "-P " + ShellQuote(f.Password) + " ") + "../x.zip");
        else
            RunCaptured("cd " + ShellQuote(dir / "peer") + " && 7zz x -y " +
                        (f.Password.empty() ? "" : "-p" + ShellQuote(f.Password) + " ") + "../x.zip");
        auto peer = Snapshot(dir / "peer");
        ++compared;

        std::set<std::string> failed;
        for (const TFailure& failure : result.Failures) {
            failed.insert(failure.Name.substr(0, failure.Name.find('\0')));  // a peer cuts at the NUL
            if (deviation && deviation->Outcome == TOutcome::EntriesFail) {
                EXPECT_EQ(failure.Code, deviation->Code) << failure.Name << ": " << failure.Message;
            } else {
                ADD_FAILURE() << failure.Name << ": " << failure.Message;
            }
        }
        if (deviation && deviation->Outcome == TOutcome::EntriesFail) {
            EXPECT_FALSE(failed.empty()) << "no entry failed although " << deviation->Why;
        }
        if (deviation && deviation->Outcome == TOutcome::SameContent) {
            // Links the peer made hold, in this engine's files, the link's text.
            for (auto& [name, node] : peer)
                if (node.Kind == 'l')
                    node.Kind = 'f';
            EXPECT_EQ(Contents(ours), Contents(peer)) << deviation->Why;
            continue;
        }

        const std::set<std::string> otherTimes = NamesWithOtherTimes(archive);
        // 7-Zip applies the umask to the permissions it restores; unzip does not.
        const unsigned peerMask = f.UnzipAccepts ? 07777u : 07777u & ~(0666u ^ DefaultFileMode());
        for (const auto& [name, node] : peer) {
            if (failed.count(name))
                continue;
            auto it = ours.find(name);
            if (it == ours.end()) {
                ADD_FAILURE() << "missing " << name;
                continue;
            }
            EXPECT_EQ(it->second.Kind, node.Kind) << name;
            EXPECT_TRUE(it->second.Data == node.Data) << "the bytes of " << name << " differ";
            if (node.Kind == 'f') {
                EXPECT_EQ(it->second.Mode & peerMask, node.Mode) << name;
                if (!otherTimes.count(name)) {
                    EXPECT_EQ(it->second.MTime, node.MTime) << name;
                }
            }
        }
        for (const auto& [name, node] : ours) {
            EXPECT_TRUE(peer.count(name) || failed.count(name)) << "unexpected " << name;
        }
    }
    if (havePeers) {
        EXPECT_GT(compared, 100);
    }
}
