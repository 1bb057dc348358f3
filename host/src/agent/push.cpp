// Values pushed by modules go to the sink the host installed (kvhost's store, or a test).
#include <mutex>

#include "kv_agent.h"
#include "kv_strings.h"

namespace {
std::mutex s_pushLock;
AgentPushSink s_pushSink;
std::mutex s_sessionLock;
AgentSessionFinder s_sessionFinder;
}  // namespace

void AgentSetPushSink(AgentPushSink sink) {
  std::lock_guard<std::mutex> g(s_pushLock);
  s_pushSink = std::move(sink);
}

void AgentPushParameterData(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr) return;
  std::lock_guard<std::mutex> g(s_pushLock);
  if (s_pushSink) s_pushSink(name, value != nullptr ? value : L"", nullptr);
}

void AgentPushParameterDataDouble(const wchar_t* name, double value) {
  if (name == nullptr) return;
  wchar_t text[64];
  kv_snwprintf(text, 64, L"%1.*f", 6, value);
  RemoveTrailingZeroesW(text, 2);
  std::lock_guard<std::mutex> g(s_pushLock);
  if (s_pushSink) s_pushSink(name, text, &value);
}

void AgentSetSessionFinder(AgentSessionFinder finder) {
  std::lock_guard<std::mutex> g(s_sessionLock);
  s_sessionFinder = std::move(finder);
}

std::shared_ptr<ServerSession> AgentFindServerSession(uint64_t serverId) {
  AgentSessionFinder finder;
  {
    std::lock_guard<std::mutex> g(s_sessionLock);
    finder = s_sessionFinder;
  }
  return finder ? finder(serverId) : nullptr;
}
