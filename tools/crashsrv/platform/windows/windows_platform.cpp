// The crash server's platform on Windows: named sections and events in the session's Local
// namespace, a process handle for the target, the wide file calls for the rest.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "wide_text.h"
#include "windows_target.h"

namespace crashsrv {

namespace {

uint32_t LastError() { return GetLastError(); }

// CREATE_NEW fails on any existing name, a symbolic link or junction included, so nothing is
// overwritten or reached through a link.
HANDLE CreateNew(const std::string& path, uint32_t* error) {
  // Write access with share mode 0 keeps every other opener out while the handle is held. On
  // failure the caller's error receives the Win32 code and INVALID_HANDLE_VALUE is returned for
  // the caller to test.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) *error = LastError();
  return file;
}

// Owns a named mapping handle and the view that map creates. The destructor unmaps the view, if
// there is one, before closing the mapping, so the pointer map returns is valid only while the
// section object lives.
class WindowsSection : public SharedSection {
public:
  explicit WindowsSection(HANDLE mapping) : m_mapping(mapping) {}
  ~WindowsSection() override {
    if (m_view != nullptr) UnmapViewOfFile(m_view);
    CloseHandle(m_mapping);
  }
  const void* map(size_t size, uint32_t* error) override {
    // The view always starts at offset 0 of the section; a size of 0 maps the whole section.
    m_view = MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, size);
    if (m_view == nullptr) *error = LastError();
    return m_view;
  }

private:
  HANDLE m_mapping;
  void* m_view = nullptr;
};

// Owns a named event handle. handle() exposes the raw handle so that waitForRequest can pass it to
// WaitForMultipleObjects.
class WindowsEvent : public Event {
public:
  explicit WindowsEvent(HANDLE event) : m_event(event) {}
  ~WindowsEvent() override { CloseHandle(m_event); }
  bool set() override { return SetEvent(m_event) != FALSE; }
  HANDLE handle() const { return m_event; }

private:
  HANDLE m_event;
};

class WindowsPlatform : public Platform {
public:
  // The C runtime's argv would be in the ANSI code page; the wide command line keeps every path.
  bool commandLine(int, char**, std::vector<std::string>* items) override {
    int count = 0;
    // The argc and argv parameters are ignored. CommandLineToArgvW allocates one block, which
    // LocalFree releases after each argument is narrowed, so items keeps the program name at index
    // 0.
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return false;
    items->clear();
    for (int i = 0; i < count; ++i) items->push_back(Narrow(args[i]));
    LocalFree(args);
    return true;
  }
  uint32_t currentProcessId() override { return GetCurrentProcessId(); }
  char pathSeparator() const override { return '\\'; }
  // Object names go in the session-local namespace, e.g. "req" becomes "Local\req".
  std::string nativeObjectName(const std::string& name) const override { return "Local\\" + name; }
  std::string upperCase(const std::string& text) const override {
    // CharUpperW converts the buffer in place. An empty string is returned unchanged because
    // &wide[0] would then have nothing to convert.
    std::wstring wide = Widen(text);
    if (wide.empty()) return text;
    CharUpperW(&wide[0]);
    return Narrow(wide);
  }

  std::unique_ptr<TargetProcess> openProcess(uint32_t pid, uint32_t* error) override {
    // PROCESS_ALL_ACCESS covers everything the target does later with the handle: reading, listing
    // modules, dumping and waiting. The new WindowsTarget owns the handle.
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (process == nullptr) {
      *error = LastError();
      return nullptr;
    }
    return std::make_unique<WindowsTarget>(process, pid);
  }

  std::unique_ptr<SharedSection> openSection(const std::string& name, uint32_t* error) override {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, Widen(name).c_str());
    if (mapping == nullptr) {
      *error = LastError();
      return nullptr;
    }
    return std::make_unique<WindowsSection>(mapping);
  }

  std::unique_ptr<Event> openEvent(const std::string& name, EventAccess access, uint32_t* error) override {
    // A waiter needs only SYNCHRONIZE and a signaller needs only EVENT_MODIFY_STATE, so each side
    // opens just the right it uses.
    const DWORD rights = access == EventAccess::Wait ? SYNCHRONIZE : EVENT_MODIFY_STATE;
    HANDLE event = OpenEventW(rights, FALSE, Widen(name).c_str());
    if (event == nullptr) {
      *error = LastError();
      return nullptr;
    }
    return std::make_unique<WindowsEvent>(event);
  }

  WaitResult waitForRequest(Event& request, TargetProcess& target, uint32_t* error) override {
    // The downcasts assume both objects were made by this platform. Index 0 is the request event
    // and index 1 is the process handle, which is signalled when the process ends. If both are
    // signalled, the lower index wins, so the request is reported.
    const HANDLE handles[2] = {static_cast<WindowsEvent&>(request).handle(),
                               static_cast<WindowsTarget&>(target).handle()};
    switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
      case WAIT_OBJECT_0: return WaitResult::Request;
      case WAIT_OBJECT_0 + 1: return WaitResult::TargetExited;
      // Any other return value is reported as Failed, together with the last error.
      default: *error = LastError(); return WaitResult::Failed;
    }
  }

  bool listDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
    // The pattern "dir\*" lists every entry, "." and ".." included. A pattern of MAX_PATH
    // characters or more is refused rather than passed to the call.
    const std::wstring pattern = Widen(dir) + L"\\*";
    if (pattern.size() >= MAX_PATH) return false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    entries->clear();
    do {
      DirEntry e;
      e.name = Narrow(data.cFileName);
      e.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Combines the two 32-bit halves; e.g. high 1 and low 16 give 4294967312 bytes.
      e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      entries->push_back(e);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
  }

  std::unique_ptr<DumpFile> createDumpFile(const std::string& path, uint32_t* error) override {
    // Dumps use the same create-new rule as the other files, so an existing name is never reused.
    // The DumpFile then owns the handle.
    HANDLE file = CreateNew(path, error);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsDumpFile>(file);
  }
  std::FILE* createNewFile(const std::string& path, bool binary, uint32_t* error) override {
    HANDLE file = CreateNew(path, error);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // Once this succeeds the CRT descriptor owns the handle, and closing the descriptor closes the
    // handle. Before that point the handle is closed directly.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), binary ? 0 : _O_TEXT);
    if (fd < 0) {
      *error = ERROR_INVALID_HANDLE;
      CloseHandle(file);
      return nullptr;
    }
    // In text mode "w", each newline is written as CRLF; in binary mode "wb" it is written
    // unchanged.
    std::FILE* f = _fdopen(fd, binary ? "wb" : "w");
    if (f == nullptr) {
      *error = ERROR_INVALID_HANDLE;
      _close(fd);
    }
    return f;
  }
  std::FILE* appendLogFile(const std::string& path) override {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself rather than what it
    // points to; such a handle is closed again without a byte written, as is anything that is
    // not a file on a disk (the log is best effort and must not hold the server up).
    HANDLE file = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe, device or console fails the disk-type check. A reparse point or a directory fails
    // the attribute check. Either way the handle is closed, so only a plain disk file is ever
    // appended to.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      CloseHandle(file);
      return nullptr;
    }
    // _O_APPEND makes each CRT write seek to the end first, so lines from other writers sharing
    // the file are not overwritten.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_TEXT);
    if (fd < 0) {
      CloseHandle(file);
      return nullptr;
    }
    std::FILE* f = _fdopen(fd, "a");
    if (f == nullptr) _close(fd);
    return f;
  }
  bool fileExists(const std::string& path) override {
    // Any attribute result counts as existing, directories included. An error such as access
    // denied reads as absent.
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool removeFile(const std::string& path) override { return DeleteFileW(Widen(path).c_str()) != FALSE; }

  bool osVersion(OsVersion* version) override {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // OSVERSIONINFOEXW extends OSVERSIONINFOW. With the larger size set, the call also fills in
    // the product type and the service pack text.
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
    version->isWindows = true;
    version->major = info.dwMajorVersion;
    version->minor = info.dwMinorVersion;
    version->build = info.dwBuildNumber;
    version->server = info.wProductType != VER_NT_WORKSTATION;
    // WindowsVersionName reads r2 only for version 5.2.
    version->r2 = GetSystemMetrics(SM_SERVERR2) != 0;
    version->servicePack = Narrow(info.szCSDVersion);
    return true;
  }
  uint32_t processorArchitecture() override {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // This is the raw architecture number; ArchitectureText turns it into the report's text.
    return info.wProcessorArchitecture;
  }
};

}  // namespace

std::unique_ptr<Platform> CreatePlatform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace crashsrv
