// Finding the registered metric, list or table for a requested name and calling its handler.
#pragma once

#include <string>
#include <vector>

#include "kv_agent.h"
#include "kv_stringlist.h"
#include "kv_table.h"
#include "module_loader.h"

enum class NameCheck { Ok, Malformed };

// A requested name is "Name" or "Name(arguments)" with a closed, balanced argument list.
NameCheck CheckRequestedName(const wchar_t* name);

// True when a requested name matches a registered one: "Name(*)" matches "Name(...)",
// a name without "(*)" matches itself; letter case is ignored.
bool NameMatchesRegistration(const wchar_t* requested, const wchar_t* registered);

class MetricDispatcher {
public:
  MetricDispatcher(const ModuleLoader& loader, ServerSession* session) : m_loader(loader), m_session(session) {}

  // Each query answers the handler's result; `reason` (when given) receives the handler's
  // reason for a result other than Success, or kvhost's own when no handler has the name.
  MetricResult getMetric(const wchar_t* name, std::wstring* value, std::wstring* reason = nullptr) const;
  MetricResult getList(const wchar_t* name, StringList* values, std::wstring* reason = nullptr) const;
  MetricResult getTable(const wchar_t* name, Table* table, std::wstring* reason = nullptr) const;
  // Offers the command to each module's command handler in load order; true when handled.
  bool executeCommand(uint32_t code, KVCPMessage* request, KVCPMessage* response) const;

private:
  enum class Kind { Metric, List, Table };
  // Why no handler of `kind` has the name: it is another kind, or unknown.
  std::wstring notFoundReason(const wchar_t* name, Kind kind) const;

  const ModuleLoader& m_loader;
  ServerSession* m_session;
};
