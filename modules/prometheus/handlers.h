// Handlers of the metrics, lists and tables in the registration record.
#pragma once

#include <kv_agent.h>

MetricResult H_LabelValue(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult H_TargetState(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult H_Value(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult H_LabelValues(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
MetricResult H_TargetList(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
MetricResult H_SeriesTable(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
MetricResult H_TargetTable(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
