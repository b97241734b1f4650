// abunzip as people and scripts use it: help, listing, testing, extraction with its options,
// the questions it asks on the terminal, messages and exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "rtl/Files.h"

using namespace ziptest;
using korvtest::ShellQuote;

namespace {

// Runs abunzip without a terminal to ask on (as from a script); stdout and stderr together.
int Abunzip(const std::string& arguments, std::string* output = nullptr)
{
    // setsid -w starts abunzip in a new session with no controlling terminal and waits for its
    // exit status; standard input is /dev/null, so it has nothing to answer a question from.
    return RunCaptured("setsid -w " + AbunzipPath() + " " + arguments + " < /dev/null", output);
}

// Status stays -1 when the terminal could not be set up or the child did not exit normally.
struct TTerminalRun {
    std::string Output;
    int Status = -1;
};

// Runs abunzip on a pseudo-terminal of its own and answers each prompt, in turn, once it
// has appeared.
TTerminalRun RunOnTerminal(const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& dialogue)
{
    TTerminalRun run;
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal; O_CLOEXEC
    // keeps the master out of the child once it execs.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    // Copied before the fork, since ptsname returns a static buffer.
    const std::string slaveName = ::ptsname(master);
    std::vector<std::string> argv = {AbunzipPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = ::fork();
    // setsid leaves the child without a controlling terminal, so the first terminal it opens
    // afterwards becomes one; the order of setsid and open matters.
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // Closed only when it is not itself one of the three standard descriptors.
        if (slave > 2)
            ::close(slave);
        std::vector<char*> args;
        // The argument strings are built before the fork; data() gives the non-const char pointers
        // that execv takes.
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::size_t next = 0;
    std::size_t answeredAt = 0;
    // Reads until the child closes the terminal or 20 seconds pass without output; each prompt is
    // looked for only in output that came after the previous answer, so with "[r]ename: " then
    // "new name: " the second is never matched against text printed before the first answer.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // the program ended and closed the terminal
        run.Output.append(buffer, static_cast<std::size_t>(n));
        // At most one answer is given per read, and only in the order of the dialogue.
        if (next < dialogue.size() && run.Output.find(dialogue[next].first, answeredAt) != std::string::npos) {
            const std::string answer = dialogue[next].second + "\n";
            if (::write(master, answer.data(), answer.size()) < 0)
                break;
            answeredAt = run.Output.size();
            ++next;
        }
    }
    // A program still waiting for an answer that never came is stopped, not waited for.
    int status = 0;
    // waited counts milliseconds: checks every 50 ms, and after 20 s the child is killed and then
    // reaped.
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
        if (waited >= 20000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(50000);
    }
    ::close(master);
    // A killed child gives -1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class AbunzipTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!korvtest::HaveTool("setsid"))
            GTEST_SKIP() << "setsid is needed";
        TEntry bad = File("dir/bad.txt", "bad");
        // A wrong checksum, so this entry fails its CRC check.
        bad.Crc = 5;
        TEntry secret = File("secret.txt", "the secret");
        secret.Password = "open sesame";
        WriteFile(Dir / "good.zip", BuildZip({Folder("dir/"), File("dir/a.txt", "alpha"), File("b.log", "beta")}));
        WriteFile(Dir / "bad.zip", BuildZip({File("dir/a.txt", "alpha"), bad}));
        WriteFile(Dir / "secret.zip", BuildZip({secret}));
        // text.zip has the right suffix but is no archive; archive.txt is an archive without the
        // .zip suffix; each gives its own exit-2 message.
        WriteFile(Dir / "text.zip", "not an archive\n");
        WriteFile(Dir / "archive.txt", BuildZip({File("a.txt", "a")}));
    }

    korvtest::TempDir Dir;
};

}  // namespace

TEST_F(AbunzipTool, HelpAndUsage)
{
    std::string output;
    EXPECT_EQ(Abunzip("--help", &output), 0);
    for (const char* part : {"Usage: abunzip", "-l ", "-t ", "-d DIR", "-j ", "-o ", "-q ", "-P PASSWORD", "MASK",
                             "Exit status"})
        EXPECT_TRUE(Contains(output, part)) << part;
    // No arguments, or an unknown option, gives status 2; for the unknown option the message names
    // it.
    EXPECT_EQ(Abunzip("", &output), 2);
    EXPECT_TRUE(Contains(output, "Usage: abunzip"));
    EXPECT_EQ(Abunzip("-x " + ShellQuote(Dir / "good.zip"), &output), 2);
    EXPECT_TRUE(Contains(output, "-x")) << output;
}

TEST_F(AbunzipTool, ListsNameSizesMethodCrcAndDate)
{
    std::string output;
    // Whole listing lines are compared, so the column widths and the date format are checked too.
    EXPECT_EQ(Abunzip("-l " + ShellQuote(korvtest::Fixture("go_test.zip")), &output), 0);
    for (const char* part : {"       26          25  Deflated            c3edd7c0  2010-09-05 12:12  test.txt",
                             "      785         785  Stored              54d531fe  2010-09-05 15:52  gophercolor16x16.png",
                             "2 entries"})
        EXPECT_TRUE(Contains(output, part)) << part << "\n" << output;
}

TEST_F(AbunzipTool, TestsEveryEntry)
{
    std::string output;
    EXPECT_EQ(Abunzip("-t " + ShellQuote(Dir / "good.zip"), &output), 0);
    EXPECT_TRUE(Contains(output, "No errors detected")) << output;
    EXPECT_EQ(Abunzip("-t " + ShellQuote(Dir / "bad.zip"), &output), 1);
    EXPECT_TRUE(Contains(output, "abunzip: dir/bad.txt: Failed CRC Check")) << output;
    EXPECT_FALSE(rtl::FileExists(Dir / "dir/a.txt"));
}

TEST_F(AbunzipTool, ExitStatusAndMessages)
{
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"-d " + ShellQuote(Dir / "out1") + " " + ShellQuote(Dir / "good.zip"), 0, " extracting: dir/a.txt"},
        {"-d " + ShellQuote(Dir / "out2") + " " + ShellQuote(Dir / "bad.zip"), 1, "dir/bad.txt: Failed CRC Check"},
        {"-d " + ShellQuote(Dir / "out3") + " -P wrong " + ShellQuote(Dir / "secret.zip"), 1,
         "secret.txt: Cannot extract file - invalid password"},
        {"-d " + ShellQuote(Dir / "out4") + " " + ShellQuote(Dir / "text.zip"), 2, "cannot open"},
        {"-d " + ShellQuote(Dir / "out5") + " " + ShellQuote(Dir / "missing.zip"), 2, "File not found"},
        {"-d " + ShellQuote(Dir / "out6") + " " + ShellQuote(Dir / "archive.txt"), 2, "not ending in .zip"},
    };
    // Each case extracts into its own folder, so no case finds files an earlier one left.
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Abunzip(c.arguments, &output), c.status) << c.arguments << "\n" << output;
        EXPECT_TRUE(Contains(output, c.message)) << c.arguments << "\n" << output;
    }
    EXPECT_EQ(ReadFile(Dir / "out1/dir/a.txt"), "alpha");
    // The good entry in bad.zip is still extracted although its neighbour failed.
    EXPECT_EQ(ReadFile(Dir / "out2/dir/a.txt"), "alpha");
}

TEST_F(AbunzipTool, FoldersPathsAndMasks)
{
    std::string output;
    // The missing nested target folder is made, and -q leaves the output empty.
    EXPECT_EQ(Abunzip("-q -d " + ShellQuote(Dir / "new/deeper") + " " + ShellQuote(Dir / "good.zip"), &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadFile(Dir / "new/deeper/dir/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(Dir / "new/deeper/b.log"), "beta");

    // -j drops the folders of entries, so the folder entry prints no "creating" line and both
    // files land side by side.
    EXPECT_EQ(Abunzip("-j -d " + ShellQuote(Dir / "flat") + " " + ShellQuote(Dir / "good.zip"), &output), 0);
    EXPECT_FALSE(Contains(output, "creating")) << output;
    std::vector<std::string> names;
    for (const auto& [name, node] : Snapshot(Dir / "flat"))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.log"}));

    // The mask is single-quoted so the shell does not expand it; '*.LOG' selects b.log whatever
    // its case and leaves dir/a.txt out.
    EXPECT_EQ(Abunzip("-d " + ShellQuote(Dir / "masked") + " " + ShellQuote(Dir / "good.zip") + " '*.LOG'", &output), 0);
    EXPECT_TRUE(rtl::FileExists(Dir / "masked/b.log"));
    EXPECT_FALSE(rtl::FileExists(Dir / "masked/dir/a.txt"));
}

TEST_F(AbunzipTool, ExistingFilesAreReplacedOnlyWhenAllowed)
{
    rtl::CreateDir(Dir / "out");
    WriteFile(Dir / "out/b.log", "mine");
    std::string output;
    // No terminal to ask on: the file stays, and the run says so.
    EXPECT_EQ(Abunzip("-d " + ShellQuote(Dir / "out") + " " + ShellQuote(Dir / "good.zip"), &output), 1);
    EXPECT_TRUE(Contains(output, "b.log: exists and was not replaced")) << output;
    EXPECT_EQ(ReadFile(Dir / "out/b.log"), "mine");
    EXPECT_EQ(Abunzip("-o -d " + ShellQuote(Dir / "out") + " " + ShellQuote(Dir / "good.zip"), &output), 0);
    EXPECT_EQ(ReadFile(Dir / "out/b.log"), "beta");
}

TEST_F(AbunzipTool, AsksOnTheTerminal)
{
    struct Case {
        const char* answer;
        const char* renameTo;
        const char* expected;  // what b.log holds afterwards
    } cases[] = {{"y", "", "beta"}, {"n", "", "mine"}, {"r", "renamed.log", "mine"}};
    for (const Case& c : cases) {
        // A fresh folder each time, so each case starts from the same existing b.log.
        korvtest::TempDir out;
        WriteFile(out / "b.log", "mine");
        std::vector<std::pair<std::string, std::string>> dialogue = {{"[r]ename: ", c.answer}};
        if (*c.renameTo)
            dialogue.emplace_back("new name: ", c.renameTo);
        const TTerminalRun run = RunOnTerminal({"-d", out.Path(), Dir / "good.zip"}, dialogue);
        EXPECT_EQ(run.Status, 0) << run.Output;
        // The question shows the full path of the existing file.
        EXPECT_TRUE(Contains(run.Output, "replace " + (out / "b.log") + "?")) << run.Output;
        EXPECT_EQ(ReadFile(out / "b.log"), c.expected) << c.answer;
        if (*c.renameTo) {
            EXPECT_EQ(ReadFile(out / c.renameTo), "beta");
        }
    }

    // The password is asked for without echo, and the answer is used.
    korvtest::TempDir out;
    const TTerminalRun run = RunOnTerminal({"-d", out.Path(), Dir / "secret.zip"}, {{"password: ", "open sesame"}});
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_TRUE(Contains(run.Output, "secret.txt password: ")) << run.Output;
    // The answer typed is not echoed, so it never appears in what the terminal shows.
    EXPECT_FALSE(Contains(run.Output, "open sesame")) << run.Output;
    EXPECT_EQ(ReadFile(out / "secret.txt"), "the secret");
}
