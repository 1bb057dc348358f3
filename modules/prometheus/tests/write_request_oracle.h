// Runs an encoded WriteRequest through both readings, the in-place one the module uses and the
// one over libprotobuf's generated classes (at debug level 9 the dump first, then the walk, as
// a received body is handled), and records what each decided and did, so that tests and the
// differential fuzz target can compare them. Header-only: the fuzz target is built without the
// test helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kavori.h>
#include <kv_agent.h>

#include "prometheus_module.h"
#include "write_request_reference.h"
#include "write_request_wire.h"

struct WalkOutcome {
  bool accepted = false;
  std::vector<std::wstring> events;  // pushes and the module's log lines, in order
  bool operator==(const WalkOutcome& o) const { return accepted == o.accepted && events == o.events; }
};

// Records pushes and log lines of the "prometheus" tag up to a debug level while alive.
class WalkRecorder {
public:
  WalkRecorder(WalkOutcome* outcome, int debugLevel) {
    static WalkOutcome* s_current;
    s_current = outcome;
    kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, debugLevel);
    AgentSetPushSink([](const wchar_t* name, const wchar_t* text, const double* number) {
      std::wstring e = L"push " + std::wstring(name) + L" = ";
      if (number != nullptr) {
        uint64_t bits;
        memcpy(&bits, number, sizeof(bits));
        e += L"#" + std::to_wstring(bits);
      } else {
        e += L"'" + std::wstring(text) + L"'";
      }
      s_current->events.push_back(e);
    });
    m_sink = kvlog_add_sink([](int, int level, const wchar_t* tag, const wchar_t* text) {
      if (wcscmp(tag, PROMETHEUS_DEBUG_TAG) == 0)
        s_current->events.push_back(L"log " + std::to_wstring(level) + L" " + text);
    });
  }
  ~WalkRecorder() {
    kvlog_remove_sink(m_sink);
    AgentSetPushSink(nullptr);
  }

private:
  int m_sink;
};

inline WalkOutcome WalkInPlace(const std::string& bytes, int debugLevel = 8) {
  WalkOutcome outcome;
  WalkRecorder recorder(&outcome, debugLevel);
  outcome.accepted = IsWellFormedWriteRequest(bytes.data(), bytes.size());
  if (!outcome.accepted) return outcome;
  if (debugLevel >= 9) DumpWriteRequest(bytes.data(), bytes.size());
  ProcessEncodedWriteRequest(bytes.data(), bytes.size());
  return outcome;
}

inline WalkOutcome WalkDecoded(const std::string& bytes, int debugLevel = 8) {
  WalkOutcome outcome;
  WalkRecorder recorder(&outcome, debugLevel);
  prometheus::WriteRequest request;
  outcome.accepted = request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  if (!outcome.accepted) return outcome;
  if (debugLevel >= 9) DumpDecodedWriteRequest(request);
  ProcessWriteRequest(request);
  return outcome;
}
