// Entry point, registration record, initialisation and shutdown of the prometheus module.
#include "prometheus.h"
#include "handlers.h"
#include "receiver_security.h"
#include "scrape_target.h"

ObjectArray<MetricMapping> g_mappings(16, 16, Ownership::True, [](MetricMapping* m) { delete m; });
ObjectArray<ScrapeTarget> g_targets(8, 8, Ownership::True, [](ScrapeTarget* t) { delete t; });
uint64_t g_maxRequestSize = DEFAULT_MAX_REQUEST_SIZE;
unsigned int g_receiverThreads = DEFAULT_RECEIVER_THREADS;
unsigned int g_maxConnections = DEFAULT_MAX_CONNECTIONS;
unsigned int g_idleTimeout = DEFAULT_IDLE_TIMEOUT;
uint64_t g_maxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
unsigned int g_headerTimeout = DEFAULT_HEADER_TIMEOUT;
unsigned int g_minUploadRate = DEFAULT_MIN_UPLOAD_RATE;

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
};

static ListDefinition s_lists[] = {
    {L"Prometheus.LabelValues(*)", LabelValuesHandler, nullptr, L"", {}},
    {L"Prometheus.Targets", TargetListHandler, nullptr, L"", {}},
};

static TableDefinition s_tables[] = {
    {L"Prometheus.Series(*)", SeriesTableHandler, nullptr, L"LABELS", L"Prometheus: time series of metric", {}},
    {L"Prometheus.Targets", TargetTableHandler, nullptr, L"NAME", L"Prometheus: configured scrape targets", {}},
};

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

KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config* config) {
  (void)config;
  *record = &g_prometheusRegistration;
  return true;
}

// Threads and the limits that bound the receiver's memory whatever many clients send at once.
static void ApplyReceiverLimits(const PrometheusSettings& s) {
  g_maxRequestSize = s.maxRequestSize;
  g_receiverThreads = s.receiverThreads;
  g_maxConnections = s.maxConnections;
  g_idleTimeout = s.idleTimeout;
  g_headerTimeout = s.headerTimeout;
  g_minUploadRate = s.minUploadRate;
  // One request of the largest size must always fit when it is alone.
  g_maxBufferedBytes = s.maxBufferedBytes < s.maxRequestSize ? s.maxRequestSize : s.maxBufferedBytes;
}

// Starts the receiver when enabled; false when it cannot run.
static bool InitReceiver(const PrometheusSettings& s) {
  uint16_t port = static_cast<uint16_t>(s.port & 0xFFFF);
  if (port == 0) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Port not configured");
    return false;
  }
  const wchar_t* endpoint = s.endpoint.c_str();
  const wchar_t* address = s.address.c_str();
  ApplyReceiverLimits(s);
  if (!LoadReceiverSecurity(s, &g_receiverSecurity) || !StartReceiver(address, port, endpoint)) return false;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"Prometheus remote write receiver initialized at %hs://%s:%d%s",
                  ReceiverScheme(g_receiverSecurity), address, static_cast<int>(port), endpoint);
  return true;
}

bool PrometheusInit(Config* config) {
  AbandonWriteRequests(false);
  PrometheusSettings settings;
  LoadPrometheusConfig(config, &settings);
  LoadMetricMappings(config);
  LoadScrapeTargets(config);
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

void PrometheusClearState() {
  AbandonWriteRequests(false);
  g_mappings.clear();
  g_targets.clear();
  g_maxRequestSize = DEFAULT_MAX_REQUEST_SIZE;
  g_receiverSecurity.clear();
  g_receiverThreads = DEFAULT_RECEIVER_THREADS;
  g_maxConnections = DEFAULT_MAX_CONNECTIONS;
  g_idleTimeout = DEFAULT_IDLE_TIMEOUT;
  g_maxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
  g_headerTimeout = DEFAULT_HEADER_TIMEOUT;
  g_minUploadRate = DEFAULT_MIN_UPLOAD_RATE;
}
