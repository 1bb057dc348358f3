// Values pushed by modules go to the sink the host installed (kvhost's store, or a test).
#include <cwchar>
#include <mutex>
#include <string>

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
  // "%1.*f" writes every integer digit: 1e300 needs more than 300 characters, so no fixed
  // buffer (a cut would turn the value into a smaller number).
  std::wstring text = kv_format(L"%1.*f", 6, value);
  RemoveTrailingZeroesW(&text[0], 2);
  text.resize(wcslen(text.c_str()));
  std::lock_guard<std::mutex> g(s_pushLock);
  if (s_pushSink) s_pushSink(name, text.c_str(), &value);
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
