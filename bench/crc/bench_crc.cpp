// Throughput of CRC-32 (AbCrc32Update and each of its kernels) beside zlib's crc32 and
// libdeflate's libdeflate_crc32, and of traditional decryption beside the byte-at-a-time
// form of the published algorithm, all in one run. After the usual table it prints each
// figure as a ratio to its peers at the same buffer size (the best of the repetitions with
// --benchmark_repetitions=N; --benchmark_enable_random_interleaving=true spreads the
// repetitions of all benchmarks over the run, so that a burst of other load hits them
// alike).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/AbCrc32.h"
#include "archive/AbDfCryS.h"
#include "archive/AbUtils.h"

namespace {

const std::vector<std::size_t> kSizes = {64, 1024, 4096, 32768, 1 << 20};

const std::vector<std::uint8_t>& Data()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d((1 << 20) + 64);
        std::mt19937 rng(1);
        for (auto& b : d)
            b = static_cast<std::uint8_t>(rng());
        return d;
    }();
    return data;
}

template <typename F>
void Throughput(benchmark::State& state, F crc)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    // One byte past an aligned start, as data inside a decoder's buffer usually is.
    const std::uint8_t* p = Data().data() + 1;
    std::uint32_t sum = 0;
    for (auto _ : state) {
        sum += crc(p, n);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// The published algorithm one byte at a time, keys in a structure: how the cipher is
// usually written.
struct ReferenceKeys {
    std::uint32_t k[3];
};

void ReferenceUpdate(ReferenceKeys& keys, std::uint8_t c)
{
    keys.k[0] = AbCrc32Step(c, keys.k[0]);
    keys.k[1] = (keys.k[1] + (keys.k[0] & 0xFF)) * 134775813u + 1;
    keys.k[2] = AbCrc32Step(static_cast<std::uint8_t>(keys.k[1] >> 24), keys.k[2]);
}

std::uint8_t ReferenceByte(const ReferenceKeys& keys)
{
    const std::uint16_t t = static_cast<std::uint16_t>(keys.k[2] | 2);
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

__attribute__((noinline)) void ReferenceDecrypt(ReferenceKeys& keys, std::uint8_t* buffer, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] ^= ReferenceByte(keys);
        ReferenceUpdate(keys, buffer[i]);
    }
}

void RegisterAll()
{
    const auto add = [](const std::string& name, auto fn) {
        for (const std::size_t n : kSizes)
            benchmark::RegisterBenchmark(name.c_str(), fn)->Arg(static_cast<std::int64_t>(n));
    };
    add("crc32/AbCrc32Update", [](benchmark::State& s) {
        Throughput(s, [](const std::uint8_t* p, std::size_t n) {
            std::uint32_t c = 0xFFFFFFFF;
            AbCrc32Update(c, p, n);
            return ~c;
        });
    });
    add("crc32/zlib", [](benchmark::State& s) {
        Throughput(s, [](const std::uint8_t* p, std::size_t n) {
            return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
        });
    });
    add("crc32/libdeflate", [](benchmark::State& s) {
        Throughput(s, [](const std::uint8_t* p, std::size_t n) { return libdeflate_crc32(0, p, n); });
    });
    // The kernels one by one: what a CPU without the wider (or any) multiplication gets.
    add("crc32/kernel-clmul128", [](benchmark::State& s) {
        Throughput(s, [](const std::uint8_t* p, std::size_t n) {
            return AbCrc32With(TAbCrc32Kernel::Clmul128, 0xFFFFFFFF, p, n);
        });
    });
    add("crc32/kernel-tables", [](benchmark::State& s) {
        Throughput(s, [](const std::uint8_t* p, std::size_t n) { return AbCrc32Sliced(0xFFFFFFFF, p, n); });
    });

    // Decryption over 64 KiB in the block sizes the engine uses.
    for (const std::int64_t block : {1024, 4096, 65536}) {
        benchmark::RegisterBenchmark("decrypt/TAbZipDecryptEngine", [](benchmark::State& s) {
            const auto n = static_cast<std::size_t>(s.range(0));
            std::vector<std::uint8_t> buffer(Data().begin(), Data().begin() + 65536);
            TAbZipDecryptEngine engine;
            // Any header passes against its own deciphered last byte; find that byte once.
            TAbZipKeys keys;
            keys.Seed("password");
            std::uint8_t header[12] = {};
            std::uint8_t last = 0;
            for (std::uint8_t& h : header)
                last = keys.Decipher(h);
            engine.VerifyHeader(header, "password", static_cast<std::uint32_t>(last) << 24);
            for (auto _ : s)
                for (std::size_t at = 0; at < buffer.size(); at += n)
                    engine.Decode(buffer.data() + at, n);
            benchmark::DoNotOptimize(buffer.data());
            s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * 65536);
        })->Arg(block);
        benchmark::RegisterBenchmark("decrypt/reference", [](benchmark::State& s) {
            const auto n = static_cast<std::size_t>(s.range(0));
            std::vector<std::uint8_t> buffer(Data().begin(), Data().begin() + 65536);
            ReferenceKeys keys{{0x12345678, 0x23456789, 0x34567890}};
            for (auto _ : s)
                for (std::size_t at = 0; at < buffer.size(); at += n)
                    ReferenceDecrypt(keys, buffer.data() + at, n);
            benchmark::DoNotOptimize(buffer.data());
            s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * 65536);
        })->Arg(block);
    }
}

// Keeps every run's throughput so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the best run stands for the benchmark: on a shared machine
            // the slower ones measure the other load.
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end() || run.run_type != Run::RT_Iteration)
                continue;
            double& best = Figures[run.run_name.function_name][std::stol(run.run_name.args)];
            best = std::max(best, it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Benchmark, then buffer size, to bytes a second.
    std::map<std::string, std::map<long, double>> Figures;
};

void PrintRatios(const RatioReporter& r, const std::string& ours, const std::vector<std::string>& peers)
{
    const auto mine = r.Figures.find(ours);
    if (mine == r.Figures.end())
        return;
    std::printf("\n%s, MB/s and ratio to each peer (same run)\n", ours.c_str());
    for (const auto& [arg, value] : mine->second) {
        std::printf("  %8ld bytes: %8.0f MB/s", arg, value / 1e6);
        for (const auto& peer : peers) {
            const auto p = r.Figures.find(peer);
            if (p == r.Figures.end() || !p->second.count(arg))
                continue;
            std::printf("   x%.2f %s", value / p->second.at(arg), peer.c_str());
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    std::printf("CRC-32 kernel chosen on this CPU: %s\n",
                AbCrc32BestKernel() == TAbCrc32Kernel::Clmul256   ? "256-bit carry-less multiplication"
                : AbCrc32BestKernel() == TAbCrc32Kernel::Clmul128 ? "128-bit carry-less multiplication"
                                                                  : "tables");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, "crc32/AbCrc32Update", {"crc32/zlib", "crc32/libdeflate"});
    PrintRatios(reporter, "crc32/kernel-clmul128", {"crc32/zlib", "crc32/libdeflate"});
    PrintRatios(reporter, "crc32/kernel-tables", {"crc32/zlib", "crc32/libdeflate"});
    PrintRatios(reporter, "decrypt/TAbZipDecryptEngine", {"decrypt/reference"});
    benchmark::Shutdown();
    return 0;
}
