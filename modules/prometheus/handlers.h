// Handlers of the metrics, lists and tables in the registration record.
#pragma once

#include <kv_agent.h>

// Value handlers fill `value`; module.cpp registers LabelValueHandler and ValueHandler with a null
// third field, and each serves one metric taking one argument.
MetricResult LabelValueHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
// Shared by nine Prometheus.Target metrics in module.cpp, each registered with its own one-letter
// code (T, C, S, D, P, B, E), so one function serves them all.
MetricResult TargetStateHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult ValueHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
// TargetListHandler and TargetTableHandler serve a list and a table that share the name
// Prometheus.Targets.
MetricResult LabelValuesHandler(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
MetricResult TargetListHandler(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
MetricResult SeriesTableHandler(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
MetricResult TargetTableHandler(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
