// Handlers of the weather module's metrics, list and tables. They read what the poller
// stored, under each location's lock, and never fetch anything. Any agent thread.
#pragma once

#include "kv_agent.h"

MetricResult CurrentValueHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult DataAgeHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult ProviderHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
// Weather.LastFetchSuccess ("S"), Weather.LastFetchFailure ("F"), Weather.LastFetchFailureReason ("R").
MetricResult FetchHealthHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult LocationsTableHandler(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
MetricResult LocationsListHandler(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
MetricResult ForecastTableHandler(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
MetricResult EnsembleTableHandler(const wchar_t* metric, const wchar_t* arg, Table* value, ServerSession* session);
