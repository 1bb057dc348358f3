// Entry point, registration record, initialisation and shutdown of the prometheus module.
#include "prometheus_module.h"
#include "handlers.h"
#include "receiver_security.h"
#include "receiver_stats.h"
#include "scrape_target.h"

// The module's single state: PrometheusInit fills it from the configuration, and
// PrometheusClearState puts it back to its defaults so one process can load the module again.
PrometheusModuleState g_prometheus;

// The third field is a code for handlers shared by several metrics: TargetStateHandler and
// ReceiverStatsHandler each tell their metrics apart by one letter. Letters are unique within a
// handler but not across handlers: B is bad lines for a target but busy refusals for the receiver.
// A new metric on either handler needs a letter that handler does not already use.
static MetricDefinition s_metrics[] = {
    {L"Prometheus.LabelValue(*)",
     LabelValueHandler,
     nullptr,
     MetricDataType::String,
     L"Prometheus: value of label of metric {instance}",
     {}},
    {L"Prometheus.Target.LastScrapeTime(*)",
     TargetStateHandler,
     L"T",
     MetricDataType::UInt64,
     L"Prometheus: timestamp of last scrape of target {instance}",
     {}},
    {L"Prometheus.Target.SampleCount(*)",
     TargetStateHandler,
     L"C",
     MetricDataType::UInt32,
     L"Prometheus: number of samples in last successful scrape of target {instance}",
     {}},
    {L"Prometheus.Target.Status(*)",
     TargetStateHandler,
     L"S",
     MetricDataType::Int32,
     L"Prometheus: status of last scrape of target {instance}",
     {}},
    {L"Prometheus.Value(*)",
     ValueHandler,
     nullptr,
     MetricDataType::Float,
     L"Prometheus: value of metric {instance}",
     {}},
    // Health of the scrape targets and of the receiver.
    {L"Prometheus.Target.LastScrapeDuration(*)",
     TargetStateHandler,
     L"D",
     MetricDataType::UInt32,
     L"Prometheus: duration of last scrape of target {instance}, milliseconds",
     {}},
    {L"Prometheus.Target.LastPageSize(*)",
     TargetStateHandler,
     L"P",
     MetricDataType::UInt64,
     L"Prometheus: size of page of last scrape of target {instance}, bytes",
     {}},
    {L"Prometheus.Target.LastBadLines(*)",
     TargetStateHandler,
     L"B",
     MetricDataType::UInt32,
     L"Prometheus: unreadable lines in last scrape of target {instance}",
     {}},
    {L"Prometheus.Target.LastError(*)",
     TargetStateHandler,
     L"E",
     MetricDataType::String,
     L"Prometheus: error of last scrape of target {instance}",
     {}},
    {L"Prometheus.Receiver.Requests.Accepted", ReceiverStatsHandler, L"A", MetricDataType::UInt64,
     L"Prometheus: remote-write requests accepted", {}},
    {L"Prometheus.Receiver.Requests.AuthRefused", ReceiverStatsHandler, L"U", MetricDataType::UInt64,
     L"Prometheus: remote-write requests refused for credentials or client certificate", {}},
    {L"Prometheus.Receiver.Requests.TooLarge", ReceiverStatsHandler, L"L", MetricDataType::UInt64,
     L"Prometheus: remote-write requests refused as too large", {}},
    {L"Prometheus.Receiver.Requests.Busy", ReceiverStatsHandler, L"B", MetricDataType::UInt64,
     L"Prometheus: remote-write requests and connections refused as server busy", {}},
    {L"Prometheus.Receiver.Requests.BadBody", ReceiverStatsHandler, L"D", MetricDataType::UInt64,
     L"Prometheus: remote-write requests with an empty or unreadable body", {}},
    {L"Prometheus.Receiver.SamplesReceived", ReceiverStatsHandler, L"R", MetricDataType::UInt64,
     L"Prometheus: samples in accepted remote-write requests", {}},
    {L"Prometheus.Receiver.SamplesPushed", ReceiverStatsHandler, L"P", MetricDataType::UInt64,
     L"Prometheus: samples pushed to the agent", {}},
    {L"Prometheus.Receiver.BytesReceived", ReceiverStatsHandler, L"Y", MetricDataType::UInt64,
     L"Prometheus: remote-write body bytes received", {}},
    {L"Prometheus.Receiver.OpenConnections", ReceiverStatsHandler, L"C", MetricDataType::UInt64,
     L"Prometheus: open receiver connections", {}},
    {L"Prometheus.Receiver.LastRequestTime", ReceiverStatsHandler, L"T", MetricDataType::UInt64,
     L"Prometheus: timestamp of last accepted remote-write request", {}},
};

// Prometheus.Targets is registered both here and in s_tables, each with its own handler.
static ListDefinition s_lists[] = {
    {L"Prometheus.LabelValues(*)", LabelValuesHandler, nullptr, L"", {}},
    {L"Prometheus.Targets", TargetListHandler, nullptr, L"", {}},
};

static TableDefinition s_tables[] = {
    {L"Prometheus.Series(*)", SeriesTableHandler, nullptr, L"LABELS", L"Prometheus: time series of metric", {}},
    {L"Prometheus.Targets", TargetTableHandler, nullptr, L"NAME", L"Prometheus: configured scrape targets", {}},
};

// The three counts are derived with sizeof from the arrays, so adding an entry to s_metrics,
// s_lists or s_tables needs no change here.
ModuleRegistration g_prometheusRegistration = {
    KV_MODULE_MAGIC,
    L"PROMETHEUS",
    KV_AGENT_VERSION_STRING,
    PrometheusInit,
    PrometheusShutdown,
    nullptr,  // no command handler
    nullptr,
    nullptr,
    sizeof(s_metrics) / sizeof(s_metrics[0]),
    s_metrics,
    sizeof(s_lists) / sizeof(s_lists[0]),
    s_lists,
    sizeof(s_tables) / sizeof(s_tables[0]),
    s_tables,
    {},
};

// The configuration is not read at registration; PrometheusInit reads it.
KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config* config) {
  (void)config;
  *record = &g_prometheusRegistration;
  return true;
}

// Threads and the limits that bound the receiver's memory whatever many clients send at once.
static void ApplyReceiverLimits(const PrometheusSettings& s) {
  // The receiver reads these fields without locks once it runs, so they are copied before
  // StartReceiver. In the buffered limit below, MaxRequestSize 64 MiB with MaxBufferedBytes 16 MiB
  // raises the buffered limit to 64 MiB.
  g_prometheus.maxRequestSize = s.maxRequestSize;
  g_prometheus.receiverThreads = s.receiverThreads;
  g_prometheus.maxConnections = s.maxConnections;
  g_prometheus.idleTimeout = s.idleTimeout;
  g_prometheus.headerTimeout = s.headerTimeout;
  g_prometheus.minUploadRate = s.minUploadRate;
  // One request of the largest size must always fit when it is alone.
  g_prometheus.maxBufferedBytes = s.maxBufferedBytes < s.maxRequestSize ? s.maxRequestSize : s.maxBufferedBytes;
}

// Starts the receiver when enabled; false when it cannot run.
static bool InitReceiver(const PrometheusSettings& s) {
  // Only the low 16 bits are used. A configured 65536 becomes 0 and is refused below, and 65537
  // becomes port 1.
  uint16_t port = static_cast<uint16_t>(s.port & 0xFFFF);
  if (port == 0) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Port not configured");
    return false;
  }
  // These pointers point into the strings of `s`, which outlives StartReceiver and the log line
  // that use them.
  const wchar_t* endpoint = s.endpoint.c_str();
  const wchar_t* address = s.address.c_str();
  ApplyReceiverLimits(s);
  // The limits above are applied first. If the security settings fail to load, the receiver is
  // never started, and either failure makes initialisation fail.
  if (!LoadReceiverSecurity(s, &g_receiverSecurity) || !StartReceiver(address, port, endpoint)) return false;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"Prometheus remote write receiver initialized at %hs://%s:%d%s",
                  ReceiverScheme(g_receiverSecurity), address, static_cast<int>(port), endpoint);
  return true;
}

bool PrometheusInit(Config* config) {
  // Clears an abandon flag left by an earlier shutdown, so that bodies are walked again.
  AbandonWriteRequests(false);
  PrometheusSettings settings;
  LoadPrometheusConfig(config, &settings);
  // Mappings and targets are read without locks once threads run. They must therefore be loaded
  // before the receiver and the scrapers start.
  LoadMetricMappings(config);
  LoadScrapeTargets(config, settings.spreadScrapes);
  // A disabled receiver is skipped. A failing receiver fails the whole initialisation, and the
  // scrapers are then never started.
  if (settings.enableReceiver && !InitReceiver(settings)) return false;
  StartScrapers();
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"Prometheus subagent initialized");
  return true;
}

void PrometheusShutdown() {
  AbandonWriteRequests(true);  // a request being walked must not hold up the stop
  StopReceiver();
  StopScrapers();
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"Prometheus subagent shutdown");
}

// Clearing the owning arrays destroys their elements: mappings are deleted and targets go through
// DestroyScrapeTarget. The abandon flag, the security settings and the receiver counters are reset
// as well.
void PrometheusClearState() {
  AbandonWriteRequests(false);
  g_prometheus.mappings.clear();
  g_prometheus.targets.clear();
  g_prometheus.maxRequestSize = DEFAULT_MAX_REQUEST_SIZE;
  g_receiverSecurity.clear();
  g_prometheus.receiverThreads = DEFAULT_RECEIVER_THREADS;
  g_prometheus.maxConnections = DEFAULT_MAX_CONNECTIONS;
  g_prometheus.idleTimeout = DEFAULT_IDLE_TIMEOUT;
  g_prometheus.maxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
  g_prometheus.headerTimeout = DEFAULT_HEADER_TIMEOUT;
  g_prometheus.minUploadRate = DEFAULT_MIN_UPLOAD_RATE;
  g_receiverStats.reset();
}
