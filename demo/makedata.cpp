// Writes a demo data file: SIZE bytes made from SEED, the same bytes for the same
// arguments on every machine. Kind "text" gives lines of words (compresses about 3:1),
// "binary" gives bytes that do not compress (stored entries).
//   makedata FILE SIZE SEED text|binary
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t Next(std::uint64_t& state)
{
    // xorshift64*: fast and fixed, nothing more is needed here.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: makedata FILE SIZE SEED text|binary\n");
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
    std::uint64_t state = std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15ULL + 1;
    const bool text = std::strcmp(argv[4], "text") == 0;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    static const char* const words[] = {
        "korvane", "quenmoor", "archive", "install", "update", "folder", "window", "data",
        "library", "module", "entry", "stream", "table", "index", "record", "value",
        "north", "river", "stone", "lantern", "harbour", "meadow", "signal", "copper",
        "amber", "willow", "falcon", "thistle", "marble", "cinder", "orchard", "beacon"};
    std::vector<char> buffer;
    buffer.reserve(1 << 16);
    std::uint64_t written = 0;
    while (written < size) {
        buffer.clear();
        while (buffer.size() < (1 << 15)) {
            const std::uint64_t r = Next(state);
            if (text) {
                const char* word = words[r % 32];
                buffer.insert(buffer.end(), word, word + std::strlen(word));
                const std::string number = std::to_string((r >> 8) % 10000);
                buffer.insert(buffer.end(), number.begin(), number.end());
                buffer.push_back((r >> 32) % 9 == 0 ? '\n' : ' ');
            } else {
                for (int i = 0; i < 8; ++i)
                    buffer.push_back(static_cast<char>(r >> (8 * i)));
            }
        }
        const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), size - written);
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            std::perror(argv[1]);
            std::fclose(out);
            return 1;
        }
        written += n;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
