// The file operations behind the weather module's response cache, kept behind one small
// interface so that a Windows implementation can sit beside the POSIX one
// (cache_storage_posix.cpp). Every function returns its failure as a value; `error` (may be
// null) then receives a short reason for the log. Callable from any thread; nothing here
// keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ReadOutcome : int {
  Read = 0,
  Missing = 1,  // no such file: a normal case, not worth a message
  Failed = 2,   // unreadable, or longer than the limit
};

// Creates `path` and any missing parent directories. True when the directory exists afterwards.
bool CreateDirectories(const std::string& path, std::string* error);

// Reads at most `limit` bytes of the file. With `wholeFile`, a file longer than the limit is a
// failure (it cannot be what we wrote); otherwise the first `limit` bytes are returned. Only a
// regular file is read, and never through a symbolic link at `path`: anything else (a link, a
// FIFO, a device) is a failure at once, without waiting for a writer.
ReadOutcome ReadFileContent(const std::string& path, size_t limit, bool wholeFile, std::string* content,
                            std::string* error);

// Replaces `directory`/`name` with the content through a temporary file in the same directory,
// flushed to the disk and renamed over the target, and the directory is synced, so that a
// reader (or a crash at any moment) sees either the old file or the whole new one. The
// temporary file is removed on failure.
bool WriteFileAtomically(const std::string& directory, const std::string& name, const std::string& content,
                         std::string* error);

// Names of the regular files in the directory (no "." or ".."); empty when it cannot be read.
std::vector<std::string> ListDirectoryFiles(const std::string& directory);

bool RemoveFile(const std::string& path);

// Infix of the temporary files that WriteFileAtomically creates ("NAME" + infix + 6 characters).
constexpr const char* TEMPORARY_FILE_INFIX = ".tmp.";
