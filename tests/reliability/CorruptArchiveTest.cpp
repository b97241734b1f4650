// Damaged archives: for small real archives of every method, every prefix (a download cut at
// each offset) and a fixed sample of single-bit flips are opened, tested and extracted by the
// unzipper component in this process, and a sample of them by abunzip. Whatever the damage:
// nothing crashes or hangs, nothing is written outside the target folder, no temporary file
// stays behind, a file that stood in the folder before is either left whole or replaced by
// an entry that decoded to the checksum its directory gives (or was reported as a CRC
// mismatch, whose data the component keeps by design), and every failure says what failed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "RemoveTree.h"
#include "archive/AbUnzper.h"
#include "archive/AbUtils.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORV_ASAN 1
#endif
#ifdef KORV_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

namespace fs = std::filesystem;
using korvtest::ShellQuote;

// ---- One case at a time, bounded ----

// The case under way, for the watchdog and for a crash report.
char gCase[256] = "";
std::atomic<std::int64_t> gCaseStart{0};
constexpr auto kCaseLimit = std::chrono::seconds(30);  // a case takes milliseconds

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SayCase()
{
    static const char prefix[] = "\n*** while running the case: ";
    (void)!::write(2, prefix, sizeof prefix - 1);
    (void)!::write(2, gCase, std::strlen(gCase));
    (void)!::write(2, "\n", 1);
}

struct sigaction gPrevious[NSIG];

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    SayCase();
    const struct sigaction& previous = gPrevious[signal];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL && previous.sa_handler) {
        previous.sa_handler(signal);
    }
    ::sigaction(signal, &previous, nullptr);
    ::raise(signal);
}

// Names the case in the output of any crash, and aborts a case that runs past its limit.
class TCaseGuard {
public:
    TCaseGuard()
    {
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
            struct sigaction action {};
            action.sa_sigaction = OnFatalSignal;
            action.sa_flags = SA_SIGINFO | SA_NODEFER;
            ::sigaction(signal, &action, &gPrevious[signal]);
        }
#ifdef KORV_ASAN
        __sanitizer_set_death_callback(SayCase);
#endif
        FWatchdog = std::thread([this] {
            while (!FStop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::int64_t start = gCaseStart;
                if (start != 0 && Now() - start > std::chrono::milliseconds(kCaseLimit).count()) {
                    std::fprintf(stderr, "\n*** a case ran longer than %lld s (a hang)",
                                 static_cast<long long>(kCaseLimit.count()));
                    SayCase();
                    std::abort();
                }
            }
        });
    }
    ~TCaseGuard()
    {
        FStop = true;
        FWatchdog.join();
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            ::sigaction(signal, &gPrevious[signal], nullptr);
    }
    static void Begin(const std::string& what)
    {
        std::snprintf(gCase, sizeof gCase, "%s", what.c_str());
        gCaseStart = Now();
    }
    static void End() { gCaseStart = 0; }

private:
    std::atomic<bool> FStop{false};
    std::thread FWatchdog;
};

// ---- Files ----

std::uint32_t Crc(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ReadAll(const fs::path& path)
{
    return korvtest::ReadFileText(path.string());
}

void WriteAll(const fs::path& path, const std::string& data)
{
    korvtest::WriteFileText(path.string(), data);
}

void EmptyFolder(const fs::path& folder)
{
    korvtest::RemoveTree(folder);
    fs::create_directories(folder);
}

// Every path below the folder, relative, with what it is.
std::map<std::string, fs::file_type> Listing(const fs::path& folder)
{
    std::map<std::string, fs::file_type> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out[fs::relative(it->path(), folder).string()] = it->symlink_status(ec).type();
    return out;
}

std::set<std::string> TopLevel(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// ---- The archives ----

struct TSubject {
    const char* Name;
    std::string Path;
    std::string Password;
};

std::vector<TSubject> Subjects()
{
    const std::string own = std::string(KORV_TEST_DATA) + "/../reliability/data/";
    return {
        {"stored", own + "stored.zip", ""},
        {"deflated", own + "deflated.zip", ""},
        {"deflate64", own + "deflate64.zip", ""},
        {"shrunk", korvtest::Fixture("cc_SHRUNK.ZIP"), ""},
        {"reduced", own + "reduced.zip", ""},
        {"imploded", korvtest::Fixture("cc_imploding-4Kdict-2trees.zip"), ""},
        {"data_descriptor", korvtest::Fixture("go_dd.zip"), ""},
        {"encrypted", own + "encrypted.zip", "Korvane"},
        {"encrypted_deflate64", own + "encrypted-deflate64.zip", "Korvane"},
        {"encrypted_legacy", own + "encrypted-legacy.zip", "Korvane"},
    };
}

void PrintTo(const TSubject& s, std::ostream* os)
{
    *os << s.Name;
}

// What one damaged archive is: a prefix or a bit flip of the intact one.
struct TCase {
    std::string Bytes;
    std::string What;
};

std::vector<TCase> Cases(const std::string& intact, std::size_t flips)
{
    std::vector<TCase> cases;
    for (std::size_t n = 0; n < intact.size(); ++n)
        cases.push_back({intact.substr(0, n), "the first " + std::to_string(n) + " bytes"});
    // A fixed sample of single-bit flips, spread over the whole file.
    std::uint64_t state = 0x9E3779B97F4A7C15u ^ intact.size();
    std::set<std::size_t> seen;
    while (seen.size() < std::min(flips, intact.size() * 8)) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const std::size_t bit = static_cast<std::size_t>(state >> 33) % (intact.size() * 8);
        if (!seen.insert(bit).second)
            continue;
        std::string bytes = intact;
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        cases.push_back({bytes, "bit " + std::to_string(bit % 8) + " of byte " + std::to_string(bit / 8) + " flipped"});
    }
    return cases;
}

// ---- The component ----

struct TEntryInfo {
    std::uint32_t Crc;
};

struct TComponentRun {
    bool Opened = false;
    std::vector<std::string> Errors;  // every message a failure gave
    // Output names (relative to the folder) of the entries, with what the directory says.
    std::multimap<std::string, TEntryInfo> Entries;
    std::set<std::string> CrcReported;  // output names reported as CRC mismatches
};

// The output name an entry gets with the options, relative to the base folder.
std::string OutputName(const TAbArchiveItem* item, bool restorePath)
{
    std::string name = item->StoredName();
    AbToPathSeparators(name);
    return restorePath ? name : AbFileNamePart(name);
}

TComponentRun RunComponent(const fs::path& archive, const fs::path& folder, const std::string& password,
                           bool restorePath, bool test)
{
    TComponentRun run;
    TAbUnZipper unzipper(nullptr);
    TAbExtractOptions options{eoCreateDirs};
    if (restorePath)
        options.Include(eoRestorePath);
    unzipper.SetExtractOptions(options);
    unzipper.SetPassword(password);
    unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass errorClass,
                                        std::int32_t errorCode) {
        run.Errors.push_back(unzipper.ItemFailureMessage());
        if (errorClass == ecAbException && errorCode == 23)
            run.CrcReported.insert(OutputName(item, restorePath));
    };
    try {
        unzipper.SetBaseDirectory(folder.string());
        unzipper.SetFileName(archive.string());
        run.Opened = true;
        for (int i = 0; i < unzipper.Count(); ++i) {
            const TAbArchiveItem* item = unzipper.ItemAt(i);
            if (!item->IsDirectory())
                run.Entries.insert({OutputName(item, restorePath), {item->CRC32()}});
        }
        if (test) {
            // A test writes nothing: its CRC reports say nothing about files.
            const std::set<std::string> before = run.CrcReported;
            for (int i = 0; i < unzipper.Count(); ++i)
                unzipper.TestItemAt(i);
            run.CrcReported = before;
        }
        unzipper.ExtractMatching("*.*");
    } catch (const std::exception& e) {
        run.Errors.push_back(e.what());
    }
    return run;
}

// ---- Checks shared by both ways of extracting ----

// Everything that may not happen to a folder that held `before` and received what the
// archive's directory describes; returns the faults found, empty when none.
std::string FolderFaults(const fs::path& folder, const std::map<std::string, std::string>& before,
                         const std::multimap<std::string, TEntryInfo>& entries, const std::set<std::string>& crcReported)
{
    std::string faults;
    const auto vouched = [&](const std::string& name, const std::string& data) {
        if (crcReported.count(name))
            return true;
        const auto range = entries.equal_range(name);
        // The CRC-32 is what the engine checks; a size in the directory that the decoded data
        // does not reach is not held against it.
        return std::any_of(range.first, range.second, [&](const auto& e) { return e.second.Crc == Crc(data); });
    };
    for (const auto& [name, type] : Listing(folder)) {
        if (type == fs::file_type::directory)
            continue;
        if (type != fs::file_type::regular) {
            faults += "  " + name + " is neither a file nor a folder\n";
            continue;
        }
        const std::string leaf = fs::path(name).filename().string();
        if (leaf.rfind("VMS", 0) == 0 && !entries.count(name))
            faults += "  temporary file " + name + " left behind\n";
        const std::string data = ReadAll(folder / name);
        const auto earlier = before.find(name);
        if (earlier != before.end() && earlier->second == data)
            continue;
        if (!vouched(name, data))
            faults += "  " + name + (earlier != before.end() ? " replaced" : " written") +
                      " with data that does not match its entry\n";
    }
    for (const auto& [name, data] : before)
        if (!fs::exists(folder / name))
            faults += "  " + name + ", there before, is gone\n";
    return faults;
}

// ---- abunzip ----

struct TToolRun {
    int Status = -1;     // exit status; -1 when it did not end normally
    std::string Output;  // standard output and error
};

TToolRun RunAbunzip(const std::string& arguments)
{
    // A sanitizer's report must not pass for abunzip's own "some entries failed".
    const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:exitcode=86\" UBSAN_OPTIONS=\"${UBSAN_OPTIONS}:exitcode=86\" "
                                "timeout -s KILL " +
                                std::to_string(kCaseLimit.count()) + " " + ShellQuote(KORV_BINARY_DIR "/tools/abunzip/abunzip") +
                                " " + arguments + " 2>&1";
    TToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    return run;
}

// The entries abunzip named in its failure lines ("abunzip: NAME: why").
std::set<std::string> NamedInFailures(const std::string& output)
{
    std::set<std::string> names;
    std::size_t at = 0;
    while ((at = output.find("abunzip: ", at)) != std::string::npos) {
        at += 9;
        const std::size_t colon = output.find(": ", at);
        const std::size_t eol = output.find('\n', at);
        if (colon != std::string::npos && colon < eol)
            names.insert(output.substr(at, colon - at));
    }
    return names;
}

// ---- The suite ----

class CorruptArchives : public ::testing::TestWithParam<TSubject> {
protected:
    void SetUp() override
    {
        // Temporary files anywhere else would show up here.
        ::setenv("TMPDIR", (FWork / "tmp").c_str(), 1);
        fs::create_directories(FWork / "tmp");
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    korvtest::TempDir FWork;
};

TEST_P(CorruptArchives, NoCrashNoHangNothingLostAndEveryFailureSaid)
{
    const TSubject& subject = GetParam();
    const std::string intact = ReadAll(subject.Path);
    ASSERT_FALSE(intact.empty()) << subject.Path;
    const fs::path work = FWork.Path();
    const fs::path archive = work / "case.zip";
    const fs::path out = work / "out";
    const fs::path tmp = work / "tmp";

    // What the intact archive holds, flat (as the installer extracts) and with its paths
    // (as abunzip does): the names that damaged copies may meet as existing files.
    std::map<std::string, std::string> flatNames, fullNames;
    for (bool restore : {false, true}) {
        EmptyFolder(out);
        WriteAll(archive, intact);
        const TComponentRun run = RunComponent(archive, out, subject.Password, restore, false);
        ASSERT_TRUE(run.Errors.empty()) << subject.Name << ": the intact archive fails: " << run.Errors.front();
        for (const auto& [name, type] : Listing(out))
            if (type == fs::file_type::regular)
                (restore ? fullNames : flatNames)[name] = "earlier " + name + "\n";
        ASSERT_EQ(FolderFaults(out, {}, run.Entries, {}), "");
    }
    ASSERT_FALSE(flatNames.empty());

    const std::vector<TCase> cases = Cases(intact, 512);
    // abunzip gets an even spread of about 24 of them: a process per case costs time.
    const std::size_t toolEvery = std::max<std::size_t>(1, cases.size() / 24);
    std::size_t errors = 0, toolRuns = 0, toolErrors = 0;
    TCaseGuard guard;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const std::string where = std::string(subject.Name) + ": " + c.What;
        TCaseGuard::Begin(where);
        WriteAll(archive, c.Bytes);

        // Every other case finds the folder holding files of the entries' names.
        const bool filled = i % 2 == 0;
        EmptyFolder(out);
        if (filled)
            for (const auto& [name, data] : flatNames)
                WriteAll(out / name, data);
        const TComponentRun run = RunComponent(archive, out, subject.Password, false, true);
        TCaseGuard::End();
        if (!run.Errors.empty())
            ++errors;
        for (const std::string& message : run.Errors)
            EXPECT_FALSE(message.empty()) << where << ": a failure without a message";
        const std::string faults = FolderFaults(out, filled ? flatNames : std::map<std::string, std::string>{},
                                                run.Entries, run.CrcReported);
        EXPECT_EQ(faults, "") << where;
        EXPECT_EQ(TopLevel(work), (std::set<std::string>{"case.zip", "out", "tmp"})) << where << ": written outside the folder";

        if (i % toolEvery == 0) {
            ++toolRuns;
            TCaseGuard::Begin(where + " (abunzip)");
            EmptyFolder(out);
            std::map<std::string, std::string> before;
            if (filled) {
                before = fullNames;
                for (const auto& [name, data] : before) {
                    fs::create_directories((out / name).parent_path());
                    WriteAll(out / name, data);
                }
            }
            const std::string args = "-P " + ShellQuote(subject.Password.empty() ? "none" : subject.Password) + " " +
                                     ShellQuote(archive.string());
            const TToolRun extract = RunAbunzip("-o -q -d " + ShellQuote(out.string()) + " " + args);
            const TToolRun test = RunAbunzip("-t -q " + args);
            TCaseGuard::End();
            for (const TToolRun* r : {&extract, &test}) {
                EXPECT_TRUE(r->Status == 0 || r->Status == 1 || r->Status == 2)
                    << where << ": abunzip ended with " << r->Status << "\n"
                    << r->Output;
                if (r->Status != 0) {
                    EXPECT_NE(r->Output.find("abunzip: "), std::string::npos) << where << ": no message\n" << r->Output;
                }
            }
            if (extract.Status != 0)
                ++toolErrors;
            // abunzip lists what its directory says through the same component.
            const TComponentRun listing = [&] {
                korvtest::TempDir scratch;
                return RunComponent(archive, scratch.Path(), subject.Password, true, false);
            }();
            EXPECT_EQ(FolderFaults(out, before, listing.Entries, NamedInFailures(extract.Output)), "")
                << where << " (abunzip)\n"
                << extract.Output;
            EXPECT_EQ(TopLevel(work), (std::set<std::string>{"case.zip", "out", "tmp"}))
                << where << " (abunzip): written outside the folder";
        }
        EXPECT_TRUE(fs::is_empty(tmp)) << where << ": a file was left in the temporary folder";
        if (HasFailure())
            break;  // the first damaged case says enough
    }
    std::printf("[ counts   ] %s: %zu cases (%zu prefixes, %zu bit flips), %zu with errors reported; "
                "abunzip: %zu cases, %zu with errors reported; crashes: none\n",
                subject.Name, cases.size(), intact.size(), cases.size() - intact.size(), errors, toolRuns, toolErrors);
    RecordProperty("cases", static_cast<int>(cases.size()));
    RecordProperty("errors_reported", static_cast<int>(errors));
}

INSTANTIATE_TEST_SUITE_P(Methods, CorruptArchives, ::testing::ValuesIn(Subjects()),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
