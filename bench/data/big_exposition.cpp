// The 1 MB exposition text: families of many subsystems, each with its own label names,
// generated until the text reaches 1 MB.
#include <algorithm>
#include <set>

#include <cmath>
#include <string>
#include <vector>

#include "exposition_writer.h"
#include "generators.h"
#include "random_source.h"

namespace {

// The loop in BigExpositionText adds whole families until the text is at least this many bytes
// long, so the result ends past it by up to one family's output (as many as 40 counter or gauge
// samples, or 8 histogram series).
constexpr size_t kTargetSize = 1050000;
// Base of every sample timestamp: a counter or gauge family takes one offset below 60,000 ms from
// it, and each of its samples adds up to 999 ms more. Being positive, a timestamp built on it is
// never 0, which ExpositionWriter::sample reads as no timestamp.
constexpr int64_t kTimestampBaseMs = 1765551240000;

// First word of every family name; FamilyName joins two of these when the name with one of them is
// already taken.
const char* const kSubsystems[] = {"http_server",  "replication", "platform",      "storage",
                                   "search_index", "db_pool",     "app_scheduler", "cache",
                                   "kv_store",     "svc_worker",  "queue",         "auth",
                                   "ingest",       "billing",     "gateway",       "platform_http_server"};
// Counter subjects; AddFamily passes 13 as their count to FamilyName, so that number must follow
// this array's length.
const char* const kSubjects[] = {"requests", "evictions", "handshakes",    "errors",      "compactions",
                                 "flushes",  "retries",   "dropped_items", "connections", "reads",
                                 "writes",   "timeouts",  "rejections"};
// Names shared by histogram and summary families; AddFamily passes 7, matching this array's
// length.
const char* const kMeasures[] = {
    "request_duration_seconds",    "payload_bytes",      "batch_size",         "flush_duration_seconds",
    "compaction_duration_seconds", "queue_wait_seconds", "response_size_bytes"};
// Gauge names; AddFamily passes 9, matching this array's length.
const char* const kGauges[] = {"ratio",
                               "queue_depth",
                               "last_success_timestamp_seconds",
                               "in_flight",
                               "open_files",
                               "memory_bytes",
                               "temperature_celsius",
                               "lag_seconds",
                               "replicas"};

// Label names and the values they take; some values need escaping, some are UTF-8.
struct LabelPool {
  const char* name;
  std::vector<std::string> values;
};

// Built once on first call. ChooseLabels keeps pointers into this vector, and they stay valid
// because it is never changed after that.
const std::vector<LabelPool>& Pools() {
  static const std::vector<LabelPool> pools = {
      {"code", {"200", "201", "301", "400", "401", "403", "404", "409", "429", "500", "502", "503"}},
      {"method", {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}},
      {"handler", {"/", "/login", "/api/v1/items", "/api/v1/items/{id}", "/static/*filepath", "/healthz"}},
      {"region", {"us-east-1", "us-west-2", "eu-west-1", "eu-central-1", "ap-southeast-2"}},
      {"zone", {"a-Zürich", "b-São Paulo", "c-Montréal", "a-Oslo", "b-Kraków"}},
      {"service", {"cart", "checkout", "shipping", "auth", "recommendation", "search"}},
      {"container", {"app", "sidecar", "istio-proxy", "init", "exporter"}},
      {"mountpoint",
       {"/", "/boot/efi", "/tmp", "/var", "/srv", "/home", "/var/lib/data", "C:\\Program Files\\Service\\data",
        "D:\\Data"}},
      {"error",
       {"", "none", "EOF", "timeout", "canceled", "connection refused", "context deadline exceeded",
        "upstream \"db-primary\" unreachable", "disk quota exceeded\nretry scheduled", "unknown"}},
      {"tenant", {"acme", "globex", "initech", "soylent", "café ☕", "umbrella"}},
      {"db", {"users", "orders", "order_items", "payments", "sessions", "inventory", "audit_log", "schema_migrations"}},
      {"operation", {"select", "insert", "update", "delete", "scan", "commit"}},
      {"queue", {"emails", "billing.invoices", "search.reindex", "audit", "dead-letter"}},
      {"mode", {"user", "system", "idle", "iowait", "irq", "softirq"}},
      {"reason", {"none", "evicted", "expired", "oom", "rebalance"}},
      {"volume", {"/", "/srv", "/home", "/var/lib/kafka"}},
  };
  return pools;
}

// Label values generated per sample rather than picked: addresses, pods, numbers, versions.
std::string GeneratedValue(RandomSource& r, int kind) {
  static const char* const pods[] = {"api", "web", "db", "cache", "worker", "ingest"};
  // `kind` is the index into ChooseLabels' `generated` array. 0 (instance) gives "10.a.b.c:port",
  // 1 (pod) a pod name, 2 (partition) a number below 32, and any other value (version) "x.y.z".
  switch (kind) {
    case 0:
      return "10." + std::to_string(r.below(4)) + "." + std::to_string(r.below(256)) + "." +
             std::to_string(r.below(256)) + ":" + std::to_string(r.pick({80, 443, 8080, 9090, 9100, 10250}));
    case 1: {
      char hash[16];
      // The mask keeps 28 bits, at most seven hex digits, which %08llx pads to eight. That fits in
      // `hash` with its terminator.
      snprintf(hash, sizeof(hash), "%08llx", static_cast<unsigned long long>(r.next() & 0xFFFFFFF));
      // For example, pod "web", hash "0a1b2c3d", letter 'k' and digits 3 and 7 give
      // "web-0a1b2c3d-k3x7".
      return std::string(r.pick(pods)) + "-" + hash + "-" + std::string(1, static_cast<char>('a' + r.below(26))) +
             std::to_string(r.below(10)) + "x" + std::to_string(r.below(10));
    }
    case 2: return std::to_string(r.below(32));
    default: return std::to_string(r.below(3)) + "." + std::to_string(r.below(20)) + "." + std::to_string(r.below(10));
  }
}

struct LabelChoice {
  std::string name;
  const LabelPool* pool;  // null: a generated value of `kind`
  int kind;
};

std::vector<LabelChoice> ChooseLabels(RandomSource& r) {
  // Picking uniformly from this list weights the label count: 0 and 1 come up 1 time in 14, 2 and
  // 6 come up 2 in 14, and 3, 4 and 5 come up 3 in 14 each.
  static const int kCounts[] = {0, 1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6};
  static const char* const generated[] = {"instance", "pod", "partition", "version"};
  int count = r.pick(kCounts);
  // Rejects a name drawn twice. There are 20 distinct names (16 pools plus 4 generated) and at
  // most 6 are wanted, so the loop below ends.
  std::set<std::string> taken;
  std::vector<LabelChoice> labels;
  while (static_cast<int>(labels.size()) < count) {
    // Indexes 0 to 15 choose a pool. Indexes 16 to 19 choose a generated label whose kind is index
    // minus 16, e.g. 17 gives "pod" with kind 1.
    int index = r.below(static_cast<int>(Pools().size()) + 4);
    LabelChoice c = index < static_cast<int>(Pools().size()) ? LabelChoice{Pools()[index].name, &Pools()[index], 0}
                                                             : LabelChoice{generated[index - Pools().size()], nullptr,
                                                                           index - static_cast<int>(Pools().size())};
    if (taken.insert(c.name).second) labels.push_back(c);
  }
  // Sorting by name makes every sample of a family write its labels in the same order. Histogram
  // "le" and summary "quantile" are appended after the sorted names.
  std::sort(labels.begin(), labels.end(), [](const LabelChoice& a, const LabelChoice& b) { return a.name < b.name; });
  return labels;
}

// Draws one value for each chosen label, in the same order. Pool values are picked uniformly,
// while generated ones are made anew on each call, so instance and pod labels vary from series to
// series.
LabelSet PickValues(RandomSource& r, const std::vector<LabelChoice>& labels) {
  LabelSet set;
  for (const LabelChoice& c : labels)
    set.emplace_back(c.name, c.pool != nullptr ? c.pool->values[r.below(static_cast<int>(c.pool->values.size()))]
                                               : GeneratedValue(r, c.kind));
  return set;
}

// Counter and gauge values: small counts, large totals in exponent form, fractions, tiny
// ratios, and the odd NaN or infinity.
double Value(RandomSource& r, bool gauge) {
  // roll 0–1 gives NaN. For a gauge, roll 2 gives an infinity, positive 65% of the time; for a
  // counter, roll 2 falls through to the next band. Below 45 gives an integer under 5000; 45–59
  // large whole numbers (e.g. floor(unit × 10^8)); 60–77 values rounded to thousandths; 78–87
  // large non-integers; the rest small fractions.
  int roll = r.below(100);
  if (roll < 2) return NAN;
  if (gauge && roll < 3) return r.percent(65) ? INFINITY : -INFINITY;
  if (roll < 45) return r.below(5000);
  if (roll < 60) return std::floor(r.unit() * std::pow(10.0, r.between(6, 11)));
  if (roll < 78) return std::round(r.unit() * std::pow(10.0, r.between(1, 6)) * 1000) / 1000;
  if (roll < 88) return r.unit() * std::pow(10.0, r.between(6, 9));
  return r.unit() * std::pow(10.0, -r.between(1, 6));
}

// A tenth of families get an empty help text, so family() writes no HELP line for them. Case 1
// puts backslashes in the text and case 2 a line feed, which the writer escapes; the other seven
// cases give plain text.
std::string Help(RandomSource& r, const std::string& subject) {
  switch (r.below(10)) {
    case 0: return "";
    case 1: return subject + " for each volume, e.g. C:\\ or D:\\Data\\.";
    case 2: return subject + ".\nMeasured on the hot path.";
    default: return "Number of " + subject + " since process start.";
  }
}

// `labels` holds the label names every series of the family uses. `timestamps` is set for about
// 10% of families, by r.percent(10) in AddFamily.
struct Family {
  std::string name;
  std::vector<LabelChoice> labels;
  bool timestamps;
};

void CounterOrGauge(ExpositionWriter& w, RandomSource& r, const Family& f, bool gauge) {
  // An unlabeled family has only one series, so it gets one sample. A labeled one gets 1 to 40
  // samples whose values are drawn independently, so two samples may end up with the same label
  // set.
  int samples = f.labels.empty() ? 1 : r.between(1, 40);
  int64_t at = kTimestampBaseMs + r.below(60000);
  for (int i = 0; i < samples; i++)
    w.sample(f.name, PickValues(r, f.labels), Value(r, gauge), f.timestamps ? at + r.below(1000) : 0);
}

// One series is picked and written per loop pass: a bucket line for each bound, the +Inf bucket,
// then _sum and _count, all sharing one timestamp (or none when the family has no timestamps).
void Histogram(ExpositionWriter& w, RandomSource& r, const Family& f) {
  static const std::vector<std::vector<const char*>> layouts = {
      {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10"},
      {"0.001", "0.002", "0.004", "0.008", "0.016", "0.032", "0.064", "0.128", "0.256", "0.512", "1.024", "2.048",
       "4.096", "8.192"},
      {"100.0", "1000.0", "10000.0", "100000.0", "1e+06"}};
  // The bound layout is chosen once per family, so all of its series have the same buckets.
  const auto& bounds = layouts[r.below(3)];
  int series = f.labels.empty() ? 1 : r.between(1, 8);
  for (int s = 0; s < series; s++) {
    LabelSet labels = PickValues(r, f.labels);
    int64_t at = f.timestamps ? kTimestampBaseMs + r.below(60000) : 0;
    double count = 0;
    // `count` only grows, so the bucket counts never fall as the bound rises. The +Inf bucket adds
    // up to 9 more, and _count repeats the +Inf value.
    for (const char* bound : bounds) {
      count += r.below(50);
      LabelSet withBound = labels;
      withBound.emplace_back("le", bound);
      w.sample(f.name + "_bucket", withBound, count, at);
    }
    count += r.below(10);
    LabelSet inf = labels;
    inf.emplace_back("le", "+Inf");
    w.sample(f.name + "_bucket", inf, count, at);
    w.sample(f.name + "_sum", labels, count * r.unit() * 3, at);
    w.sample(f.name + "_count", labels, count, at);
  }
}

// Quantile lines, then _sum and _count, for each series. Summaries never carry timestamps,
// whatever the family's flag says.
void Summary(ExpositionWriter& w, RandomSource& r, const Family& f) {
  static const std::vector<std::vector<const char*>> layouts = {
      {"0.5", "0.9", "0.99"}, {"0.5", "0.95", "0.999"}, {"0", "0.25", "0.5", "0.75", "1"}};
  const auto& quantiles = layouts[r.below(3)];
  int series = f.labels.empty() ? 1 : r.between(1, 8);
  for (int s = 0; s < series; s++) {
    LabelSet labels = PickValues(r, f.labels);
    bool empty = r.percent(10);  // nothing observed yet: NaN quantiles, zero sum and count
    for (const char* q : quantiles) {
      LabelSet withQuantile = labels;
      withQuantile.emplace_back("quantile", q);
      w.sample(f.name, withQuantile, empty ? NAN : r.unit() * 5);
    }
    w.sample(f.name + "_sum", labels, empty ? 0 : r.unit() * 1e7);
    w.sample(f.name + "_count", labels, empty ? 0 : r.below(10000000));
  }
}

// A new family name: subsystem and subject (or measure), unique in the text.
std::string FamilyName(RandomSource& r, std::set<std::string>* used, const char* const* words, int count,
                       const char* suffix) {
  // First tries one subsystem with a word. If `used` already holds that name, it tries two
  // subsystems with a word, and repeats until one is new. `used` spans the whole text, so no
  // family name appears twice.
  for (;;) {
    std::string name = std::string(r.pick(kSubsystems)) + "_" + words[r.below(count)] + suffix;
    if (used->insert(name).second) return name;
    // Both picks can land on the same subsystem, giving names such as "cache_cache_reads_total".
    name = std::string(r.pick(kSubsystems)) + "_" + r.pick(kSubsystems) + "_" + words[r.below(count)] + suffix;
    if (used->insert(name).second) return name;
  }
}

void AddFamily(ExpositionWriter& w, RandomSource& r, std::set<std::string>* used) {
  // roll 0–43 makes a counter (its name ends in "_total"), 44–77 a gauge, 78–90 a histogram and
  // 91–99 a summary. The last two both take their names from kMeasures.
  int roll = r.below(100);
  const char* type = roll < 44 ? "counter" : roll < 78 ? "gauge" : roll < 91 ? "histogram" : "summary";
  std::string name = roll < 44   ? FamilyName(r, used, kSubjects, 13, "_total")
                     : roll < 78 ? FamilyName(r, used, kGauges, 9, "")
                                 : FamilyName(r, used, kMeasures, 7, "");
  Family f{name, ChooseLabels(r), r.percent(10)};
  // The help subject is the name after its first underscore: "http_server_requests_total" gives
  // "server_requests_total".
  w.family(f.name, type, Help(r, name.substr(name.find('_') + 1)));
  // Inside the first branch, a roll of 44 or more is a gauge, which lets Value return an infinity.
  if (roll < 78)
    CounterOrGauge(w, r, f, roll >= 44);
  else if (roll < 91)
    Histogram(w, r, f);
  else
    Summary(w, r, f);
}

// Fixed, unlabeled process families written ahead of the random ones; they draw nothing from the
// random source.
void ProcessFamilies(ExpositionWriter& w) {
  w.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  w.sample("process_cpu_seconds_total", {}, 18234.56);
  w.family("process_open_fds", "gauge", "Number of open file descriptors.");
  w.sample("process_open_fds", {}, 312);
  w.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  w.sample("process_max_fds", {}, 1048576);
  w.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  w.sample("process_resident_memory_bytes", {}, 287342592);
  w.family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
  w.sample("process_start_time_seconds", {}, 1765459123.45);
}

}  // namespace

std::string BigExpositionText() {
  // A fixed seed makes the text the same bytes on every run. Any change to the order or number of
  // draws above changes every family after it.
  RandomSource random(0x62696770726f6d);
  ExpositionWriter w;
  // Sets the text directly so that a comment line comes before the first family.
  w.text() = "# Exposition text generated for the benchmarks: one process, many subsystems.\n";
  ProcessFamilies(w);
  std::set<std::string> used;
  while (w.text().size() < kTargetSize) AddFamily(w, random, &used);
  return w.text();
}
