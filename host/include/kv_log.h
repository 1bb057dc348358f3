// Logging of the base library. Formats follow the wide convention of kv_strings.h
// ("%s" wide, "%hs" narrow, "%I64d" 64-bit). Debug messages are written when their level is
// at or below the debug level of their tag (the global level unless the tag has its own).
// Severity messages (error, warning, information) are always written. Thread-safe.
//
// Lines written to stderr or the log file (UTF-8, local time):
//   "2026.03.14 09:26:53.589 *W* [prometheus] Invalid listen address: x"
// with the severity letter E (error), W (warning), I (information) or D (debug).
// Sinks get the bare text, without time, letter or tag.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

enum KvLogSeverity : int {
  KVLOG_ERROR = 1,
  KVLOG_WARNING = 2,
  KVLOG_INFO = 4,
  KVLOG_DEBUG = 128,
};

void kvlog_debug_tag(const wchar_t* tag, int level, const wchar_t* format, ...);
void kvlog_debug_tag2(const wchar_t* tag, int level, const wchar_t* format, va_list args);
void kvlog_write_tag(int severity, const wchar_t* tag, const wchar_t* format, ...);
void kvlog_write_tag2(int severity, const wchar_t* tag, const wchar_t* format, va_list args);
int kvlog_get_debug_level_tag(const wchar_t* tag);  // the tag's own level, or the global one

// Host-side control.
void kvlog_set_debug_level(int level);  // global, 0 to 9
int kvlog_get_debug_level();
void kvlog_set_debug_level_tag(const wchar_t* tag, int level);  // level < 0 removes the tag's own
void kvlog_reset_tag_levels();

// Where messages go: stderr (default), a file, and/or a sink (tests assert on texts).
// The sink receives severity (KVLOG_DEBUG for debug messages), the debug level (0 for
// severity messages), the tag and the formatted text.
// Sinks run one at a time under the log's lock, on the logging thread: they must be quick and
// must not log themselves. After kvlog_remove_sink returns the sink is no longer called.
using KvLogSink = std::function<void(int severity, int level, const wchar_t* tag, const wchar_t* text)>;
int kvlog_add_sink(KvLogSink sink);  // returns an id for kvlog_remove_sink
void kvlog_remove_sink(int id);
bool kvlog_open_file(const char* path);  // messages go to the file instead of stderr
void kvlog_close_file();
void kvlog_set_stderr(bool enabled);
