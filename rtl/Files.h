// File, folder and text helpers of the run-time layer. Paths use "/" as the separator.
#pragma once

#include <string>

namespace rtl {

inline constexpr char PathDelim = '/';

// True for an existing entry that is not a folder (a symbolic link counts by its target).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// True when something, even a dangling symbolic link, has this name.
bool PathExists(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
bool CreateDir(const std::string& path);
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& path);
// The full path of the running program.
std::string ProgramFileName();

// Everything up to and including the last "/" ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// The folder part without its trailing "/", except that the root stays "/".
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileName(const std::string& path);
// From the last "." after the last "/", the "." included; "" when there is none.
std::string ExtractFileExt(const std::string& path);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// Case changes of the ASCII letters only; other bytes stay as they are.
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
bool SameText(const std::string& a, const std::string& b);
std::string Trim(const std::string& text);

}  // namespace rtl
