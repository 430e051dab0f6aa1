// Path text, file-status queries, folder helpers and the translation of file errors
// into the stream exceptions. Both '\\' and '/' separate names; the helpers that build
// paths insert the host's separator.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
inline constexpr const char* kPathSeparators = "\\/";
// Joined paths stay below this length.
inline constexpr size_t kPathMax = 255;

bool pathIsSeparator(char c);
// The path with every separator turned into the host's one, for the host's file calls.
std::string pathToHost(const std::string& path);

bool pathHasRoot(const std::string& path);
std::string pathJoin(const std::string& folder, const std::string& file);
std::string pathSwapExt(const std::string& path, const std::string& ext);
size_t pathLastSeparator(const std::string& path);
std::string pathFileName(const std::string& path);
std::string pathStem(const std::string& path);
std::string pathFolder(const std::string& path);
std::string pathReplaceFileName(const std::string& path, const std::string& name);
void pathSplit(const std::string& path, std::string& folder, std::string& file);
std::string pathFirstComponent(const std::string& path);

bool statExists(const std::string& path);
bool statIsDir(const std::string& path);
bool statIsFile(const std::string& path);
// The size in bytes (64-bit on every host: disc images and stray files pass 4 GB), -1 when
// the query fails.
int64_t statFileSize(const std::string& path);
int pathMakeDir(const std::string& path);
// Renames from to to, replacing a file already at to; false on failure.
bool pathReplaceFile(const std::string& from, const std::string& to);
std::string pathCurrentDir();
bool pathSetCurrentDir(const std::string& path);
// Appends text to a double-terminated list of strings (the filters of the file dialogs),
// keeping it double-terminated; the caller provides the room.
void fileFilterAppend(char* filter, const char* text);

// Raise the stream exception for a run-time library error number; nothing for 0.
void errnoToException(const std::string& streamName, int err);
// Raise the stream exception for the thread's last host file error when result is -1.
void winErrorToException(const std::string& streamName, intptr_t result);
// The same for a given Win32 error code.
void winErrorCodeToException(const std::string& streamName, uint32_t code);
// Turn stream failures into one warning line "caption > message"; true when one was raised.
bool errnoReport(const std::string& streamName, const char* caption, int err);
bool winErrorReport(const std::string& streamName, const char* caption, intptr_t result);

// Switches NTFS compression of a file or folder on or off; failures are reported as
// warnings. True when the state was set (always on hosts without NTFS compression).
bool ntfsSetCompression(const std::string& path, bool enable);

// Host side (paths_posix.cpp / paths_win32.cpp).
// The thread's last host file error as a Win32 error code.
uint32_t hostLastFileError();
