// Throughput of the shrink and implode decoders against Info-ZIP unzip (and 7-Zip) on the
// fixture archives' shrunk and imploded entries. Each side does the same work per
// iteration: the set's entries, repeated to some tens of megabytes of output. The peers
// get one archive holding all the copies, so that starting a process costs them little.
// Run:  legacy_bench [--benchmark_repetitions=N]; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "LegacyZip.h"
#include "archive/AbUnzPrc.h"
#include "rtl/Streams.h"
#include "tests/support/PieceStreams.h"

using legacytest::ZipEntry;

namespace {

// Takes everything and keeps nothing, like unzip -p into /dev/null.
class NullStream : public rtl::TStream {
public:
    // Reading always reports end of data.
    std::size_t Read(void*, std::size_t) override { return 0; }
    // Every byte is reported as written and then thrown away, so output costs the decoder almost
    // nothing.
    std::size_t Write(const void*, std::size_t count) override { return count; }
    // Seeking always reports position 0.
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return 0; }
};

// One kind of entry (shrunk or imploded) from all the fixtures, repeated so that each pass
// produces tens of megabytes.
struct EntrySet {
    std::vector<ZipEntry> Entries;
    // Copies is chosen so that one pass produces about 40,000,000 bytes.
    std::size_t Copies = 1;
    std::uint64_t BytesPerPass = 0;  // uncompressed, all copies
    std::string ZipPath;             // the copies in one archive, for the peers
};

// A temporary directory made in main and removed at the end; it holds the peer archives.
std::string gTempDir;
std::map<std::string, EntrySet> gSets;
// Bytes per second, by benchmark name: on the wall clock, and per second of processor
// time (the decoder's own, or the peer process's), which a busy machine disturbs less.
std::map<std::string, double> gRates;
std::map<std::string, double> gCpuRates;

double OwnCpuSeconds()
{
    timespec t{};
    // CLOCK_PROCESS_CPUTIME_ID counts processor time for every thread of this process.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ChildCpuSeconds()
{
    rusage u{};
    // RUSAGE_CHILDREN counts only children that have ended and been waited for; std::system waits,
    // so the difference taken across one call is that peer run's user plus system time.
    getrusage(RUSAGE_CHILDREN, &u);
    auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

EntrySet& Set(const std::string& name, int method)
{
    EntrySet& set = gSets[name];
    // Sets are built once per name and cached.
    if (!set.Entries.empty())
        return set;
    const char* files[] = {"cc_SHRUNK.ZIP", "sc_Zip.shrink.zip", "cc_moby-imploded.zip", "cc_lorem-ipsum-implode.zip",
                           "cc_imploding-4Kdict-2trees.zip", "cc_imploding-8Kdict-3trees.zip", "sc_Zip.implode.zip"};
    std::uint64_t once = 0;
    // Entries from every fixture are kept only if their method matches.
    for (const char* file : files)
        for (auto& e : legacytest::ReadZip(std::string(KORV_FIXTURES) + "/" + file))
            if (e.Method == method) {
                once += e.UnpackedSize;
                set.Entries.push_back(std::move(e));
            }
    // Forty million divided by the bytes in one copy: for example, 1,000,000 bytes gives 40 copies
    // and 50,000,000 gives 1. Dividing by at least 1 prevents division by zero.
    set.Copies = std::max<std::size_t>(1, static_cast<std::size_t>(40'000'000 / std::max<std::uint64_t>(once, 1)));
    set.BytesPerPass = once * set.Copies;
    std::vector<ZipEntry> all;
    for (std::size_t c = 0; c < set.Copies; ++c)
        for (const auto& e : set.Entries) {
            all.push_back(e);
            // The copy index plus a running count makes each name unique: with 3 entries, copy 0
            // gives 0_1 to 0_3 and copy 1 gives 1_4 to 1_6.
            all.back().Name = std::to_string(c) + "_" + std::to_string(all.size());
        }
    set.ZipPath = gTempDir + "/" + name + ".zip";
    legacytest::WriteZip(set.ZipPath, all);
    return set;
}

void Record(benchmark::State& state, const std::string& name, std::uint64_t bytes, double seconds, double cpu)
{
    // Only the best rate seen so far is kept; a new name starts from the map's default of 0.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // The best iteration, for every side alike.
    gRates[name] = std::max(gRates[name], static_cast<double>(bytes) / seconds);
    gCpuRates[name] = std::max(gCpuRates[name], static_cast<double>(bytes) / cpu);
    // This counter shows the best processor-time rate so far, not this iteration's rate.
    state.counters["cpu_MB/s"] = gCpuRates[name] / 1e6;
}

void Ours(benchmark::State& state, const std::string& setName, int method)
{
    EntrySet& set = Set(setName, method);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = OwnCpuSeconds();
        std::uint64_t bytes = 0;
        // Each pass repeats the same entries Copies times, the same work the peers do with their
        // archive.
        for (std::size_t c = 0; c < set.Copies; ++c)
            for (const auto& e : set.Entries) {
                korvtest::TPieceSource input(e.Data.data(), e.Data.size());
                NullStream output;
                // A fresh input, output and helper for every entry, so no state carries over
                // between entries.
                TAbUnzipHelper helper(&input, nullptr, &output);
                helper.CompressionMethod = static_cast<std::uint8_t>(e.Method);
                helper.UnpackedSize = static_cast<std::int32_t>(e.UnpackedSize);
                helper.CompressedSize = static_cast<std::uint32_t>(e.Data.size());
                // In the implode general-purpose flags, bit 1 (value 2) selects the larger
                // dictionary and bit 2 (value 4) selects three trees instead of two.
                helper.DictionarySize = (e.Flags & 2) ? 2 : 1;
                helper.SFTreeCount = (e.Flags & 4) ? 3 : 2;
                // Execute's result is compared with the CRC-32 stored for the entry.
                if (helper.Execute() != e.Crc)
                    state.SkipWithError("CRC-32 mismatch");
                bytes += e.UnpackedSize;
            }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The benchmarks use manual time, so this wall-clock measurement is the time reported.
        state.SetIterationTime(took.count());
        Record(state, "ours " + setName, bytes, took.count(), OwnCpuSeconds() - cpuStart);
    }
}

// Runs a peer tool over the set's archive as a separate process, timed on the wall clock and by
// its processor time.
void Peer(benchmark::State& state, const std::string& setName, int method, const std::string& tool,
          const std::string& commandLine)
{
    EntrySet& set = Set(setName, method);
    // The archive path is wrapped in single quotes for the shell, and all output is discarded.
    const std::string command = commandLine + " '" + set.ZipPath + "' > /dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ChildCpuSeconds();
        // A non-zero exit status, from the tool or from the shell being unable to run it, fails
        // the run.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError((tool + " failed").c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        // The tool reports no byte count, so the uncompressed total of every copy is credited.
        Record(state, tool + " " + setName, set.BytesPerPass, took.count(), ChildCpuSeconds() - cpuStart);
    }
}

// command -v exits with 0 only when the shell can find the program.
bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/legacy-bench-XXXXXX";
    // TMPDIR is used only when it is set and non-empty.
    if (const char* t = std::getenv("TMPDIR"); t && *t) {
        static std::string p = std::string(t) + "/legacy-bench-XXXXXX";
        // p is static, so its buffer is still valid when mkdtemp writes into it and gTempDir
        // copies it.
        gTempDir = mkdtemp(p.data()) ? p : "";
    } else {
        gTempDir = mkdtemp(pattern) ? pattern : "";
    }
    if (gTempDir.empty())
        return 1;

    struct Kind {
        const char* Name;
        int Method;
    };
    // 1 and 6 are the ZIP method numbers for shrink and implode.
    for (const Kind k : {Kind{"shrunk", 1}, Kind{"imploded", 6}}) {
        const std::string name = k.Name;
        // The lambdas capture name by value, so each registration keeps its own copy after the
        // loop moves on. MinTime(1.0) keeps each benchmark running for at least a second of manual
        // time.
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), [=](benchmark::State& s) { Ours(s, name, k.Method); })
            ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
        if (Have("unzip"))
            benchmark::RegisterBenchmark(("unzip/" + name).c_str(),
                                         [=](benchmark::State& s) { Peer(s, name, k.Method, "unzip", "unzip -p"); })
                ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
        if (Have("7zz"))
            benchmark::RegisterBenchmark(("7zz/" + name).c_str(),
                                         [=](benchmark::State& s) { Peer(s, name, k.Method, "7zz", "7zz e -so -mmt1"); })
                ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    // Registration happens before Initialize, which is allowed; the flags then apply to every
    // registered benchmark.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nBest throughput of each side on the same entries (MB/s = 10^6 bytes of output per second):\n");
    // The same table is printed twice, first for wall-clock rates and then for processor-time
    // rates.
    for (auto* rates : {&gRates, &gCpuRates}) {
        std::printf(rates == &gRates ? "wall clock\n" : "processor time\n");
        for (const char* set : {"shrunk", "imploded"}) {
            // operator[] inserts 0 for a rate that was never recorded.
            const double ours = (*rates)["ours " + std::string(set)];
            std::printf("  %-9s ours %8.1f MB/s", set, ours / 1e6);
            for (const char* peer : {"unzip", "7zz"}) {
                const double theirs = (*rates)[std::string(peer) + " " + set];
                // A peer that was not installed, and so never recorded a rate, is left out of the
                // line.
                if (theirs > 0)
                    std::printf("   %s %8.1f MB/s (ours/%s = %.2f)", peer, theirs / 1e6, peer, ours / theirs);
            }
            std::printf("\n");
        }
    }
    // The archives written for the peers are removed together with the directory.
    std::filesystem::remove_all(gTempDir);
    return 0;
}
