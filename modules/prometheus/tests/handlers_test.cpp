// Handlers of the scraped-data metrics, lists and tables over targets with known samples.
#include <gtest/gtest.h>

#include "handlers.h"
#include "prometheus_module.h"
#include "scrape_target.h"
#include "test_support.h"

namespace {

class PrometheusHandlersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The interval is given in milliseconds; the targets table shows it in seconds, so 15000 here
    // comes back as "15" in the INTERVAL column and the fresh target's 60000 as "60".
    ScrapeTarget* node = AddTarget(L"node", "http://127.0.0.1:9100/metrics", 15000);
    // Four "up" samples with different label sets and two "req" samples. Host2 has no job label,
    // host4 carries labels named "labels" and "Value", and the req paths hold "=", a comma and
    // quotes. These are the cases that filter parsing and table columns must get right.
    node->samples = ParseExpositionFormat(
        "up{instance=\"host1:80\",job=\"b\"} 1\n"
        "up{instance=\"host2:80\"} 0\n"
        "up{instance=\"host3:80\",job=\"a\",env=\"prod\"} 1\n"
        "up{instance=\"host4:80\",job=\"b\",labels=\"x\",Value=\"y\"} 0.25\n"
        "req{path=\"/a=b\"} 7\n"
        "req{path=\"q,\\\"x\\\"\"} 8\n");
    // A nonzero scrape time with a true status makes node count as scraped. The fresh target keeps
    // the defaults, which the target-state cases read back as time 0 and status 0, and which the
    // data handlers answer with Error.
    node->lastScrapeTime = 1700000000;
    node->lastScrapeStatus = true;
    // Registered second, so the target list and table expect the order node, fresh.
    AddTarget(L"fresh", "http://127.0.0.1:9101/", 60000);  // never scraped
  }
  // Targets live in the global g_prometheus; without this clear, each test would see the targets
  // of the ones before it.
  void TearDown() override { PrometheusClearState(); }

  // Builds a target, registers it in g_prometheus.targets and returns it so that a test can fill
  // in scrape results. The name is cut to fit 64 wide characters, the URL to the size of the url
  // field.
  static ScrapeTarget* AddTarget(const wchar_t* name, const char* url, uint32_t interval) {
    auto* t = new ScrapeTarget();
    wcslcpy(t->name, name, 64);
    strlcpy(t->url, url, sizeof(t->url));
    t->scrapeInterval = interval;
    g_prometheus.targets.add(t);
    return t;
  }
};

struct MetricCase {
  // Called directly with the request text and arg, as the agent would call it; the fourth argument
  // is always nullptr here.
  MetricHandler handler;
  const wchar_t* arg;
  const wchar_t* request;
  MetricResult result;
  // nullptr means only the result code is checked, because the handler's output is not defined
  // when it fails.
  const wchar_t* value;  // checked on success
};

TEST_F(PrometheusHandlersTest, MetricResults) {
  // Target names match case-insensitively (NODE, Node) but metric names do not (UP gives
  // NoSuchInstance). An empty or missing target or metric, or a filter without "=" or with an
  // empty element before others, is Unsupported, while a trailing empty element is ignored. "job="
  // does not match host2, which has no job label at all. "path=/a=b" splits at the first "=", so
  // the value is "/a=b". Values come back with at least one decimal, as in 1 becoming "1.0".
  const MetricCase cases[] = {
      {ValueHandler, nullptr, L"Prometheus.Value(node,up)", MetricResult::Success, L"1.0"},
      {ValueHandler, nullptr, L"Prometheus.Value(NODE,up)", MetricResult::Success, L"1.0"},
      {ValueHandler, nullptr, L"Prometheus.Value(node,UP)", MetricResult::NoSuchInstance, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(fresh,up)", MetricResult::Error, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(other,up)", MetricResult::NoSuchInstance, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node,)", MetricResult::Unsupported, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node)", MetricResult::Unsupported, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(,up)", MetricResult::Unsupported, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node,up,instance=host4:80,job=b)", MetricResult::Success, L"0.25"},
      {ValueHandler, nullptr, L"Prometheus.Value(node,up,instance=host2:80,job=b)", MetricResult::NoSuchInstance,
       nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node,up,job)", MetricResult::Unsupported, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node,up,,job=a)", MetricResult::Unsupported, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node,up,job=a,)", MetricResult::Success, L"1.0"},
      {ValueHandler, nullptr, L"Prometheus.Value(node,up,job=)", MetricResult::NoSuchInstance, nullptr},
      {ValueHandler, nullptr, L"Prometheus.Value(node,req,path=/a=b)", MetricResult::Success, L"7.0"},
      // A filter value with a comma and quotes, written as AppendMetricArgument writes it.
      {ValueHandler, nullptr, L"Prometheus.Value(node,req,\"path=q,\"\"x\"\"\")", MetricResult::Success, L"8.0"},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(node,up,job)", MetricResult::Success, L"b"},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(node,up,env)", MetricResult::NoSuchInstance, nullptr},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(node,up,env,job=a)", MetricResult::Success, L"prod"},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(node,up,job,instance=host2:80)",
       MetricResult::NoSuchInstance, nullptr},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(node,up)", MetricResult::Unsupported, nullptr},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(fresh,up,job)", MetricResult::Error, nullptr},
      {LabelValueHandler, nullptr, L"Prometheus.LabelValue(node,up,job,x)", MetricResult::Unsupported, nullptr},
      {TargetStateHandler, L"T", L"Prometheus.Target.LastScrapeTime(Node)", MetricResult::Success, L"1700000000"},
      {TargetStateHandler, L"C", L"Prometheus.Target.SampleCount(node)", MetricResult::Success, L"6"},
      {TargetStateHandler, L"S", L"Prometheus.Target.Status(node)", MetricResult::Success, L"1"},
      {TargetStateHandler, L"T", L"Prometheus.Target.LastScrapeTime(fresh)", MetricResult::Success, L"0"},
      {TargetStateHandler, L"C", L"Prometheus.Target.SampleCount(fresh)", MetricResult::Success, L"0"},
      {TargetStateHandler, L"S", L"Prometheus.Target.Status(fresh)", MetricResult::Success, L"0"},
      {TargetStateHandler, L"S", L"Prometheus.Target.Status(other)", MetricResult::NoSuchInstance, nullptr},
      {TargetStateHandler, L"S", L"Prometheus.Target.Status()", MetricResult::Unsupported, nullptr},
      {TargetStateHandler, L"X", L"Prometheus.Target.Status(node)", MetricResult::Unsupported, nullptr},
  };
  for (const MetricCase& c : cases) {
    SCOPED_TRACE(c.request);
    // Pre-filled so that a handler which returns Success without writing would fail the
    // comparison.
    wchar_t value[MAX_RESULT_LENGTH] = L"untouched";
    EXPECT_EQ(c.handler(c.request, c.arg, value, nullptr), c.result);
    if (c.value != nullptr) {
      EXPECT_STREQ(value, c.value);
    }
  }
}

// What goes back with an answer other than Success, so that the caller can fix the request.
TEST_F(PrometheusHandlersTest, FailuresGiveTheirReason) {
  // A scrape time but no true status, plus a lastError, so the reason quotes that error. Fresh, by
  // contrast, gets "has not been scraped yet".
  ScrapeTarget* failed = AddTarget(L"down", "http://127.0.0.1:1/", 60000);
  failed->lastScrapeTime = 1700000000;
  strlcpy(failed->lastError, "Could not resolve host: nowhere", sizeof(failed->lastError));
  struct {
    const wchar_t* request;
    const wchar_t* reason;
  } cases[] = {
      {L"Prometheus.Value(node,up,job)", L"filter must be label=value"},
      {L"Prometheus.Value(node)", L"missing or empty argument: use (target,metric[,label=value...])"},
      {L"Prometheus.Value(other,up)", L"no scrape target other (see the list Prometheus.Targets)"},
      {L"Prometheus.Value(fresh,up)", L"no data yet: fresh has not been scraped yet"},
      {L"Prometheus.Value(down,up)", L"no data yet: last scrape failed: Could not resolve host: nowhere"},
      {L"Prometheus.Value(node,up,job=zzz)", L"no sample of up matches"},
      {L"Prometheus.LabelValue(node,up,env,job=b)", L"the matching sample of up has no label env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    wchar_t value[MAX_RESULT_LENGTH];
    // Discards any reason left behind by an earlier call, so that the call below reads only the
    // reason set by this request.
    AgentTakeResultReason();
    // 17 is the length of "Prometheus.Value(". Every other request in the table is a LabelValue
    // one.
    MetricHandler handler = wcsncmp(c.request, L"Prometheus.Value(", 17) == 0 ? ValueHandler : LabelValueHandler;
    EXPECT_NE(handler(c.request, nullptr, value, nullptr), MetricResult::Success);
    EXPECT_EQ(AgentTakeResultReason(), c.reason);
  }
}

TEST_F(PrometheusHandlersTest, Lists) {
  StringList values;
  // Distinct job values of "up" in first-seen order. The samples give b, none, a and b, so the
  // result is "b|a": the duplicate is dropped and the sample without the label is skipped.
  EXPECT_EQ(LabelValuesHandler(L"Prometheus.LabelValues(node,up,job)", nullptr, &values, nullptr),
            MetricResult::Success);
  EXPECT_STREQ(values.join(L"|").cstr(), L"b|a");
  StringList none;
  // An unknown metric is not an error for a list; it gives Success with no entries.
  EXPECT_EQ(LabelValuesHandler(L"Prometheus.LabelValues(node,nothing,job)", nullptr, &none, nullptr),
            MetricResult::Success);
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(LabelValuesHandler(L"Prometheus.LabelValues(fresh,up,job)", nullptr, &none, nullptr), MetricResult::Error);
  EXPECT_EQ(LabelValuesHandler(L"Prometheus.LabelValues(x,up,job)", nullptr, &none, nullptr),
            MetricResult::NoSuchInstance);
  EXPECT_EQ(LabelValuesHandler(L"Prometheus.LabelValues(node,up)", nullptr, &none, nullptr), MetricResult::Unsupported);
  StringList targets;
  EXPECT_EQ(TargetListHandler(L"Prometheus.Targets", nullptr, &targets, nullptr), MetricResult::Success);
  EXPECT_STREQ(targets.join(L"|").cstr(), L"node|fresh");
}

// Column names in table order, so that whole layouts can be compared at once.
std::vector<std::wstring> Columns(const Table& t) {
  std::vector<std::wstring> out;
  for (int i = 0; i < t.getNumColumns(); i++) out.push_back(t.getColumn(i).name);
  return out;
}

// A null cell shows as "(null)", so a missing value cannot be mistaken for an empty string.
std::wstring Cell(const Table& t, int row, const wchar_t* column) {
  const wchar_t* v = t.getAsString(row, t.getColumnIndex(column));
  return v != nullptr ? v : L"(null)";
}

TEST_F(PrometheusHandlersTest, SeriesTable) {
  Table table;
  ASSERT_EQ(SeriesTableHandler(L"Prometheus.Series(node,up)", nullptr, &table, nullptr), MetricResult::Success);
  // LABELS and VALUE come first, then one column per label name in first-seen order. Host4's
  // labels "labels" and "Value" add no columns of their own; they appear only inside its LABELS
  // text.
  EXPECT_EQ(Columns(table), (std::vector<std::wstring>{L"LABELS", L"VALUE", L"instance", L"job", L"env"}));
  EXPECT_TRUE(table.getColumn(0).isInstance);
  EXPECT_EQ(table.getColumn(1).type, MetricDataType::Float);
  ASSERT_EQ(table.getNumRows(), 4);
  EXPECT_EQ(Cell(table, 0, L"LABELS"), L"instance=host1:80,job=b");
  // Table values use six decimals, unlike the single-value handler's "1.0".
  EXPECT_EQ(Cell(table, 0, L"VALUE"), L"1.000000");
  EXPECT_EQ(Cell(table, 2, L"env"), L"prod");
  EXPECT_EQ(Cell(table, 3, L"LABELS"), L"instance=host4:80,job=b,labels=x,Value=y");
  EXPECT_EQ(Cell(table, 3, L"VALUE"), L"0.250000");
  EXPECT_EQ(Cell(table, 3, L"job"), L"b");

  Table req;
  ASSERT_EQ(SeriesTableHandler(L"Prometheus.Series(node,req)", nullptr, &req, nullptr), MetricResult::Success);
  // A value with a comma or quotes is written in double quotes with its quotes doubled. This is
  // the same form the ValueHandler case above accepts as a filter, so a LABELS cell can be passed
  // back as an argument.
  EXPECT_EQ(Cell(req, 1, L"LABELS"), L"path=\"q,\"\"x\"\"\"");
  EXPECT_EQ(Cell(req, 1, L"path"), L"q,\"x\"");

  Table empty;
  // A metric with no samples still succeeds, with only the two fixed columns and no rows.
  EXPECT_EQ(SeriesTableHandler(L"Prometheus.Series(node,nothing)", nullptr, &empty, nullptr), MetricResult::Success);
  EXPECT_EQ(Columns(empty), (std::vector<std::wstring>{L"LABELS", L"VALUE"}));
  EXPECT_EQ(empty.getNumRows(), 0);
  Table t;
  EXPECT_EQ(SeriesTableHandler(L"Prometheus.Series(fresh,up)", nullptr, &t, nullptr), MetricResult::Error);
  EXPECT_EQ(SeriesTableHandler(L"Prometheus.Series(x,up)", nullptr, &t, nullptr), MetricResult::NoSuchInstance);
  EXPECT_EQ(SeriesTableHandler(L"Prometheus.Series(node)", nullptr, &t, nullptr), MetricResult::Unsupported);
}

TEST_F(PrometheusHandlersTest, TargetsTable) {
  Table table;
  ASSERT_EQ(TargetTableHandler(L"Prometheus.Targets", nullptr, &table, nullptr), MetricResult::Success);
  EXPECT_EQ(Columns(table), (std::vector<std::wstring>{L"NAME", L"URL", L"INTERVAL", L"STATUS", L"LAST_SCRAPE",
                                                       L"SAMPLES", L"DURATION", L"PAGE_SIZE", L"BAD_LINES",
                                                       L"LAST_ERROR"}));
  const MetricDataType types[] = {MetricDataType::String, MetricDataType::String, MetricDataType::UInt32,
                                  MetricDataType::Int32,  MetricDataType::UInt64, MetricDataType::UInt32,
                                  MetricDataType::UInt32, MetricDataType::UInt64, MetricDataType::UInt32,
                                  MetricDataType::String};
  for (int i = 0; i < 10; i++) EXPECT_EQ(table.getColumn(i).type, types[i]) << i;
  EXPECT_EQ(table.getColumn(3).displayName, L"Last scrape status");
  ASSERT_EQ(table.getNumRows(), 2);
  // Duration, page size and bad lines are 0 because the fixture never sets them, and LAST_ERROR is
  // empty rather than null. Status is 1 for node and 0 for fresh.
  const std::vector<std::wstring> rows[] = {
      {L"node", L"http://127.0.0.1:9100/metrics", L"15", L"1", L"1700000000", L"6", L"0", L"0", L"0", L""},
      {L"fresh", L"http://127.0.0.1:9101/", L"60", L"0", L"0", L"0", L"0", L"0", L"0", L""},
  };
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 10; c++) EXPECT_EQ(table.getAsString(r, c), rows[r][c]) << r << "," << c;
}

}  // namespace
