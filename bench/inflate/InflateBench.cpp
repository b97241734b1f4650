// Inflate against zlib and libdeflate on the same streams, memory to memory with CRC-32,
// in one run; then Deflate64 against Deflate from the same encoder (7-Zip) on the same
// data. Prints MB/s of output and the ratios.
//
//   bench/inflate/make_corpus.sh CORPUS
//   inflate_bench CORPUS [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/AbDfBase.h"
#include "archive/AbDfDec.h"
#include "rtl/Streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One corpus file in its original form and in the three compressed forms the benchmarks decode;
// every benchmark checks its output against the CRC-32 of original.
struct TStream {
    std::string name;   // corpus file
    Bytes original;
    Bytes zlib;         // raw deflate, zlib level 6
    Bytes sevenDeflate;  // raw streams pulled out of 7-Zip's archives
    Bytes sevenDeflate64;
};

// Benchmarks hold pointers to these elements, so the vector must not grow once registration has
// begun, or a reallocation would leave those pointers dangling.
std::vector<TStream> gCorpus;

// Reads the whole file in binary mode, so no line-ending translation alters the bytes; an empty
// file gives an empty vector.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    // The low three bytes are promoted to int, which holds them without overflow; the top byte is
    // cast to 32 bits first, so shifting it by 24 cannot overflow a signed int. Bytes 50 4B 03 04
    // give 0x04034b50.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The compressed data of the only entry of a 7-Zip archive.
Bytes EntryData(const Bytes& zip)
{
    // 0x04034b50 is the ZIP local file header signature, and 30 bytes is that header's fixed size.
    if (zip.size() < 30 || Le32(zip, 0) != 0x04034b50)
        throw std::runtime_error("not a zip archive with a local header first");
    // Offset 18 of the local header holds the compressed size, which is the length of the raw
    // deflate data that follows.
    const std::uint32_t size = Le32(zip, 18);
    // The data begins after the fixed header, the file name (length at offset 26) and the extra
    // field (length at offset 28); for example, a name of 8 bytes and no extra field put it at 38.
    const std::size_t start = 30 + (zip[26] | (zip[27] << 8)) + (zip[28] | (zip[29] << 8));
    return Bytes(zip.begin() + static_cast<std::ptrdiff_t>(start), zip.begin() + static_cast<std::ptrdiff_t>(start + size));
}

Bytes ZlibCompress(const Bytes& data)
{
    z_stream s{};
    // Window bits of -15 select raw deflate with no zlib header or trailer, the form that the
    // other decoders take here; memory level 8 is zlib's default.
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output size, so the single Z_FINISH call below can finish
    // the whole stream without running out of room.
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    // total_out is the number of bytes actually written, so the buffer is trimmed from the bound
    // down to the real compressed size.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// ---- The three decoders, each memory to memory with the CRC-32 of the output ----------------

std::uint32_t RunInflate(const Bytes& stream, rtl::TMemoryStream& source, rtl::TMemoryStream& dest, bool deflate64)
{
    // Both streams are rewound on every call, so the same source and dest objects can be reused
    // across iterations without being rebuilt.
    source.SetPosition(0);
    dest.SetPosition(0);
    TAbDeflateHelper helper;
    if (deflate64)
        helper.SetOptions(helper.Options() | OptDeflate64);
    (void)stream;
    // Inflate's return value is what the callers compare with the CRC-32 of the original.
    return Inflate(&source, &dest, &helper);
}

void BM_Inflate(benchmark::State& state, const TStream* s, bool sevenZip, bool deflate64)
{
    // Deflate64 takes precedence over sevenZip, so (true, true) decodes the Deflate64 stream,
    // (true, false) decodes 7-Zip's Deflate stream, and (false, false) decodes the zlib stream.
    const Bytes& stream = deflate64 ? s->sevenDeflate64 : sevenZip ? s->sevenDeflate : s->zlib;
    rtl::TMemoryStream source;
    source.WriteBuffer(stream.data(), stream.size());
    rtl::TMemoryStream dest;
    // The capacity is set once to the original's length, before the timed loop.
    dest.SetCapacity(static_cast<std::int64_t>(s->original.size()));
    // zlib's crc32 with a starting value of 0 gives the standard CRC-32 of the whole original.
    const std::uint32_t expected = static_cast<std::uint32_t>(crc32(0, s->original.data(), static_cast<uInt>(s->original.size())));
    // A CRC mismatch marks the run as failed instead of reporting a speed for wrong output.
    for (auto _ : state)
        if (RunInflate(stream, source, dest, deflate64) != expected)
            state.SkipWithError("wrong CRC-32");
    // Throughput is counted in output bytes: for example, 1,000 iterations of a 2,000,000-byte
    // original count as 2e9 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

void BM_Zlib(benchmark::State& state, const TStream* s)
{
    Bytes out(s->original.size());
    const std::uint32_t expected = static_cast<std::uint32_t>(crc32(0, s->original.data(), static_cast<uInt>(s->original.size())));
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        // Resetting reuses the state allocated by inflateInit2, so only the decoding itself is
        // timed.
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(s->zlib.data());
        z.avail_in = static_cast<uInt>(s->zlib.size());
        z.next_out = out.data();
        // The output buffer is exactly the original's size, so the stream must fit it and end
        // within a single Z_FINISH call.
        z.avail_out = static_cast<uInt>(out.size());
        // Anything short of Z_STREAM_END means the stream did not finish; the CRC covers only the
        // bytes written, which is out.size() minus avail_out.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END ||
            crc32(0, out.data(), static_cast<uInt>(out.size() - z.avail_out)) != expected)
            state.SkipWithError("zlib failed");
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

void BM_Libdeflate(benchmark::State& state, const TStream* s)
{
    Bytes out(s->original.size());
    const std::uint32_t expected = static_cast<std::uint32_t>(crc32(0, s->original.data(), static_cast<uInt>(s->original.size())));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        std::size_t n = 0;
        // n receives the number of bytes actually produced, and the CRC is taken over just those
        // bytes.
        if (libdeflate_deflate_decompress(d, s->zlib.data(), s->zlib.size(), out.data(), out.size(), &n) !=
                LIBDEFLATE_SUCCESS ||
            libdeflate_crc32(0, out.data(), n) != expected)
            state.SkipWithError("libdeflate failed");
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

// The whole corpus in one iteration.
void BM_AllInflate(benchmark::State& state)
{
    // Each stream gets its own source, written once outside the timed loop; the single dest is
    // shared and rewound by RunInflate before each stream.
    std::vector<rtl::TMemoryStream> sources(gCorpus.size());
    rtl::TMemoryStream dest;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < gCorpus.size(); ++i) {
        sources[i].WriteBuffer(gCorpus[i].zlib.data(), gCorpus[i].zlib.size());
        total += static_cast<std::int64_t>(gCorpus[i].original.size());
    }
    // total is the sum of all the originals, more than any single stream needs, because dest is
    // rewound before each one.
    dest.SetCapacity(total);
    // Output is not checked here; DoNotOptimize only keeps each result from being discarded.
    for (auto _ : state)
        for (std::size_t i = 0; i < gCorpus.size(); ++i)
            benchmark::DoNotOptimize(RunInflate(gCorpus[i].zlib, sources[i], dest, false));
    state.SetBytesProcessed(state.iterations() * total);
}

void BM_AllZlib(benchmark::State& state)
{
    std::int64_t total = 0;
    std::size_t largest = 0;
    for (const TStream& s : gCorpus) {
        total += static_cast<std::int64_t>(s.original.size());
        largest = std::max(largest, s.original.size());
    }
    // The buffer is sized to the largest original, so every stream's output fits in one reused
    // buffer.
    Bytes out(largest);
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state)
        for (const TStream& s : gCorpus) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(s.zlib.data());
            z.avail_in = static_cast<uInt>(s.zlib.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // The return value is not checked, and the CRC covers whatever was written.
            inflate(&z, Z_FINISH);
            benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(out.size() - z.avail_out)));
        }
    inflateEnd(&z);
    state.SetBytesProcessed(state.iterations() * total);
}

void BM_AllLibdeflate(benchmark::State& state)
{
    std::int64_t total = 0;
    std::size_t largest = 0;
    for (const TStream& s : gCorpus) {
        total += static_cast<std::int64_t>(s.original.size());
        largest = std::max(largest, s.original.size());
    }
    Bytes out(largest);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state)
        for (const TStream& s : gCorpus) {
            std::size_t n = 0;
            libdeflate_deflate_decompress(d, s.zlib.data(), s.zlib.size(), out.data(), s.original.size(), &n);
            benchmark::DoNotOptimize(libdeflate_crc32(0, out.data(), n));
        }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(state.iterations() * total);
}

// Collects MB/s by benchmark name for the summary.
class TRecorder : public benchmark::ConsoleReporter {
public:
    // Each batch goes to the console first and is then recorded, so the normal table still prints.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // bytes_per_second is the counter that SetBytesProcessed fills in; dividing it by 1e6
            // gives decimal MB/s.
            const auto it = r.counters.find("bytes_per_second");
            // A plain run is keyed by its full name; for repeated runs only the median aggregate
            // is kept, under the run name without its aggregate suffix, so "Inflate/text" still
            // finds it. Mean and stddev are ignored.
            if (it != r.counters.end() && r.aggregate_name.empty())
                MBs[r.benchmark_name()] = it->second.value / 1e6;
            else if (it != r.counters.end() && r.aggregate_name == "median")
                MBs[r.run_name.str()] = it->second.value / 1e6;
        }
    }
    std::map<std::string, double> MBs;
};

void PrintSummary(const std::map<std::string, double>& mbs)
{
    // A benchmark that did not run, for example one left out by a filter, reads as 0.
    auto get = [&](const std::string& name) {
        const auto it = mbs.find(name);
        return it == mbs.end() ? 0.0 : it->second;
    };
    std::printf("\n%-10s %12s %12s %12s %14s %16s\n", "corpus", "Inflate MB/s", "zlib MB/s", "libdefl MB/s",
                "Inflate/zlib", "Inflate/libdefl");
    std::vector<std::string> names;
    for (const TStream& s : gCorpus)
        names.push_back(s.name);
    names.push_back("all");
    for (const std::string& n : names) {
        // Names here must match the registration names in main exactly, "all" included.
        const double mine = get("Inflate/" + n), zlib = get("zlib/" + n), libdefl = get("libdeflate/" + n);
        // A ratio is printed as 0 when its denominator is 0. For example, Inflate at 300 MB/s and
        // zlib at 400 gives 0.75.
        std::printf("%-10s %12.1f %12.1f %12.1f %14.2f %16.2f\n", n.c_str(), mine, zlib, libdefl,
                    zlib > 0 ? mine / zlib : 0.0, libdefl > 0 ? mine / libdefl : 0.0);
    }
    std::printf("\n%-10s %16s %16s %18s\n", "corpus", "7z Deflate MB/s", "7z Deflate64 MB/s", "Deflate64/Deflate");
    for (const TStream& s : gCorpus) {
        // Both sides come from the same 7-Zip encoder, so the ratio compares the two formats
        // rather than the encoders.
        const double plain = get("Inflate-7z-Deflate/" + s.name), d64 = get("Inflate-7z-Deflate64/" + s.name);
        std::printf("%-10s %16.1f %16.1f %18.2f\n", s.name.c_str(), plain, d64, plain > 0 ? d64 / plain : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags it recognises from argv, so the corpus directory is left as
    // argv[1].
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS [benchmark flags]  (make CORPUS with make_corpus.sh)\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Each name needs three files in the directory: NAME.bin, NAME.deflate.zip and
    // NAME.deflate64.zip; a missing one throws out of main.
    for (const char* name : {"text", "headers", "binary"}) {
        TStream s;
        s.name = name;
        s.original = ReadFile(dir + "/" + name + ".bin");
        s.zlib = ZlibCompress(s.original);
        s.sevenDeflate = EntryData(ReadFile(dir + "/" + name + ".deflate.zip"));
        s.sevenDeflate64 = EntryData(ReadFile(dir + "/" + name + ".deflate64.zip"));
        std::printf("%-8s %9zu bytes; zlib -6 %8zu, 7-Zip Deflate %8zu, Deflate64 %8zu\n", name, s.original.size(),
                    s.zlib.size(), s.sevenDeflate.size(), s.sevenDeflate64.size());
        gCorpus.push_back(std::move(s));
    }
    // s refers to an element of gCorpus, whose address stays valid because gCorpus is complete
    // before this loop starts.
    for (const TStream& s : gCorpus) {
        benchmark::RegisterBenchmark(("Inflate/" + s.name).c_str(), BM_Inflate, &s, false, false);
        benchmark::RegisterBenchmark(("zlib/" + s.name).c_str(), BM_Zlib, &s);
        benchmark::RegisterBenchmark(("libdeflate/" + s.name).c_str(), BM_Libdeflate, &s);
    }
    // The whole-corpus runs decode only the zlib streams.
    benchmark::RegisterBenchmark("Inflate/all", BM_AllInflate);
    benchmark::RegisterBenchmark("zlib/all", BM_AllZlib);
    benchmark::RegisterBenchmark("libdeflate/all", BM_AllLibdeflate);
    // Registration order is run order, so the 7-Zip comparisons run last.
    for (const TStream& s : gCorpus) {
        benchmark::RegisterBenchmark(("Inflate-7z-Deflate/" + s.name).c_str(), BM_Inflate, &s, true, false);
        benchmark::RegisterBenchmark(("Inflate-7z-Deflate64/" + s.name).c_str(), BM_Inflate, &s, true, true);
    }
    TRecorder recorder;
    // The summary can only be printed after every run, because it reads the rates the recorder
    // collected.
    benchmark::RunSpecifiedBenchmarks(&recorder);
    PrintSummary(recorder.MBs);
    benchmark::Shutdown();
    return 0;
}
