// The GPS module's metric handlers (handlers.cpp), called on agent threads.
#pragma once

#include "kv_agent.h"

// Handler of every metric but GPS.SerialConfig; `arg` is the entry's one-letter selector.
MetricResult GpsValueHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
// GPS.LastSentenceAge ("g"), GPS.Sentences.Accepted ("c"), GPS.Sentences.Rejected ("r"),
// GPS.PortOpen ("p").
MetricResult GpsHealthHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult GpsSerialConfigHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
