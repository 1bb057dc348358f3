// Handlers of the scraped-data metrics, lists and tables. They read the targets' last
// samples, time and status under each target's lock; nothing is logged: the result code
// (Unsupported for arguments, NoSuchInstance for an unknown target or no matching sample or
// label, Error before a successful scrape) and the reason given with it say it all.
#include <cstring>

#include "handlers.h"
#include "label_filters.h"
#include "prometheus_module.h"
#include "scrape_target.h"

// Reads argument 1 (target name) as wide text and the further ones as UTF-8; false when one
// of them is missing or empty.
static bool ReadArguments(const wchar_t* metric, wchar_t* target, char* a2, char* a3 = nullptr) {
  // The target buffer must hold 64 wide characters and the other two 256 bytes each. Arguments 2
  // and 3 are read only when their buffers are given. The first missing or empty argument ends the
  // check.
  if (!AgentGetMetricArgW(metric, 1, target, 64) || target[0] == 0) return false;
  if (a2 != nullptr && (!AgentGetMetricArgUtf8(metric, 2, a2, 256) || a2[0] == 0)) return false;
  if (a3 != nullptr && (!AgentGetMetricArgUtf8(metric, 3, a3, 256) || a3[0] == 0)) return false;
  return true;
}

// The answers other than Success, each with the reason that goes back with it.
static MetricResult BadArguments(const wchar_t* usage) {
  AgentSetResultReason(L"missing or empty argument: use %s", usage);
  return MetricResult::Unsupported;
}

static MetricResult BadFilter() {
  AgentSetResultReason(L"filter must be label=value");
  return MetricResult::Unsupported;
}

static MetricResult UnknownTarget(const wchar_t* name) {
  AgentSetResultReason(L"no scrape target %s (see the list Prometheus.Targets)", name);
  return MetricResult::NoSuchInstance;
}

// Called with the target's lock held.
static MetricResult NoDataYet(const ScrapeTarget* t) {
  // NoDataYet is reached when the target has no samples. A last scrape time of 0 means no attempt
  // has finished yet. Otherwise the last attempt left no samples, and its error text is given as
  // the reason.
  if (t->lastScrapeTime == 0)
    AgentSetResultReason(L"no data yet: %s has not been scraped yet", t->name);
  else
    AgentSetResultReason(L"no data yet: last scrape failed: %hs", t->lastError);
  return MetricResult::Error;
}

static MetricResult NoSample(const char* metricName) {
  AgentSetResultReason(L"no sample of %hs matches", metricName);
  return MetricResult::NoSuchInstance;
}

// First sample with this name whose labels satisfy every filter; null when none.
static const MetricSample* FindSample(const SampleSet* samples, const char* name,
                                      const std::vector<LabelFilter>& filters) {
  // FindSample scans in line order and stops at the first hit. For each filter, only the first
  // label of that name is compared. A sample without the filtered label never matches. With no
  // filters, the first sample with the name wins.
  for (const MetricSample& s : *samples) {
    if (strcmp(s.name(), name) != 0) continue;
    bool match = true;
    for (const LabelFilter& f : filters) {
      const char* v = s.findLabel(f.name.c_str());
      if (v == nullptr || f.value != v) {
        match = false;
        break;
      }
    }
    if (match) return &s;
  }
  return nullptr;
}

// The health of the last attempt (letters D, P, B, E); called with the target's lock held.
static MetricResult TargetHealth(const ScrapeTarget* t, wchar_t letter, wchar_t* value) {
  // An unknown letter is refused before the scrape time is checked. Unlike the sample handlers,
  // this needs only one finished attempt and not samples, so after a failed scrape it still
  // reports that attempt's duration, size, bad lines and error.
  if (letter != L'D' && letter != L'P' && letter != L'B' && letter != L'E') return MetricResult::Unsupported;
  if (t->lastScrapeTime == 0) {
    AgentSetResultReason(L"no data yet: %s has not been scraped yet", t->name);
    return MetricResult::Error;
  }
  switch (letter) {
    case L'D': IntegerToString(t->lastDurationMs, value); break;
    case L'P': IntegerToString(t->lastPageSize, value); break;
    case L'B': IntegerToString(t->lastBadLines, value); break;
    default: kv_snwprintf(value, MAX_RESULT_LENGTH, L"%hs", t->lastError); break;
  }
  return MetricResult::Success;
}

// Only the letters T, S and C are answered here; every other letter, including the 0 that stands
// for a null argument, goes to TargetHealth. T, S and C answer even before the first scrape: time
// 0, status 0 and count 0.
MetricResult TargetStateHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession*) {
  wchar_t name[64];
  if (!ReadArguments(metric, name, nullptr)) return BadArguments(L"(target)");
  ScrapeTarget* t = FindScrapeTarget(name);
  if (t == nullptr) return UnknownTarget(name);
  LockGuard guard(t->lock);
  switch (arg != nullptr ? arg[0] : 0) {
    case L'T':
      kv_snwprintf(value, MAX_RESULT_LENGTH, L"%I64u", static_cast<uint64_t>(t->lastScrapeTime));
      return MetricResult::Success;
    case L'S': wcslcpy(value, t->lastScrapeStatus ? L"1" : L"0", MAX_RESULT_LENGTH); return MetricResult::Success;
    case L'C':
      kv_snwprintf(value, MAX_RESULT_LENGTH, L"%d", t->samples != nullptr ? t->samples->size() : 0);
      return MetricResult::Success;
    default: return TargetHealth(t, arg != nullptr ? arg[0] : 0, value);
  }
}

MetricResult ValueHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession*) {
  wchar_t name[64];
  char metricName[256];
  // Filters start at argument 3 and are parsed before the lock is taken, so a bad filter never
  // waits on the target.
  if (!ReadArguments(metric, name, metricName)) return BadArguments(L"(target,metric[,label=value...])");
  ScrapeTarget* t = FindScrapeTarget(name);
  if (t == nullptr) return UnknownTarget(name);
  std::vector<LabelFilter> filters;
  if (!ParseLabelFilters(metric, 3, &filters)) return BadFilter();
  LockGuard guard(t->lock);
  if (t->samples == nullptr) return NoDataYet(t);
  const MetricSample* s = FindSample(t->samples, metricName, filters);
  if (s == nullptr) return NoSample(metricName);
  // The value is written with six decimals, so 1.5 becomes 1.500000 before the trailing zeroes are
  // trimmed.
  kv_snwprintf(value, MAX_RESULT_LENGTH, L"%1.*f", 6, s->value);
  RemoveTrailingZeroesW(value, 2);
  return MetricResult::Success;
}

MetricResult LabelValueHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession*) {
  wchar_t name[64];
  char metricName[256], labelName[256];
  if (!ReadArguments(metric, name, metricName, labelName))
    return BadArguments(L"(target,metric,label[,label=value...])");
  ScrapeTarget* t = FindScrapeTarget(name);
  if (t == nullptr) return UnknownTarget(name);
  std::vector<LabelFilter> filters;
  // Here filters start at argument 4, because argument 3 is the label whose value is wanted.
  if (!ParseLabelFilters(metric, 4, &filters)) return BadFilter();
  LockGuard guard(t->lock);
  if (t->samples == nullptr) return NoDataYet(t);
  const MetricSample* s = FindSample(t->samples, metricName, filters);
  if (s == nullptr) return NoSample(metricName);
  // Only the first matching sample is asked. If it lacks the label, the answer is NoSuchInstance,
  // even when a later matching sample has the label.
  const char* label = s->findLabel(labelName);
  if (label == nullptr) {
    AgentSetResultReason(L"the matching sample of %hs has no label %hs", metricName, labelName);
    return MetricResult::NoSuchInstance;
  }
  utf8_to_ucs4(label, -1, value, MAX_RESULT_LENGTH);
  return MetricResult::Success;
}

MetricResult LabelValuesHandler(const wchar_t* metric, const wchar_t*, StringList* value, ServerSession*) {
  wchar_t name[64];
  char metricName[256], labelName[256];
  if (!ReadArguments(metric, name, metricName, labelName)) return BadArguments(L"(target,metric,label)");
  ScrapeTarget* t = FindScrapeTarget(name);
  if (t == nullptr) return UnknownTarget(name);
  LockGuard guard(t->lock);
  if (t->samples == nullptr) return NoDataYet(t);
  // Values are listed once each, in the order first seen. If no sample matches, the list is empty
  // and the result is still Success, not NoSuchInstance.
  StringSet seen(false);
  for (const MetricSample& s : *t->samples) {
    if (strcmp(s.name(), metricName) != 0) continue;
    const char* label = s.findLabel(labelName);
    if (label == nullptr) continue;
    wchar_t* text = WideStringFromUTF8String(label);
    if (!seen.contains(text)) {
      value->add(text);
      seen.add(text);
    }
    free(text);
  }
  return MetricResult::Success;
}

MetricResult TargetListHandler(const wchar_t*, const wchar_t*, StringList* value, ServerSession*) {
  for (const ScrapeTarget* t : g_prometheus.targets) value->add(t->name);
  return MetricResult::Success;
}

// Label name as a column name: wide, at most 63 characters.
static void ColumnName(const char* label, wchar_t* out) { utf8_to_ucs4(label, -1, out, 64); }

// The comparison ignores case, so labels named "value" or "Labels" get no column of their own.
// Their values appear only inside the LABELS text.
static bool IsReservedColumn(const wchar_t* name) {
  return kv_wcsicmp(name, L"LABELS") == 0 || kv_wcsicmp(name, L"VALUE") == 0;
}

// LABELS and VALUE are always columns 0 and 1; AddSeriesRow writes to those indexes. After them
// comes one string column per distinct label name of the matching samples, in order of first
// appearance. Names that agree in their first 63 characters share one column.
static void AddSeriesColumns(Table* table, const SampleSet* samples, const char* metricName) {
  table->addColumn(L"LABELS", MetricDataType::String, L"Labels", true);
  table->addColumn(L"VALUE", MetricDataType::Float, L"Value", false);
  wchar_t column[64];
  for (const MetricSample& s : *samples) {
    if (strcmp(s.name(), metricName) != 0) continue;
    for (const SampleLabel* l = s.labelsBegin(); l != s.labelsEnd(); l++) {
      ColumnName(l->name, column);
      if (!IsReservedColumn(column) && table->getColumnIndex(column) == -1)
        table->addColumn(column, MetricDataType::String, column, false);
    }
  }
}

// Each label's converted value is handed to its column, or freed when the column name is reserved.
// A sample with the same label twice writes both values to one cell, and the later one is written
// last. Columns that this sample has no label for stay unset in its row.
static void AddSeriesRow(Table* table, const MetricSample& s) {
  int row = table->addRow();
  StringBuffer labels;
  wchar_t column[64];
  for (int i = 0; i < s.labelCount(); i++) {
    const SampleLabel* l = &s.label(i);
    wchar_t* value = WideStringFromUTF8String(l->value);
    if (i > 0) labels.append(L',');
    labels.appendUtf8(l->name);
    labels.append(L'=');
    AppendMetricArgument(labels, value);
    ColumnName(l->name, column);
    if (!IsReservedColumn(column))
      table->setPreallocatedAt(row, table->getColumnIndex(column), value);
    else
      free(value);
  }
  // The LABELS cell joins the pairs with commas: labels a="x" and b="y" give a=x,b=y, with each
  // value passed through AppendMetricArgument.
  table->setAt(row, 0, labels.cstr());
  table->setAt(row, 1, s.value, 6);
}

MetricResult SeriesTableHandler(const wchar_t* metric, const wchar_t*, Table* value, ServerSession*) {
  wchar_t name[64];
  char metricName[256];
  if (!ReadArguments(metric, name, metricName)) return BadArguments(L"(target,metric)");
  ScrapeTarget* t = FindScrapeTarget(name);
  if (t == nullptr) return UnknownTarget(name);
  LockGuard guard(t->lock);
  if (t->samples == nullptr) return NoDataYet(t);
  // Columns must all exist before any row is added, because AddSeriesRow finds a label's cell by
  // looking up its column index. When nothing matches, the table has just LABELS and VALUE, no
  // rows, and the result is Success.
  AddSeriesColumns(value, t->samples, metricName);
  for (const MetricSample& s : *t->samples) {
    if (strcmp(s.name(), metricName) == 0) AddSeriesRow(value, s);
  }
  return MetricResult::Success;
}

MetricResult TargetTableHandler(const wchar_t*, const wchar_t*, Table* value, ServerSession*) {
  value->addColumn(L"NAME", MetricDataType::String, L"Name", true);
  value->addColumn(L"URL", MetricDataType::String, L"URL", false);
  value->addColumn(L"INTERVAL", MetricDataType::UInt32, L"Scrape interval", false);
  value->addColumn(L"STATUS", MetricDataType::Int32, L"Last scrape status", false);
  value->addColumn(L"LAST_SCRAPE", MetricDataType::UInt64, L"Last scrape timestamp", false);
  value->addColumn(L"SAMPLES", MetricDataType::UInt32, L"Sample count", false);
  value->addColumn(L"DURATION", MetricDataType::UInt32, L"Last scrape duration (ms)", false);
  value->addColumn(L"PAGE_SIZE", MetricDataType::UInt64, L"Last page size (bytes)", false);
  value->addColumn(L"BAD_LINES", MetricDataType::UInt32, L"Unreadable lines of last page", false);
  value->addColumn(L"LAST_ERROR", MetricDataType::String, L"Last scrape error", false);
  for (ScrapeTarget* t : g_prometheus.targets) {
    int row = value->addRow();
    value->setAt(row, 0, t->name);
    // Credentials in the URL are redacted before it is shown.
    value->setPreallocatedAt(row, 1, WideStringFromUTF8String(RedactUrlCredentials(t->url).c_str()));
    // The interval is divided by 1000, so 15000 shows as 15.
    value->setAt(row, 2, t->scrapeInterval / 1000);
    // Each value is read under the lock on its own: a row may combine two consecutive scrapes.
    {
      LockGuard g(t->lock);
      value->setAt(row, 3, static_cast<int32_t>(t->lastScrapeStatus ? 1 : 0));
    }
    {
      LockGuard g(t->lock);
      value->setAt(row, 4, static_cast<uint64_t>(t->lastScrapeTime));
    }
    {
      LockGuard g(t->lock);
      value->setAt(row, 5, static_cast<uint32_t>(t->samples != nullptr ? t->samples->size() : 0));
    }
    // This last guard lasts until the end of the loop body. Duration, page size, bad lines and
    // error therefore all come from the same scrape.
    LockGuard g(t->lock);
    value->setAt(row, 6, t->lastDurationMs);
    value->setAt(row, 7, t->lastPageSize);
    value->setAt(row, 8, t->lastBadLines);
    value->setPreallocatedAt(row, 9, WideStringFromUTF8String(t->lastError));
  }
  return MetricResult::Success;
}
