// Logging: level filtering per tag, exact texts, file lines and concurrent writers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kv_log.h"
#include "kv_threads.h"
#include "temp_dir.h"

namespace {

// One call received by the recording sink.
struct Entry {
  int severity;
  int level;
  std::wstring tag;
  std::wstring text;
};

// SetUp silences stderr, resets the global and per-tag levels so each test starts from the same
// state, and installs a sink that records entries under a mutex, because the last test writes from
// several threads. TearDown undoes all of this so that later tests are not affected.
class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    kvlog_set_stderr(false);
    kvlog_set_debug_level(0);
    kvlog_reset_tag_levels();
    // The sink id is kept so that TearDown can remove the sink.
    m_sink = kvlog_add_sink([this](int severity, int level, const wchar_t* tag, const wchar_t* text) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_entries.push_back({severity, level, tag, text});
    });
  }
  void TearDown() override {
    kvlog_remove_sink(m_sink);
    kvlog_close_file();
    kvlog_set_debug_level(0);
    kvlog_reset_tag_levels();
    kvlog_set_stderr(true);
  }
  // Returns a copy taken under the lock.
  std::vector<Entry> entries() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
  }
  std::string logFile() { return m_dir.file("agent.log"); }

  int m_sink = 0;
  std::mutex m_lock;
  std::vector<Entry> m_entries;
  // Holds the log file; the fixture, and with it this directory, is created again for each test.
  kvtest::TempDir m_dir{"kvlogtest"};
};

TEST_F(LogTest, DebugMessagesFollowTagLevelsThenTheGlobalLevel) {
  // With global 3, gps 7 and weather 0: gps 7 passes and gps 8 does not. Weather 1 is dropped
  // because the tag level 0 overrides the global 3. Netconf falls back to 3, so level 3 passes and
  // level 4 does not.
  kvlog_set_debug_level(3);
  kvlog_set_debug_level_tag(L"gps", 7);
  kvlog_set_debug_level_tag(L"weather", 0);
  EXPECT_EQ(kvlog_get_debug_level_tag(L"gps"), 7);
  EXPECT_EQ(kvlog_get_debug_level_tag(L"weather"), 0);
  EXPECT_EQ(kvlog_get_debug_level_tag(L"netconf"), 3);

  kvlog_debug_tag(L"gps", 7, L"gps %d", 7);
  kvlog_debug_tag(L"gps", 8, L"gps %d", 8);
  kvlog_debug_tag(L"weather", 1, L"weather %d", 1);
  kvlog_debug_tag(L"netconf", 3, L"netconf %d", 3);
  kvlog_debug_tag(L"netconf", 4, L"netconf %d", 4);

  auto got = entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, L"gps 7");
  EXPECT_EQ(got[0].tag, L"gps");
  EXPECT_EQ(got[0].severity, KVLOG_DEBUG);
  EXPECT_EQ(got[0].level, 7);
  EXPECT_EQ(got[1].text, L"netconf 3");

  // -1 removes the tag's own level, so gps falls back to the global 3.
  kvlog_set_debug_level_tag(L"gps", -1);  // back to the global level
  EXPECT_EQ(kvlog_get_debug_level_tag(L"gps"), 3);
  kvlog_debug_tag(L"gps", 7, L"hidden now");
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(LogTest, SeverityMessagesAreAlwaysWrittenWithWideFormatConventions) {
  // Severity messages pass although the debug level is 0, and they arrive with level 0.
  kvlog_write_tag(KVLOG_ERROR, L"prometheus", L"Invalid listen address: %s", L"x.y");
  kvlog_write_tag(KVLOG_WARNING, L"netconf", L"Using libssh version %hs", "0.10.6");
  kvlog_write_tag(KVLOG_INFO, L"gps", L"%I64d samples, %I64u bytes", static_cast<int64_t>(-5),
                  static_cast<uint64_t>(18446744073709551615ull));
  auto got = entries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].severity, KVLOG_ERROR);
  EXPECT_EQ(got[0].level, 0);
  EXPECT_EQ(got[0].text, L"Invalid listen address: x.y");
  EXPECT_EQ(got[1].severity, KVLOG_WARNING);
  EXPECT_EQ(got[1].text, L"Using libssh version 0.10.6");
  EXPECT_EQ(got[2].severity, KVLOG_INFO);
  EXPECT_EQ(got[2].text, L"-5 samples, 18446744073709551615 bytes");
}

TEST_F(LogTest, RemovedSinkGetsNothingMore) {
  std::vector<std::wstring> second;
  // The second sink captures by reference. After removal it stops receiving, while the fixture's
  // sink still gets both messages.
  int id = kvlog_add_sink([&](int, int, const wchar_t*, const wchar_t* text) { second.push_back(text); });
  kvlog_write_tag(KVLOG_INFO, L"t", L"one");
  kvlog_remove_sink(id);
  kvlog_write_tag(KVLOG_INFO, L"t", L"two");
  EXPECT_EQ(second, std::vector<std::wstring>{L"one"});
  EXPECT_EQ(entries().size(), 2u);
}

// "YYYY.MM.DD HH:MM:SS.mmm " followed by `rest`.
bool LineIs(const std::string& line, const std::string& rest) {
  // 'd' matches any digit and every other character must match exactly; the prefix is 24
  // characters long.
  const char* shape = "dddd.dd.dd dd:dd:dd.ddd ";
  size_t n = strlen(shape);
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    // isdigit is given an unsigned char, because a negative char value would be undefined for it.
    bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    if (!ok) return false;
  }
  return line.compare(n, std::string::npos, rest) == 0;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // getline strips the newline, so each element is the bare line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(LogTest, FileLinesCarryTimeSeverityLetterTagAndUtf8Text) {
  std::string path = logFile();
  ASSERT_TRUE(kvlog_open_file(path.c_str()));
  // Level 9 lets the debug message at 9 reach the file.
  kvlog_set_debug_level(9);
  kvlog_write_tag(KVLOG_ERROR, L"prometheus", L"Invalid listen address: %s", L"x");
  kvlog_write_tag(KVLOG_WARNING, L"weather", L"Gr\u00FC\u00DFe aus %hs", "K\xC3\xB6ln");
  kvlog_write_tag(KVLOG_INFO, L"gps", L"GPS receiver serial port initialized");
  kvlog_debug_tag(L"netconf", 9, L"level %d", 9);
  kvlog_close_file();

  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(LineIs(lines[0], "*E* [prometheus] Invalid listen address: x")) << lines[0];
  EXPECT_TRUE(LineIs(lines[1],
                     "*W* [weather] Gr\xC3\xBC\xC3\x9F"
                     "e aus K\xC3\xB6ln"))
      << lines[1];
  EXPECT_TRUE(LineIs(lines[2], "*I* [gps] GPS receiver serial port initialized")) << lines[2];
  EXPECT_TRUE(LineIs(lines[3], "*D* [netconf] level 9")) << lines[3];
  // Opening in a directory that does not exist fails and returns false.
  EXPECT_FALSE(kvlog_open_file("/nonexistent-dir/agent.log"));
}

TEST_F(LogTest, ConcurrentWritersLoseAndInterleaveNothing) {
  std::string path = logFile();
  ASSERT_TRUE(kvlog_open_file(path.c_str()));
  // Only the "worker" tag is raised to 5; the global level stays at 0.
  kvlog_set_debug_level_tag(L"worker", 5);
  const int threads = 4, messages = 200;
  std::vector<KvThread*> workers;
  for (int t = 0; t < threads; t++)
    workers.push_back(ThreadCreateEx([t] {
      for (int i = 0; i < messages; i++) {
        kvlog_debug_tag(L"worker", 5, L"thread %d message %d of %hs", t, i, "many");
        // Another tag's level changes while workers log, and it must not affect the worker
        // messages.
        if (i % 50 == 0) kvlog_set_debug_level_tag(L"other", i % 10);  // level changes while others log
      }
    }));
  for (KvThread* w : workers) ThreadJoin(w);
  kvlog_close_file();

  // Both the sink and the file must receive all 800 messages.
  EXPECT_EQ(entries().size(), static_cast<size_t>(threads * messages));
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * messages));
  // Every message exactly once, each on a line of its own.
  std::vector<int> seen(threads * messages, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    char tail[8] = "";
    // Skips the 24-character time prefix. %7s reads "many" into the 8-byte tail, and 3 means that
    // all three fields matched.
    ASSERT_EQ(sscanf(line.c_str() + 24, "*D* [worker] thread %d message %d of %7s", &t, &i, tail), 3) << line;
    ASSERT_TRUE(t >= 0 && t < threads && i >= 0 && i < messages) << line;
    // LineIs also checks the timestamp, and that nothing follows "many".
    ASSERT_TRUE(LineIs(line, "*D* [worker] thread " + std::to_string(t) + " message " + std::to_string(i) + " of many"))
        << line;
    // t * messages + i is unique per message, so a count other than 1 reveals a loss or a
    // duplicate.
    seen[t * messages + i]++;
  }
  for (int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
