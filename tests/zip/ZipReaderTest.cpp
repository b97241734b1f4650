// The ZIP reader: finding the end record, telling ZIP archives from other files, reading the
// central directory (and refusing malformed records), names, and archives with something in
// front of them.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

using namespace ziptest;

namespace {

rtl::TMemoryStream* MemoryOf(const std::string& bytes)
{
    // Returns a stream the caller owns, holding a copy of bytes and rewound to 0 so a reader
    // starts at the first byte.
    auto* stream = new rtl::TMemoryStream;
    stream->Write(bytes.data(), bytes.size());
    stream->SetPosition(0);
    return stream;
}

// An archive loaded from memory.
struct TLoaded {
    // Declared before Archive so it is destroyed after it; the archive is given only its raw
    // pointer.
    std::unique_ptr<rtl::TMemoryStream> Stream;
    std::unique_ptr<TAbZipArchive> Archive;
    std::vector<int> Progress;

    explicit TLoaded(const std::string& bytes) : Stream(MemoryOf(bytes))
    {
        Archive = std::make_unique<TAbZipArchive>(Stream.get(), "memory.zip");
        // Installed before LoadEntries so the progress reported while the directory is read ends
        // up in Progress.
        Archive->OnArchiveProgress = [this](rtl::TObject*, std::uint8_t p, bool&) { Progress.push_back(p); };
        Archive->LoadEntries();
    }
};

TArchive OneFile()
{
    TArchive spec;
    spec.Entries = {File("hello.txt", "hello, world\n")};
    return spec;
}

std::string Fill(std::size_t n, char c)
{
    return std::string(n, c);
}

}  // namespace

// Where the end record is looked for, and what counts as a ZIP archive.
TEST(ZipReader, FindsTheEndRecordBehindCommentsAndTrailers)
{
    struct Case {
        const char* what;
        std::string comment;
        std::string trailer;
    } cases[] = {
        {"no comment", "", ""},
        {"a 1000-byte comment", Fill(1000, 'c'), ""},
        {"a comment that ends right at a window's edge", Fill(500, 'c'), ""},
        {"trailing bytes after the comment", "note", Fill(300, 't')},
        {"the record more than 64 KiB before the end", "", Fill(70000, 't')},
        // A signature inside the comment whose stated comment would run past the end.
        {"a false record in the comment", std::string("xx") + "PK\x05\x06" + Fill(14, '\0') + "\xff\xff" + "yy",
         ""},
    };
    for (const Case& c : cases) {
        TArchive spec = OneFile();
        spec.Entries.push_back(File("padding.bin", Fill(4000, 'p')));  // windows stay clear of the start
        spec.Comment = c.comment;
        spec.Trailer = c.trailer;
        const std::string bytes = BuildZip(spec);
        // The 22-byte fixed part of the end record sits just before the comment and trailer: for
        // the 1000-byte comment case the record is expected at the size minus 1022.
        const std::int64_t expected =
            static_cast<std::int64_t>(bytes.size() - c.trailer.size() - c.comment.size() - 22);
        std::unique_ptr<rtl::TMemoryStream> stream(MemoryOf(bytes));
        EXPECT_EQ(LocateEndRecord(*stream), expected) << c.what;
        // ZipKindOf is called from position 5 and must leave the position there; kind 1 is what a
        // plain archive gives in the next test too.
        stream->SetPosition(5);
        EXPECT_EQ(ZipKindOf(*stream), 1) << c.what;
        EXPECT_EQ(stream->Position(), 5) << c.what;

        // The full load must also find both entries and keep the comment exactly, without the
        // trailer.
        TLoaded loaded(bytes);
        ASSERT_EQ(loaded.Archive->Count(), 2) << c.what;
        EXPECT_EQ(loaded.Archive->EndRecord().ZipfileComment, c.comment) << c.what;
    }
}

TEST(ZipReader, TellsZipArchivesFromOtherFiles)
{
    const std::string zip = BuildZip(OneFile());
    struct Case {
        const char* what;
        std::string bytes;
        int kind;
    } cases[] = {
        {"a ZIP archive", zip, 1},
        {"21 bytes", zip.substr(zip.size() - 21), 0},
        {"text", "just some text, no archive here\n", 0},
        {"a first volume of a split set", std::string("PK\x07\x08", 4) + zip, 2},
        {"a set written as one piece", "PK00" + zip, 2},
        {"a comment longer than what follows", zip.substr(0, zip.size() - 2) + "\x05\x00" + "abc", 0},
    };
    // 21 bytes cannot hold the 22-byte end record. The split cases put four bytes in front of a
    // whole archive and give kind 2. The last case replaces the end record's comment length with 5
    // while only 3 bytes follow, so the record is not accepted.
    for (const Case& c : cases) {
        std::unique_ptr<rtl::TMemoryStream> stream(MemoryOf(c.bytes));
        EXPECT_EQ(ZipKindOf(*stream), c.kind) << c.what;
    }

    // An empty stream loads as an archive without entries.
    TLoaded empty("");
    // An empty stream is not an error when loading; it gives no entries.
    EXPECT_EQ(empty.Archive->Count(), 0);
}

// Records that cannot be what they claim are refused, never read past their end.
TEST(ZipReader, RefusesMalformedDirectories)
{
    TArchive two = OneFile();
    two.Entries.push_back(File("second.txt", "2"));
    const std::string good = BuildZip(two);
    // The archive has no comment, so the end record fills the last 22 bytes.
    const std::size_t end = good.size() - 22;
    const std::size_t central = good.find(std::string("PK\x01\x02", 4));

    // Writes value little-endian at offset at of a copy of the good archive.
    auto patched = [&](std::size_t at, std::uint16_t value) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"entries while the total count is 0", patched(end + 10, 0)},
        {"a name that runs into the end record and past the stream", patched(central + 28, 60000)},
        {"a comment that runs past the stream", patched(central + 32, 60000)},
        {"a directory record with a wrong signature", patched(central, 0x4B51)},
    };
    // The patched fields are the end record's total entry count (offset 10), the first central
    // record's name length (28) and comment length (32), and that record's signature; each must
    // make LoadEntries throw EAbZipInvalid.
    for (const Case& c : cases) {
        std::unique_ptr<rtl::TMemoryStream> stream(MemoryOf(c.bytes));
        TAbZipArchive archive(stream.get(), "memory.zip");
        EXPECT_THROW(archive.LoadEntries(), EAbZipInvalid) << c.what;
    }
}

TEST(ZipReader, EntryCountOfTheEndRecordDoesNotEndTheDirectory)
{
    TArchive spec = OneFile();
    spec.Entries.push_back(File("b.txt", "b"));
    spec.Entries.push_back(File("c.txt", "c"));
    // The end record states 2 while three records are written; the reader keeps reading records
    // until the directory ends, so Count is 3.
    spec.TotalEntries = 2;
    TLoaded more(BuildZip(spec));
    EXPECT_EQ(more.Archive->Count(), 3);
    // Progress is taken against the stated count: 1 of 2 is 50, 2 of 2 is 100, 3 of 2 is 150, and
    // a final 100 ends the load.
    EXPECT_EQ(more.Progress, (std::vector<int>{50, 100, 150, 100}));

    // A directory offset past the end record: no entries, no error.
    std::string bytes = BuildZip(OneFile());
    // Byte 16 of the end record is the low byte of the directory offset; here it goes from 52 to
    // 240, beyond the end record, which starts at 107 of 129 bytes.
    bytes[bytes.size() - 22 + 16] = static_cast<char>(0xF0);
    TLoaded none(bytes);
    EXPECT_EQ(none.Archive->Count(), 0);
}

TEST(ZipReader, NamesFromMsDosHostsAreTurnedIntoUtf8)
{
    struct Case {
        const char* what;
        std::uint16_t madeBy;
        std::uint16_t flags;
        std::string stored;
        std::string expected;
    } cases[] = {
        {"MS-DOS host, code page 437", 0x0014, 0, "\x81" "ber\\\x9b.txt", "\xc3\xbc" "ber\\\xc2\xa2.txt"},
        {"MS-DOS host, box drawing", 0x0014, 0, "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
        {"MS-DOS host with the UTF-8 flag", 0x0014, 0x0800, "\xc3\xbc" "ber.txt", "\xc3\xbc" "ber.txt"},
        {"Unix host", 0x031E, 0, "\x81" "ber.txt", "\x81" "ber.txt"},
    };
    // The high byte of VersionMadeBy names the host (0 MS-DOS, 3 Unix) and flag bit 11 marks UTF-8
    // names; only the MS-DOS names without that flag are converted, and RawFileName keeps the
    // stored bytes in every case.
    for (const Case& c : cases) {
        TArchive spec;
        TEntry e = File(c.stored, "x");
        e.VersionMadeBy = c.madeBy;
        e.Flags = c.flags;
        spec.Entries = {e};
        TLoaded loaded(BuildZip(spec));
        auto* item = loaded.Archive->ZipItemAt(0);
        EXPECT_EQ(item->StoredName(), c.expected) << c.what;
        EXPECT_EQ(item->RawFileName(), c.stored) << c.what;
    }
}

TEST(ZipReader, FolderEntriesAndSeparators)
{
    TArchive spec;
    TEntry byAttribute = File("by-attribute", "");
    // A folder by the MS-DOS attribute 0x10 alone, without a trailing slash.
    byAttribute.External = 0x10;
    TEntry byName = File("by-name/", "");
    // A folder by its trailing slash alone, with no attributes.
    byName.External = 0;
    spec.Entries = {byAttribute, byName, File("dos\\style\\name.txt", "n")};
    TLoaded loaded(BuildZip(spec));
    EXPECT_TRUE(loaded.Archive->ItemAt(0)->IsDirectory());
    EXPECT_TRUE(loaded.Archive->ItemAt(1)->IsDirectory());
    EXPECT_FALSE(loaded.Archive->ItemAt(2)->IsDirectory());
    // DiskFileName turns backslashes into slashes.
    EXPECT_EQ(loaded.Archive->ItemAt(2)->DiskFileName(), "dos/style/name.txt");

    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", BuildZip(spec));
    // The default run options restore paths, so files land in their folders below dir.
    const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path());
    EXPECT_TRUE(result.Error.empty() && result.Failures.empty()) << result.Error;
    EXPECT_TRUE(rtl::DirectoryExists(dir / "by-attribute"));
    EXPECT_TRUE(rtl::DirectoryExists(dir / "by-name"));
    EXPECT_EQ(ReadFile(dir / "dos/style/name.txt"), "n");
}

// Programs and scripts in front of an archive, with offsets adjusted for them or not.
TEST(ZipReader, ReadsArchivesWithSomethingInFront)
{
    struct Case {
        const char* what;
        std::string prefix;
        bool adjusted;
        bool executable;
    } cases[] = {
        {"a script, offsets not adjusted", "#!/bin/sh\nexec unzip \"$0\"\n", false, false},
        {"a program, offsets adjusted", "MZ" + Fill(3000, '\x90'), true, true},
        {"a program, offsets not adjusted", "MZ" + Fill(3000, '\x90'), false, true},
    };
    for (const Case& c : cases) {
        TArchive spec = OneFile();
        // A 5000-byte entry at a nonzero offset, so more than the first entry's data must be found
        // through the offsets.
        spec.Entries.push_back(File("dir/second.txt", Fill(5000, 's')));
        spec.Prefix = c.prefix;
        spec.AdjustOffsets = c.adjusted;
        TLoaded loaded(BuildZip(spec));
        EXPECT_EQ(loaded.Archive->IsExecutable(), c.executable) << c.what;
        // PrefixSize is 0 when the offsets already count the prefix and the prefix length
        // otherwise, e.g. 3002 for "MZ" and 3000 bytes; a leading "MZ" makes the archive
        // executable and StubSize its prefix length.
        EXPECT_EQ(loaded.Archive->PrefixSize(), c.adjusted ? 0 : static_cast<std::int64_t>(c.prefix.size())) << c.what;
        if (c.executable) {
            EXPECT_EQ(loaded.Archive->StubSize(), static_cast<std::uint32_t>(c.prefix.size())) << c.what;
        }

        korvtest::TempDir dir;
        WriteFile(dir / "t.zip", BuildZip(spec));
        const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path());
        EXPECT_TRUE(result.Error.empty() && result.Failures.empty()) << c.what << ": " << result.Error;
        EXPECT_EQ(ReadFile(dir / "hello.txt"), "hello, world\n") << c.what;
        EXPECT_EQ(ReadFile(dir / "dir/second.txt"), Fill(5000, 's')) << c.what;
    }
}

TEST(ZipReader, Zip64ArchivesThatNeedTheirRecordsAreRefusedClearly)
{
    // The end record's offset saturated, the ZIP64 locator right before it.
    std::string bytes = BuildZip(OneFile());
    const std::size_t end = bytes.size() - 22;
    // Sets every byte of the end record's directory offset to 0xFF.
    std::memset(&bytes[end + 16], 0xFF, 4);
    std::string locator("PK\x06\x07", 4);
    locator += Fill(16, '\0');
    // Inserts a 20-byte record right before the end record, which moves the end record back by 20.
    bytes.insert(end, locator);
    std::unique_ptr<rtl::TMemoryStream> stream(MemoryOf(bytes));
    TAbZipArchive archive(stream.get(), "memory.zip");
    try {
        archive.LoadEntries();
        FAIL() << "loaded";
    } catch (const EAbZipInvalid& e) {
        // The message must name ZIP64 rather than report a generic malformed archive.
        EXPECT_NE(std::string(e.what()).find("ZIP64"), std::string::npos) << e.what();
    }
}
