// The harness shared by the legacy decoders' fuzz targets. Each input is decoded twice:
// once with the compressed bytes handed over whole, once one byte per read, which keeps
// the decoder on its careful paths. Both runs must fail or succeed alike, write the same
// bytes, report the same percentages and return the CRC-32 of what they wrote.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "tests/support/PieceStreams.h"

namespace legacyfuzz {

// Keeps a count and a CRC-32 of what it is given (outputs can be large).
class Sink : public rtl::TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override
    {
        AbCrc32Update(Crc, buffer, count);
        Count += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return static_cast<std::int64_t>(Count); }
    std::uint32_t Crc = 0xFFFFFFFFu;
    std::uint64_t Count = 0;
};

struct Outcome {
    std::string Error;  // the exception's type, empty on success
    std::uint32_t Result = 0;
    std::uint32_t WrittenCrc = 0;
    std::uint64_t Written = 0;
    std::vector<int> Percentages;
};

inline Outcome Decode(const std::uint8_t* data, std::size_t size, std::size_t piece, std::uint8_t method,
                      std::uint8_t flags, std::int32_t unpacked, int abortAt)
{
    korvtest::TPieceSource input(data, size, {piece});
    Sink output;
    Outcome o;
    try {
        TAbUnzipHelper helper(&input, nullptr, &output);
        helper.CompressionMethod = method;
        helper.UnpackedSize = unpacked;
        helper.CompressedSize = static_cast<std::uint32_t>(size);
        helper.DictionarySize = (flags & 2) ? 2 : 1;
        helper.SFTreeCount = (flags & 4) ? 3 : 2;
        helper.OnProgress = [&](std::uint8_t p, bool& abort) {
            o.Percentages.push_back(p);
            abort = abortAt > 0 && p >= abortAt;
        };
        o.Result = helper.Execute();
    } catch (const rtl::Exception& e) {
        o.Error = typeid(e).name();
    }
    o.WrittenCrc = ~output.Crc;
    o.Written = output.Count;
    return o;
}

// Header bytes: [0] method-specific selector, [1..3] uncompressed size (up to 16 MiB),
// [4] percentage at which the progress handler asks to stop (0 or above 100: never).
inline int Run(const std::uint8_t* data, std::size_t size, std::uint8_t method, std::uint8_t flags)
{
    if (size < 5)
        return 0;
    const std::int32_t unpacked = data[1] | (data[2] << 8) | (data[3] << 16);
    const int abortAt = data[4];
    const Outcome whole = Decode(data + 5, size - 5, 0, method, flags, unpacked, abortAt);
    const Outcome bytewise = Decode(data + 5, size - 5, 1, method, flags, unpacked, abortAt);
    if (whole.Error != bytewise.Error || whole.Written != bytewise.Written || whole.WrittenCrc != bytewise.WrittenCrc ||
        whole.Result != bytewise.Result || whole.Percentages != bytewise.Percentages)
        std::abort();
    if (whole.Error.empty() && whole.Result != whole.WrittenCrc)
        std::abort();
    for (std::size_t i = 1; i < whole.Percentages.size(); ++i)
        if (whole.Percentages[i] <= whole.Percentages[i - 1])
            std::abort();
    return 0;
}

}  // namespace legacyfuzz
