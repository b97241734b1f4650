// The whole road from arbitrary bytes: the bytes become an archive file, which the unzipper
// component opens, lists, tests entry by entry and extracts into a folder of its own. It
// never crashes, hangs or touches memory it does not own; errors are the engine's error
// kinds; nothing is written beside the extraction folder, and no temporary file is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "archive/AbUnzper.h"
#include "tests/support/RemoveTree.h"

namespace {

namespace fs = std::filesystem;

// A folder for the whole run: the archive and the extraction folder beside each other.
const fs::path& WorkFolder()
{
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp) ? tmp : "/tmp";
        pattern.append("/fuzz-zip-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    // Registered once the path exists, so that it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] { korvtest::RemoveTree(WorkFolder()); }) == 0;
    (void)removedAtExit;
    return folder;
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_zip: %s\n", what);
        std::abort();
    }
}

void ClearFolder(const fs::path& folder)
{
    korvtest::RemoveTree(folder);
    std::error_code ec;
    fs::create_directory(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path archive = WorkFolder() / "input.zip";
    const fs::path out = WorkFolder() / "out";
    ClearFolder(out);
    if (std::FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

    std::set<fs::path> entryPaths;
    {
        TAbUnZipper unzipper(nullptr);
        unzipper.SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
        unzipper.SetPassword("x");
        int asked = 0;
        // One more password to try, then an empty answer that gives up.
        unzipper.OnNeedPassword = [&](rtl::TObject*, std::string& password) {
            if (asked++ == 0)
                password.assign(1, 'y');
            else
                password.clear();
        };
        try {
            unzipper.SetBaseDirectory(out.string());
            unzipper.SetFileName(archive.string());
            std::uint64_t listed = 0;
            for (int i = 0; i < unzipper.Count(); ++i) {
                const TAbArchiveItem* item = unzipper.ItemAt(i);
                entryPaths.insert(out / item->DiskFileName());
                listed += item->StoredName().size() + static_cast<std::uint64_t>(item->UnpackedSize()) + item->CRC32() +
                          item->DosStamp() + item->Attributes() + (item->IsDirectory() ? 1 : 0);
            }
            (void)listed;
            for (int i = 0; i < unzipper.Count(); ++i)
                unzipper.TestItemAt(i);
            unzipper.ExtractMatching("*.*");
        } catch (const std::exception&) {
            // Any of the engine's errors is an acceptable end.
        }
    }

    // Nothing beside the extraction folder, no temporary file inside it (a file whose name
    // begins as theirs does but that an entry names is that entry's).
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(WorkFolder(), ec))
        Check(entry.path() == archive || entry.path() == out, "something was written outside the folder");
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        Check(!it->is_regular_file(ec) || it->path().filename().string().rfind("VMS", 0) != 0 ||
                  entryPaths.count(it->path()),
              "a temporary file was left behind");
    return 0;
}
