// POSIX implementation of the cache file operations.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache_storage.h"

namespace {

constexpr mode_t DIRECTORY_MODE = 0755;

void SetError(std::string* error, const char* what, int code) {
  if (error != nullptr) *error = std::string(what) + ": " + strerror(code);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads until end of file or until `limit` + 1 bytes are in (one more tells "too long").
bool ReadUpTo(int fd, size_t limit, std::string* content) {
  content->clear();
  char chunk[16384];
  while (content->size() <= limit) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    content->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Whoever can write to the cache directory could plant a FIFO or a device at a file's name,
// which would block open() or read() (and with them the module's start) for ever, or a link
// to a file elsewhere. Only a regular file is read: the name is opened without following a
// link and without waiting, and what it turns out to be is checked before the first read.
ReadOutcome OpenRegularFile(const std::string& path, int* fd, std::string* error) {
  *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (*fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    if (errno == ELOOP) {
      if (error != nullptr) *error = "a symbolic link, not followed";
    } else {
      SetError(error, "cannot open", errno);
    }
    return ReadOutcome::Failed;
  }
  struct stat info;
  int flags = fcntl(*fd, F_GETFL);
  const char* problem = nullptr;
  if (fstat(*fd, &info) != 0)
    problem = "cannot examine";
  else if (!S_ISREG(info.st_mode))
    problem = "not a regular file";
  else if (flags < 0 || fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    problem = "cannot set blocking reads";
  if (problem == nullptr) return ReadOutcome::Read;
  if (error != nullptr) *error = problem;
  close(*fd);
  *fd = -1;
  return ReadOutcome::Failed;
}

// A rename lives in the directory: until the directory itself is on the disk, a crash can
// bring back the old file, or none. File systems that cannot sync a directory say EINVAL;
// their renames are as durable as they get.
bool SyncDirectory(const std::string& directory, int* syncError) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *syncError = errno;
    return false;
  }
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  *syncError = errno;
  close(fd);
  return ok;
}

}  // namespace

bool CreateDirectories(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error != nullptr) *error = "empty path";
    return false;
  }
  // Each prefix ending before a "/" is a parent; the whole path is the last step.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), DIRECTORY_MODE) != 0 && errno != EEXIST) {
      SetError(error, "cannot create directory", errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  if (IsDirectory(path)) return true;
  if (error != nullptr) *error = "exists and is not a directory";
  return false;
}

ReadOutcome ReadFileContent(const std::string& path, size_t limit, bool wholeFile, std::string* content,
                            std::string* error) {
  int fd = -1;
  ReadOutcome opened = OpenRegularFile(path, &fd, error);
  if (opened != ReadOutcome::Read) return opened;
  bool ok = ReadUpTo(fd, limit, content);
  int readError = errno;
  close(fd);
  if (!ok) {
    SetError(error, "cannot read", readError);
    return ReadOutcome::Failed;
  }
  if (content->size() > limit) {
    if (wholeFile) {
      if (error != nullptr) *error = "larger than any response kept";
      return ReadOutcome::Failed;
    }
    content->resize(limit);
  }
  return ReadOutcome::Read;
}

bool WriteFileAtomically(const std::string& directory, const std::string& name, const std::string& content,
                         std::string* error) {
  std::string target = directory + "/" + name;
  std::string temporary = target + TEMPORARY_FILE_INFIX + "XXXXXX";
  int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "cannot create temporary file", errno);
    return false;
  }
  bool ok = WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
  int writeError = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    writeError = errno;
  }
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    writeError = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    SetError(error, "cannot write", writeError);
    return false;
  }
  int syncError = 0;
  if (!SyncDirectory(directory, &syncError)) {
    SetError(error, "cannot sync the directory", syncError);
    return false;
  }
  return true;
}

std::vector<std::string> ListDirectoryFiles(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }
