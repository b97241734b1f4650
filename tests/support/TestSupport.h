// Helpers shared by the tests: temporary folders, whole-file reads and writes, running the
// peer tools (zip, 7zz, unzip) that make and check real archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvtest {

// The folder of the project's test data (tests/data).
std::string DataDir();
// A fixture copied from other projects' test suites: tests/data/fixtures/NAME.
std::string Fixture(const std::string& name);

// A new empty folder below the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const void* data, std::size_t size);
void WriteFileText(const std::string& path, const std::string& text);

// Runs a shell command line; returns its exit status (-1 when it could not run).
int Run(const std::string& commandLine);
// Runs it and returns what it printed on standard output.
std::string RunOutput(const std::string& commandLine, int* status = nullptr);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);
// True when the program is on the PATH.
bool HaveTool(const std::string& program);

// Pseudo-random bytes that compress somewhat, for round trips.
std::vector<std::uint8_t> MakeTestData(std::size_t size, std::uint32_t seed);

}  // namespace korvtest
