// Logging: level filtering per tag, formatting through the wide-format translation, and
// delivery to stderr or a file plus any number of sinks.
#include "kv_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <sys/time.h>
#include <utility>
#include <vector>

#include "kv_strings.h"

namespace {

// Every field except maxLevel is read and written only under lock.
struct LogState {
  std::mutex lock;
  int globalLevel = 0;
  std::map<std::wstring, int> tagLevels;
  // Each sink is paired with the id handed out by kvlog_add_sink; ids count up from 1 and are
  // never reused.
  std::vector<std::pair<int, KvLogSink>> sinks;
  int nextSinkId = 1;
  // When set, the file replaces stderr as the output.
  FILE* file = nullptr;
  bool toStderr = true;
  // Highest level any tag or the global setting allows: lets the common case (a debug
  // message nobody wants) return without taking the lock or formatting anything.
  std::atomic<int> maxLevel{0};
};

LogState& State() {
  static LogState* state = new LogState();  // never destroyed: threads may log during exit
  return *state;
}

// Caller holds the lock.
void UpdateMaxLevel(LogState& s) {
  int level = s.globalLevel;
  for (const auto& entry : s.tagLevels)
    if (entry.second > level) level = entry.second;
  s.maxLevel.store(level, std::memory_order_relaxed);
}

// Caller holds the lock.
int LevelForTag(const LogState& s, const wchar_t* tag) {
  if (tag != nullptr) {
    auto it = s.tagLevels.find(tag);
    if (it != s.tagLevels.end()) return it->second;
  }
  return s.globalLevel;
}

// KVLOG_DEBUG and any unknown severity print as D.
wchar_t SeverityLetter(int severity) {
  switch (severity) {
    case KVLOG_ERROR: return L'E';
    case KVLOG_WARNING: return L'W';
    case KVLOG_INFO: return L'I';
    default: return L'D';
  }
}

// "2026.03.14 09:26:53.589 *W* [tag] text"
std::string FormatLine(int severity, const wchar_t* tag, const std::wstring& text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  // Milliseconds come from tv_usec / 1000 in local time.
  localtime_r(&tv.tv_sec, &local);
  char stamp[64];
  snprintf(stamp, sizeof(stamp), "%04d.%02d.%02d %02d:%02d:%02d.%03d *%c* [", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000),
           static_cast<char>(SeverityLetter(severity)));
  std::string line(stamp);
  // A failed conversion omits the tag or text but still produces the line.
  char* utf8 = UTF8StringFromWideString(tag != nullptr ? tag : L"");
  if (utf8 != nullptr) {
    line.append(utf8);
    free(utf8);
  }
  line.append("] ");
  utf8 = UTF8StringFromWideString(text.c_str());
  if (utf8 != nullptr) {
    line.append(utf8);
    free(utf8);
  }
  line.push_back('\n');
  return line;
}

void Deliver(int severity, int level, const wchar_t* tag, const wchar_t* format, va_list args) {
  // The message is formatted before the lock is taken, and args is consumed only here.
  std::wstring text = kv_vformat(format, args);
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // An open file takes precedence; stderr is used only when no file is open and stderr output is
  // enabled.
  FILE* out = s.file != nullptr ? s.file : (s.toStderr ? stderr : nullptr);
  if (out != nullptr) {
    std::string line = FormatLine(severity, tag, text);
    fputs(line.c_str(), out);
    fflush(out);
  }
  // Sinks get the bare text without timestamp, and an empty tag for null; they run under the lock,
  // so a sink must not call back into these logging functions, as std::mutex is not recursive.
  for (const auto& sink : s.sinks) sink.second(severity, level, tag != nullptr ? tag : L"", text.c_str());
}

}  // namespace

void kvlog_debug_tag2(const wchar_t* tag, int level, const wchar_t* format, va_list args) {
  LogState& s = State();
  // The lock-free check against maxLevel rejects messages that no setting allows; the exact
  // per-tag check below needs the lock.
  if (format == nullptr || level > s.maxLevel.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // The lock is released here because Deliver takes it again.
    if (level > LevelForTag(s, tag)) return;
  }
  Deliver(KVLOG_DEBUG, level, tag, format, args);
}

void kvlog_debug_tag(const wchar_t* tag, int level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  kvlog_debug_tag2(tag, level, format, args);
  va_end(args);
}

// Written messages skip all level filtering and reach sinks with level 0.
void kvlog_write_tag2(int severity, const wchar_t* tag, const wchar_t* format, va_list args) {
  if (format == nullptr) return;
  Deliver(severity, 0, tag, format, args);
}

void kvlog_write_tag(int severity, const wchar_t* tag, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  kvlog_write_tag2(severity, tag, format, args);
  va_end(args);
}

int kvlog_get_debug_level_tag(const wchar_t* tag) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return LevelForTag(s, tag);
}

// Levels are kept within 0..9.
static int ClampLevel(int level) { return level < 0 ? 0 : (level > 9 ? 9 : level); }

void kvlog_set_debug_level(int level) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.globalLevel = ClampLevel(level);
  UpdateMaxLevel(s);
}

int kvlog_get_debug_level() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.globalLevel;
}

void kvlog_set_debug_level_tag(const wchar_t* tag, int level) {
  if (tag == nullptr) return;
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // A negative level removes the tag's entry, so the tag falls back to the global level.
  if (level < 0)
    s.tagLevels.erase(tag);
  else
    s.tagLevels[tag] = ClampLevel(level);
  UpdateMaxLevel(s);
}

void kvlog_reset_tag_levels() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.tagLevels.clear();
  UpdateMaxLevel(s);
}

int kvlog_add_sink(KvLogSink sink) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  int id = s.nextSinkId++;
  // The returned id is the only handle for kvlog_remove_sink.
  s.sinks.emplace_back(id, std::move(sink));
  return id;
}

// An unknown id is ignored.
void kvlog_remove_sink(int id) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  for (auto it = s.sinks.begin(); it != s.sinks.end(); ++it) {
    if (it->first == id) {
      s.sinks.erase(it);
      return;
    }
  }
}

bool kvlog_open_file(const char* path) {
  if (path == nullptr) return false;
  // The file is opened for appending before the lock is taken; on failure any current file stays
  // in use.
  FILE* file = fopen(path, "a");
  if (file == nullptr) return false;
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // A previously opened file is closed and replaced.
  if (s.file != nullptr) fclose(s.file);
  s.file = file;
  return true;
}

void kvlog_close_file() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // After closing, output reverts to stderr if it is enabled.
  if (s.file != nullptr) fclose(s.file);
  s.file = nullptr;
}

void kvlog_set_stderr(bool enabled) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.toStderr = enabled;
}
