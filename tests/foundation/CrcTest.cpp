// CRC-32: the published vectors, and every kernel against zlib for many lengths,
// alignments and ways of cutting the data into blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbCrc32.h"
#include "archive/AbUtils.h"

namespace {

std::uint32_t ZlibCrc(const std::uint8_t* p, std::size_t n)
{
    return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

std::uint32_t Finished(std::uint32_t running)
{
    return ~running;
}

TEST(Crc32, PublishedVectors)
{
    std::uint32_t crc = 0xFFFFFFFF;
    AbCrc32Update(crc, "", 0);
    EXPECT_EQ(Finished(crc), 0u);

    crc = 0xFFFFFFFF;
    AbCrc32Update(crc, "123456789", 9);
    EXPECT_EQ(Finished(crc), 0xCBF43926u);

    // The same, one step at a time through the key schedule's routine.
    crc = 0xFFFFFFFF;
    for (char c : std::string("123456789"))
        crc = AbCrc32Step(static_cast<std::uint8_t>(c), crc);
    EXPECT_EQ(Finished(crc), 0xCBF43926u);
}

TEST(Crc32, BlocksOfAnySizeMatchZlib)
{
    // Longer than 65535: the original's 16-bit count is no limit here.
    const auto data = korvtest::MakeTestData(3 * 65536 + 77, 11);
    for (std::size_t n : {1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 4095u, 32768u, 65535u,
                          65536u, 65537u, 3u * 65536u + 77u}) {
        std::uint32_t crc = 0xFFFFFFFF;
        AbCrc32Update(crc, data.data(), n);
        EXPECT_EQ(Finished(crc), ZlibCrc(data.data(), n)) << "length " << n;
    }
}

TEST(Crc32, AwkwardChunksGiveTheWholeBuffersValue)
{
    const auto data = korvtest::MakeTestData(200000, 5);
    const std::uint32_t expected = ZlibCrc(data.data(), data.size());
    for (std::size_t chunk : {1u, 7u, 63u, 100u, 1024u, 4097u, 32768u}) {
        std::uint32_t crc = 0xFFFFFFFF;
        for (std::size_t at = 0; at < data.size(); at += chunk)
            AbCrc32Update(crc, data.data() + at, std::min(chunk, data.size() - at));
        EXPECT_EQ(Finished(crc), expected) << "chunk " << chunk;
    }
}

// Each kernel on its own, so that the one this CPU would not pick is checked too.
class Crc32Kernel : public ::testing::TestWithParam<TAbCrc32Kernel> {};

TEST_P(Crc32Kernel, EveryLengthAndAlignmentMatchesZlib)
{
    const TAbCrc32Kernel kernel = GetParam();
    if (kernel > AbCrc32BestKernel())
        GTEST_SKIP() << "this CPU lacks the instructions";
    const auto data = korvtest::MakeTestData(1200, 3);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; offset + n <= 1100; ++n) {
            const std::uint8_t* p = data.data() + offset;
            ASSERT_EQ(Finished(AbCrc32With(kernel, 0xFFFFFFFF, p, n)), ZlibCrc(p, n))
                << "offset " << offset << " length " << n;
        }
    }
    // A running value other than the start value carries through.
    const std::uint32_t mid = AbCrc32With(kernel, 0xFFFFFFFF, data.data(), 500);
    EXPECT_EQ(Finished(AbCrc32With(kernel, mid, data.data() + 500, 700)), ZlibCrc(data.data(), 1200));
}

TEST(Crc32, TableKernelsMatchZlib)
{
    const auto data = korvtest::MakeTestData(600, 9);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; offset + n <= data.size(); ++n) {
            const std::uint8_t* p = data.data() + offset;
            ASSERT_EQ(Finished(AbCrc32Bytewise(0xFFFFFFFF, p, n)), ZlibCrc(p, n)) << offset << "/" << n;
            ASSERT_EQ(Finished(AbCrc32Sliced(0xFFFFFFFF, p, n)), ZlibCrc(p, n)) << offset << "/" << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32Kernel,
                         ::testing::Values(TAbCrc32Kernel::Clmul128, TAbCrc32Kernel::Clmul256),
                         [](const auto& param) {
                             return std::string(param.param == TAbCrc32Kernel::Clmul128 ? "Clmul128" : "Clmul256");
                         });

}  // namespace
