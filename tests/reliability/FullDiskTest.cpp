// Extraction onto a disk that fills up: the entry that does not fit fails with a message that
// says so, the entries around it are extracted, a file that stood there before is unchanged,
// and no temporary file (named or unnamed) is left holding space.
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbUnzper.h"

namespace {

namespace fs = std::filesystem;
using korvtest::ReadFileText;
using korvtest::ShellQuote;
using korvtest::WriteFileText;

// A 1 MiB tmpfs: the 3 MiB entry built in SetUp cannot fit on it, while the two small entries and
// the two files written beforehand can.
constexpr std::uint64_t kDiskSize = 1 << 20;

// Lists only the top level of the folder, without descending, so any temporary file left beside
// the extracted ones shows up in the set compared further down.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The three ways the archive is extracted: the component with unnamed temporary files, the
// component with named ones, and the abunzip tool run as a child process.
enum class TWay { Component, ComponentNamedTempFiles, Abunzip };

// Abunzip falls out of the switch to the final return, so every value gets a name without a
// default case.
const char* WayName(TWay way)
{
    switch (way) {
    case TWay::Component: return "Component";
    case TWay::ComponentNamedTempFiles: return "ComponentNamedTempFiles";
    case TWay::Abunzip: break;
    }
    return "Abunzip";
}

// gtest calls PrintTo to show the parameter in its failure messages.
void PrintTo(TWay way, std::ostream* os)
{
    *os << WayName(way);
}

class FullDisk : public ::testing::TestWithParam<TWay> {
protected:
    void SetUp() override
    {
        // An archive with an entry of three times the disk's size between two small ones.
        const auto big = korvtest::MakeTestData(3 * kDiskSize, 5);
        // The archive and its sources are made in the work folder, not on the small disk, so they
        // take none of its space.
        korvtest::WriteFileBytes(FWork / "big.bin", big.data(), big.size());
        WriteFileText(FWork / "first.txt", "the first entry\n");
        WriteFileText(FWork / "last.txt", "the last entry\n");
        // The entries are stored in this order so the one that fails lies between two that must
        // still be extracted.
        ASSERT_EQ(korvtest::Run("cd " + ShellQuote(FWork.Path()) + " && zip -q -1 set.zip first.txt big.bin last.txt"), 0);

        FDisk = FWork / "disk";
        // The mount point has to exist before the tmpfs can be mounted on it.
        fs::create_directory(FDisk);
        std::string why;
        if (!reliability::MountSmallDisk(FDisk, kDiskSize, why))
            GTEST_SKIP() << why;
        // Set only once the mount succeeded, so TearDown never unmounts what was not mounted.
        FMounted = true;
        // An earlier big.bin that the failed entry must leave as it was.
        WriteFileText(FDisk + "/big.bin", "earlier big.bin\n");
        WriteFileText(FDisk + "/keep.txt", "a file of the user's\n");
    }
    void TearDown() override
    {
        // Turns unnamed temporary files back on, so the choice made in the test body does not
        // carry into later tests.
        AbSetUnnamedTempFiles(true);
        if (FMounted)
            reliability::UnmountSmallDisk(FDisk);
    }

    korvtest::TempDir FWork;
    std::string FDisk;
    bool FMounted = false;
};

TEST_P(FullDisk, TheEntryThatDoesNotFitFailsClearlyAndNothingIsLost)
{
    // Measured after SetUp wrote its two files, so the drop expected at the end is only the two
    // small entries.
    const std::uint64_t freeBefore = reliability::FreeBytes(FDisk);
    // strerror's own text, so the check holds for whatever wording this C library uses.
    const std::string noSpace = std::strerror(ENOSPC);
    std::map<std::string, std::string> failures;  // entry: message
    std::uint64_t freeAfter = 0;

    // The child sees the tmpfs because it inherits this process's mount namespace; -o allows
    // replacing, -q silences the per-entry lines, and the output goes to the work folder so it
    // takes no space on the small disk.
    if (GetParam() == TWay::Abunzip) {
        std::string output;
        const int status = korvtest::Run(ShellQuote(KORV_BINARY_DIR "/tools/abunzip/abunzip") + " -o -q -d " +
                                         ShellQuote(FDisk) + " " + ShellQuote(FWork / "set.zip") + " > " +
                                         ShellQuote(FWork / "output") + " 2>&1");
        output = ReadFileText(FWork / "output");
        // Exit status 1 is what abunzip gives when an entry fails but the run goes on.
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("abunzip: big.bin: "), std::string::npos) << output;
        if (output.find("abunzip: big.bin: ") != std::string::npos)
            failures["big.bin"] = output.substr(output.find("abunzip: big.bin: "));
        freeAfter = reliability::FreeBytes(FDisk);
    } else {
        // True for Component, false for ComponentNamedTempFiles.
        AbSetUnnamedTempFiles(GetParam() == TWay::Component);
        TAbUnZipper unzipper(nullptr);
        // Keyed by stored name, so a second report for the same entry replaces the first instead
        // of adding a key.
        unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                            std::int32_t) { failures[item->StoredName()] = unzipper.ItemFailureMessage(); };
        unzipper.SetBaseDirectory(FDisk);
        unzipper.SetFileName(FWork / "set.zip");
        unzipper.ExtractMatching("*.*");
        // While the archive is still open: nothing of the failed entry may hold space.
        freeAfter = reliability::FreeBytes(FDisk);
    }

    // Exactly one entry failed, and it is the big one.
    ASSERT_EQ(failures.size(), 1u);
    ASSERT_EQ(failures.begin()->first, "big.bin");
    EXPECT_NE(failures["big.bin"].find(noSpace), std::string::npos) << "says why: " << failures["big.bin"];
    EXPECT_NE(failures["big.bin"].find("big.bin"), std::string::npos) << "names the file: " << failures["big.bin"];

    EXPECT_EQ(Names(FDisk), (std::set<std::string>{"big.bin", "first.txt", "keep.txt", "last.txt"}));
    EXPECT_EQ(ReadFileText(FDisk + "/big.bin"), "earlier big.bin\n");
    EXPECT_EQ(ReadFileText(FDisk + "/keep.txt"), "a file of the user's\n");
    EXPECT_EQ(ReadFileText(FDisk + "/first.txt"), "the first entry\n");
    EXPECT_EQ(ReadFileText(FDisk + "/last.txt"), "the last entry\n");
    // With 4096-byte pages, "the first entry\n" (16 bytes) and "the last entry\n" (15 bytes) take
    // one page each, so free space must drop by exactly 8192 bytes.
    EXPECT_EQ(freeAfter, freeBefore - reliability::PagesFor(16) - reliability::PagesFor(15))
        << "only the two small entries take space";
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDisk,
                         ::testing::Values(TWay::Component, TWay::ComponentNamedTempFiles, TWay::Abunzip),
                         [](const auto& param) { return std::string(WayName(param.param)); });

}  // namespace
