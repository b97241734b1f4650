/*
 * Implements the shared test helpers: paths into the test data, a temporary folder made with
 * mkdtemp and removed with its contents on destruction, whole-file reads and writes that throw
 * when the file cannot be opened, shell runs through std::system and popen whose wait status is
 * reduced to an exit code or -1, single-quote quoting for the shell, and repeatable compressible
 * test data from a seeded mt19937.
 */
#include "TestSupport.h"
#include "RemoveTree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace korvtest {

std::string DataDir()
{
    // KORV_TEST_DATA has to be defined as a string literal when this file is compiled.
    return KORV_TEST_DATA;
}

std::string Fixture(const std::string& name)
{
    return DataDir() + "/fixtures/" + name;
}

TempDir::TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's in place, which is why it gets
    // the string's writable buffer.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvtest-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TempDir::~TempDir()
{
    // RemoveTree reports no errors, so the destructor never throws.
    RemoveTree(FPath);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadFileText(const std::string& path)
{
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const void* data, std::size_t size)
{
    // Truncating makes a shorter write leave no tail of the old contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void WriteFileText(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, text.data(), text.size());
}

int Run(const std::string& commandLine)
{
    const int status = std::system(commandLine.c_str());
    // -1 from std::system means no shell could be started.
    if (status == -1)
        return -1;
    // A command ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunOutput(const std::string& commandLine, int* status)
{
    std::string out;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[4096];
    // Reads until end of file; only standard output comes through the pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int st = ::pclose(pipe);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A quote ends the quoted text, adds an escaped quote and starts again: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool HaveTool(const std::string& program)
{
    // command -v exits with 0 only when it finds the program.
    return Run("command -v " + ShellQuote(program) + " >/dev/null 2>&1") == 0;
}

std::vector<std::uint8_t> MakeTestData(std::size_t size, std::uint32_t seed)
{
    // The same size and seed always give the same bytes.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> data(size);
    static const char* const kWords[] = {"archive ", "entry ", "inflate ", "window ", "the ",
                                         "korvane ", "folder ", "\n", "0123 ", "data "};
    std::size_t i = 0;
    while (i < size) {
        // One choice in four is a single random byte, the rest are whole words, which keeps the
        // data compressible; a word may be cut short so the size is exact.
        if (rng() % 4 == 0) {
            data[i++] = static_cast<std::uint8_t>(rng());
            continue;
        }
        const char* w = kWords[rng() % 10];
        while (*w && i < size)
            data[i++] = static_cast<std::uint8_t>(*w++);
    }
    return data;
}

}  // namespace korvtest
