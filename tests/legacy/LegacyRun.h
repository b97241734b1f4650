// Runs TAbUnzipHelper over bytes in memory, the way entry extraction drives it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "LegacyZip.h"
#include "archive/AbUnzPrc.h"
#include "rtl/Streams.h"
#include "tests/support/PieceStreams.h"

namespace legacytest {

using ChunkedStream = korvtest::TPieceSource;

struct RunOptions {
    std::vector<std::size_t> Pieces;                 // input piece sizes; empty: as asked
    std::int64_t CompressedSize = -1;                // -1: the data's size
    std::function<void(std::uint8_t, bool&)> OnProgress;
    TAbZDecoder* Decoder = nullptr;                  // needs Input to build it over
};

struct RunResult {
    std::vector<std::uint8_t> Output;
    std::uint32_t Crc = 0;
};

// Decodes data as an entry of method with the flags' implode settings; the output stream
// is kept in out so that a test can look at it after an exception.
inline std::uint32_t DecodeInto(rtl::TStream& input, rtl::TStream& output, std::uint16_t method, std::uint16_t flags,
                               std::int32_t unpacked, std::uint32_t compressed, const RunOptions& options)
{
    TAbUnzipHelper helper(&input, options.Decoder, &output);
    helper.CompressionMethod = static_cast<std::uint8_t>(method);
    helper.UnpackedSize = unpacked;
    helper.CompressedSize = compressed;
    if (method == 6) {
        helper.DictionarySize = (flags & 2) ? 2 : 1;
        helper.SFTreeCount = (flags & 4) ? 3 : 2;
    }
    if (options.OnProgress)
        helper.OnProgress = options.OnProgress;
    return helper.Execute();
}

inline RunResult Decode(const std::vector<std::uint8_t>& data, std::uint16_t method, std::uint16_t flags,
                     std::int32_t unpacked, const RunOptions& options = {})
{
    ChunkedStream input(data, options.Pieces);
    rtl::TMemoryStream output;
    RunResult r;
    const auto compressed = options.CompressedSize < 0 ? static_cast<std::uint32_t>(data.size())
                                                       : static_cast<std::uint32_t>(options.CompressedSize);
    r.Crc = DecodeInto(input, output, method, flags, unpacked, compressed, options);
    r.Output.assign(output.Memory(), output.Memory() + output.Size());
    return r;
}

inline RunResult Decode(const ZipEntry& e, const RunOptions& options = {})
{
    return Decode(e.Data, e.Method, e.Flags, static_cast<std::int32_t>(e.UnpackedSize), options);
}

}  // namespace legacytest
