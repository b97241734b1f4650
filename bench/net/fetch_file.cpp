// Downloads one URL to a file with the installer's fetcher, as the installer does (no
// displays attached): the program the fetch benchmark measures against the curl tool.
#include <cstdio>
#include <exception>

#include "net/HttpUnit2.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    try {
        tHttpData fetcher;
        if (fetcher.FetchToFile(argv[1], argv[2]))
            return 0;
        std::fprintf(stderr, "fetch failed: status %d, %s\n", fetcher.StatusCode, fetcher.ErrorText().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
