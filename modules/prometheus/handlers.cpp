// Handlers of the scraped-data metrics, lists and tables.
//
// PLACEHOLDER until target scraping lands: no target keeps samples yet, so every entry
// answers Error ("no data yet"). The scraping work replaces these bodies.
#include "handlers.h"

MetricResult H_LabelValue(const wchar_t*, const wchar_t*, wchar_t*, ServerSession*) { return MetricResult::Error; }
MetricResult H_TargetState(const wchar_t*, const wchar_t*, wchar_t*, ServerSession*) { return MetricResult::Error; }
MetricResult H_Value(const wchar_t*, const wchar_t*, wchar_t*, ServerSession*) { return MetricResult::Error; }
MetricResult H_LabelValues(const wchar_t*, const wchar_t*, StringList*, ServerSession*) { return MetricResult::Error; }
MetricResult H_TargetList(const wchar_t*, const wchar_t*, StringList*, ServerSession*) { return MetricResult::Error; }
MetricResult H_SeriesTable(const wchar_t*, const wchar_t*, Table*, ServerSession*) { return MetricResult::Error; }
MetricResult H_TargetTable(const wchar_t*, const wchar_t*, Table*, ServerSession*) { return MetricResult::Error; }
