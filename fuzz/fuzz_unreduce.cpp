// Arbitrary data as reduced data; the first byte picks the factor (methods 2 to 5).
#include "LegacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    return legacyfuzz::Run(data, size, static_cast<std::uint8_t>(2 + data[0] % 4), 0);
}
