// abunzip: lists, tests and extracts ZIP archives through the unzipper component, in the
// manner of Info-ZIP unzip.
#include <cstdio>
#include <exception>
#include <getopt.h>
#include <string>
#include <vector>

#include "Terminal.h"
#include "archive/AbConst.h"
#include "archive/AbUnzper.h"
#include "archive/AbUtils.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

namespace {

// Printed to stdout for --help and to stderr when no archive is named.
const char kUsage[] =
    R"(Usage: abunzip [-o] [-j] [-q] [-P PASSWORD] [-d DIR] ARCHIVE [MASK...]
       abunzip -l ARCHIVE [MASK...]
       abunzip -t [-q] [-P PASSWORD] ARCHIVE [MASK...]

Extracts the entries of a ZIP archive (plain, self-extracting or spanned) that match
the masks, or all of them when no mask is given, below the current folder or DIR.
Stored folders are restored and missing folders made.

  -l           list the entries: size, packed size, method, CRC-32, date and name
  -t           test the entries: decode each one and check its CRC-32; nothing is
               written
  -d DIR       extract below DIR (made when missing) instead of the current folder
  -j           junk paths: every file goes directly into the folder; no subfolders
  -o           replace existing files without asking
  -q           quiet: do not print each entry as it is extracted or tested
  -P PASSWORD  the password of encrypted entries. Without it abunzip asks on the
               terminal, without echo, when an entry needs one (a password given
               here can be seen by other users in the process list)
  --help       show this text

MASK: "*" matches any run of characters, "?" one character; letters match without
regard to case. A mask with a folder part ("docs/*.txt") must match the entry's
folder too; one without matches the file name in any folder. Quote masks so that
the shell leaves them alone. The archive's name must end in .zip or .jar.

An entry whose name would lead outside the folder (an absolute name, a ".." part)
is refused, and so is one whose folder is a symbolic link leading outside it. An
existing file is replaced only once the entry has been decoded and checked: a
failed entry leaves the earlier file whole.

Exit status: 0 when every entry succeeded, 1 when some entries failed, 2 when the
archive could not be opened or read.
)";

// Filled by ParseArguments. HavePassword is kept apart from Password so that an empty "-P ''"
// still counts as given and is passed to the unzipper instead of prompting.
struct Options {
    bool List = false;
    bool Test = false;
    bool Overwrite = false;
    bool JunkPaths = false;
    bool Quiet = false;
    bool HavePassword = false;
    std::string Password;
    std::string Folder;
    std::string Archive;
    std::vector<std::string> Masks;
};

// A message on one line: some texts carry a line break before an inner error's text.
std::string OneLine(std::string text)
{
    // A CR directly before an LF is dropped and every LF becomes a space, so "a\r\nb" becomes "a
    // b"; a lone CR is kept.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\n' ? ' ' : text[i];
    }
    return out;
}

// A relative path gets the current folder and one delimiter in front, so "." turns into the
// current folder followed by "/."; an empty path yields the current folder with its delimiter.
std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return rtl::IncludeTrailingPathDelimiter(rtl::GetCurrentDir()) + path;
}

// The stored name with its separators converted; with -j only the file-name part is kept, which is
// also the name shown in the progress lines and prompts.
std::string ShownName(const TAbArchiveItem* item, bool junkPaths)
{
    std::string name = item->StoredName();
    AbToPathSeparators(name);
    return junkPaths ? AbFileNamePart(name) : name;
}

// Fallback text for the failure handler when the unzipper supplies no message of its own.
std::string Describe(TAbErrorClass errorClass, std::int32_t errorCode)
{
    switch (errorClass) {
    case ecAbException: return AbMessageText(errorCode);
    case ecInOutError: return rtl::SysErrorMessage(errorCode);
    case ecFilerError: return "read or write error";
    case ecFileCreateError: return "cannot create the file";
    case ecFileOpenError: return "cannot open the file";
    default: return "unexpected error";
    }
}

// The verb shown for an entry, as Info-ZIP unzip shows it.
const char* VerbFor(const TAbArchiveItem* item)
{
    // Folder entries are "creating" whatever their method. An item that is not a TAbZipItem is
    // treated as stored, and any method not listed falls through to "unreducing".
    if (item->IsDirectory())
        return "creating";
    const auto* zipItem = dynamic_cast<const TAbZipItem*>(item);
    switch (zipItem ? zipItem->CompressionMethod() : std::uint8_t{cmStored}) {
    case cmStored: return "extracting";
    case cmShrunk: return "unshrinking";
    case cmImploded: return "exploding";
    case cmDeflated:
    case cmEnhancedDeflated: return "inflating";
    default: return "unreducing";
    }
}

// Builds the ";"-separated list that MatchesMaskList and ExtractMatching take: {"a*", "b?"} gives
// "a*;b?", and no masks gives "*", which matches every entry.
std::string JoinMasks(const std::vector<std::string>& masks)
{
    if (masks.empty())
        return "*";
    std::string text;
    for (const std::string& mask : masks)
        text += (text.empty() ? "" : ";") + mask;
    return text;
}

bool ParseArguments(int argc, char** argv, Options& options, int& status)
{
    // False means the program should exit with status. True means options holds a valid request.
    static const option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    // Silences getopt's own messages so that the default branch below is the only report.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "ltojqP:d:h", kLong, nullptr)) != -1) {
        switch (c) {
        case 'l': options.List = true; break;
        case 't': options.Test = true; break;
        case 'o': options.Overwrite = true; break;
        case 'j': options.JunkPaths = true; break;
        case 'q': options.Quiet = true; break;
        case 'P':
            options.HavePassword = true;
            options.Password = optarg;
            break;
        case 'd': options.Folder = optarg; break;
        case 'h':
            std::fputs(kUsage, stdout);
            status = 0;
            return false;
        default:
            // A nonzero optopt names an unknown short option or one missing its value; otherwise
            // the offending word is taken from argv[optind - 1].
            std::fprintf(stderr, "abunzip: %s\n",
                         optopt ? (std::string("unknown option or missing value: -") + static_cast<char>(optopt)).c_str()
                                : (std::string("unknown option: ") + argv[optind - 1]).c_str());
            std::fputs("Try 'abunzip --help'.\n", stderr);
            status = 2;
            return false;
        }
    }
    // No archive given: the usage goes to stderr with status 2.
    if (optind >= argc) {
        std::fputs(kUsage, stderr);
        status = 2;
        return false;
    }
    // Only this pair is rejected; flags such as -o or -d given with -l are accepted and have no
    // effect on listing.
    if (options.List && options.Test) {
        std::fputs("abunzip: -l and -t cannot be combined\n", stderr);
        status = 2;
        return false;
    }
    // The first remaining argument is the archive and every later one is a mask.
    options.Archive = argv[optind++];
    while (optind < argc)
        options.Masks.push_back(argv[optind++]);
    return true;
}

// Opens the archive; false (after saying why) when it cannot be.
bool OpenArchive(TAbUnZipper& unzipper, const Options& options)
{
    // The archive is opened through SetFileName with an absolute path. EAbUnhandledType is caught
    // before the general handler so that its message can carry the hint about the name's ending.
    try {
        unzipper.SetFileName(AbsolutePath(options.Archive));
        return true;
    } catch (const EAbUnhandledType& e) {
        std::fprintf(stderr, "abunzip: cannot open %s: %s (not a ZIP archive, or a name not ending in .zip or .jar)\n",
                     options.Archive.c_str(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "abunzip: cannot open %s: %s\n", options.Archive.c_str(), OneLine(e.what()).c_str());
    }
    return false;
}

// Lists only the entries matching the masks, and the totals cover only those. It always returns 0
// once the archive is open.
int ListArchive(TAbUnZipper& unzipper, const Options& options)
{
    const std::string masks = JoinMasks(options.Masks);
    std::printf("Archive:  %s\n", options.Archive.c_str());
    std::printf("    Length      Packed  Method              CRC-32    Date       Time   Name\n");
    std::printf("----------  ----------  ------------------  --------  ---------- -----  ----\n");
    long long totalSize = 0;
    long long totalPacked = 0;
    int files = 0;
    for (int i = 0; i < unzipper.Count(); ++i) {
        const TAbArchiveItem* item = unzipper.ItemAt(i);
        if (!item->MatchesMaskList(masks))
            continue;
        const auto* zipItem = dynamic_cast<const TAbZipItem*>(item);
        const std::uint16_t date = item->DosDate();
        const std::uint16_t time = item->DosTime();
        // DOS date and time fields are split by bit ranges: year from 1980 plus the top seven
        // bits, then month and day; hour in the top five bits and minute in the next six, so time
        // 0x6B40 prints as 13:26. Seconds are not shown.
        std::printf("%10lld  %10lld  %-18s  %08x  %04d-%02d-%02d %02d:%02d  %s%s\n",
                    static_cast<long long>(item->UnpackedSize()), static_cast<long long>(item->PackedSize()),
                    AbZipMethodName(zipItem ? zipItem->CompressionMethod() : 0).c_str(), item->CRC32(),
                    1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                    ShownName(item, false).c_str(), item->Encrypted() ? "  (encrypted)" : "");
        totalSize += item->UnpackedSize();
        totalPacked += item->PackedSize();
        ++files;
    }
    std::printf("----------  ----------                                                  -------\n");
    std::printf("%10lld  %10lld                                                  %d %s\n", totalSize, totalPacked, files,
                files == 1 ? "entry" : "entries");
    return 0;
}

// Holds the unzipper together with the state its callbacks share. Failures is raised both by the
// failure handler and by AskOverwrite. ReplaceAll and ReplaceNone carry an "A" or "N" answer over
// to every later existing file.
struct Run {
    TAbUnZipper Unzipper{nullptr};
    Options Opts;
    int Failures = 0;
    // Set before each entry is handled, so the password prompt and the abort messages can name it.
    std::string Current;  // the entry being handled, for questions and messages
    bool ReplaceAll = false;
    bool ReplaceNone = false;

    // Must run before Test or Extract; list mode never calls it.
    void Setup()
    {
        Unzipper.OnProcessItemFailure = [this](rtl::TObject*, TAbArchiveItem* item, TAbProcessType,
                                               TAbErrorClass errorClass, std::int32_t errorCode) {
            ++Failures;
            std::string why = Unzipper.ItemFailureMessage();
            if (why.empty())
                why = Describe(errorClass, errorCode);
            // Flushes stdout first so that the entry's progress line appears before its error on
            // the terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "abunzip: %s: %s\n", ShownName(item, false).c_str(), OneLine(why).c_str());
        };
        // Without -P and without a terminal no password callback is installed.
        if (Opts.HavePassword)
            Unzipper.SetPassword(Opts.Password);
        else if (abunzip::HaveTerminal())
            Unzipper.OnNeedPassword = [this](rtl::TObject*, std::string& password) {
                std::string answer;
                // At the end of input or on a failed read the answer is cleared, so an empty
                // password is handed back.
                if (!abunzip::AskSecret("[" + Opts.Archive + "] " + Current + " password: ", answer))
                    answer.clear();
                password = answer;
            };
    }

    // -o or an earlier "A" replaces without asking, and an earlier "N" refuses without asking.
    // Otherwise the question repeats until one of y/Y, n, A, N or r/R is given. Lowercase "n"
    // refuses only this file, while "N" refuses all later ones too.
    void AskOverwrite(std::string& name, bool& confirm)
    {
        if (Opts.Overwrite || ReplaceAll) {
            confirm = true;
            return;
        }
        confirm = false;
        if (ReplaceNone)
            return;
        for (;;) {
            std::string answer;
            if (!abunzip::AskLine("replace " + name + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", answer)) {
                // No one to ask: leave the file as it is and say so.
                ++Failures;
                std::fprintf(stderr, "abunzip: %s: exists and was not replaced (use -o to replace files)\n",
                             name.c_str());
                return;
            }
            if (answer == "y" || answer == "Y") {
                confirm = true;
            } else if (answer == "A") {
                confirm = ReplaceAll = true;
            } else if (answer == "N") {
                ReplaceNone = true;
            } else if (answer == "r" || answer == "R") {
                std::string newName;
                // An empty name or a failed read goes back to the replace question.
                if (!abunzip::AskLine("new name: ", newName) || newName.empty())
                    continue;
                // A bare name stays in the entry's folder.
                name = (newName[0] == '/' ? std::string() : rtl::ExtractFilePath(name)) + newName;
                // name is passed by reference, so the unzipper writes to the new name.
                confirm = true;
            } else if (answer != "n") {
                continue;
            }
            return;
        }
    }

    // Returns 2 when the folder cannot be made or the archive opened, 1 when any entry failed or
    // extraction stopped, and 0 otherwise.
    int Extract()
    {
        // Folders are always made as needed; the entries' stored paths are kept only without -j.
        TAbExtractOptions extractOptions{eoCreateDirs};
        if (!Opts.JunkPaths)
            extractOptions.Include(eoRestorePath);
        Unzipper.SetExtractOptions(extractOptions);
        const std::string folder = AbsolutePath(Opts.Folder.empty() ? "." : Opts.Folder);
        try {
            // The folder is made before it becomes the base, so that a -d naming a missing folder
            // works.
            AbMakeFolderPath(folder);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "abunzip: cannot make the folder %s: %s\n", Opts.Folder.c_str(), e.what());
            return 2;
        }
        Unzipper.SetBaseDirectory(folder);
        // The callbacks are installed before the archive is opened, so every entry passes through
        // them.
        Unzipper.OnConfirmProcessItem = [this](rtl::TObject*, TAbArchiveItem* item, TAbProcessType, bool& confirm) {
            // Without paths a folder entry has nothing to make.
            if (Opts.JunkPaths && item->IsDirectory()) {
                confirm = false;
                return;
            }
            Current = ShownName(item, Opts.JunkPaths);
            if (!Opts.Quiet)
                std::printf("%11s: %s\n", VerbFor(item), Current.c_str());
        };
        Unzipper.OnConfirmOverwrite = [this](std::string& name, bool& confirm) { AskOverwrite(name, confirm); };

        if (!OpenArchive(Unzipper, Opts))
            return 2;
        if (!Opts.Quiet)
            std::printf("Archive:  %s\n", Opts.Archive.c_str());
        try {
            // Extracts every entry that matches the joined masks.
            Unzipper.ExtractMatching(JoinMasks(Opts.Masks));
        } catch (const EAbNoArchive&) {
            // A user abort inside an entry closes the archive for the entries after it.
            std::fprintf(stderr, "abunzip: stopped; the entries after %s were not extracted\n", Current.c_str());
            return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "abunzip: %s: %s; the entries after it were not extracted\n", Current.c_str(),
                         OneLine(e.what()).c_str());
            return 1;
        }
        return Failures == 0 ? 0 : 1;
    }

    // Tests only the entries that match the masks and writes nothing. An entry counts as failed
    // when the failure handler raised Failures during its TestItemAt call; this is also the only
    // way an entry's OK line is suppressed.
    int Test()
    {
        if (!OpenArchive(Unzipper, Opts))
            return 2;
        const std::string masks = JoinMasks(Opts.Masks);
        int tested = 0;
        for (int i = 0; i < Unzipper.Count(); ++i) {
            const TAbArchiveItem* item = Unzipper.ItemAt(i);
            if (!item->MatchesMaskList(masks))
                continue;
            Current = ShownName(item, false);
            const int before = Failures;
            Unzipper.TestItemAt(i);
            ++tested;
            if (!Opts.Quiet && Failures == before)
                std::printf("    testing: %-40s OK\n", Current.c_str());
        }
        // With masks that match no entry, tested stays 0 and the no-errors line is still printed.
        if (Failures == 0)
            std::printf("No errors detected in compressed data of %s.\n", Opts.Archive.c_str());
        else
            std::printf("%d of %d tested %s failed in %s.\n", Failures, tested, tested == 1 ? "entry" : "entries",
                        Opts.Archive.c_str());
        return Failures == 0 ? 0 : 1;
    }
};

}  // namespace

// List mode opens the archive directly, without Setup, so listing installs neither the failure
// handler nor the password callback.
int main(int argc, char** argv)
{
    Options options;
    int status = 0;
    if (!ParseArguments(argc, argv, options, status))
        return status;

    // Anything thrown outside the per-mode handlers, including from building the unzipper, ends
    // with status 2.
    try {
        Run run;
        run.Opts = options;
        if (options.List) {
            if (!OpenArchive(run.Unzipper, options))
                return 2;
            return ListArchive(run.Unzipper, options);
        }
        run.Setup();
        return options.Test ? run.Test() : run.Extract();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "abunzip: %s\n", OneLine(e.what()).c_str());
        return 2;
    }
}
