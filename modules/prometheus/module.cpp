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

// Threads and the limits that bound the receiver's memory whatever many clients send at once;
// 0 keeps a default.
static void ReadReceiverLimits(Config* config) {
  auto read = [config](const wchar_t* key, unsigned int defaultValue) {
    unsigned int value = config->getValueAsUInt(key, defaultValue, 0);
    return value != 0 ? value : defaultValue;
  };
  g_receiverThreads = read(L"/Prometheus/ReceiverThreads", DEFAULT_RECEIVER_THREADS);
  g_maxConnections = read(L"/Prometheus/MaxConnections", DEFAULT_MAX_CONNECTIONS);
  g_idleTimeout = read(L"/Prometheus/IdleTimeout", DEFAULT_IDLE_TIMEOUT);
  g_headerTimeout = read(L"/Prometheus/HeaderTimeout", DEFAULT_HEADER_TIMEOUT);
  // 0 here means no minimum rate (the idle time-out alone then bounds a slow body).
  g_minUploadRate = config->getValueAsUInt(L"/Prometheus/MinUploadRate", DEFAULT_MIN_UPLOAD_RATE, 0);
  g_maxBufferedBytes = config->getValueAsUInt64(L"/Prometheus/MaxBufferedBytes", DEFAULT_MAX_BUFFERED_BYTES, 0);
  if (g_maxBufferedBytes == 0) g_maxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
  // One request of the largest size must always fit when it is alone.
  if (g_maxBufferedBytes < g_maxRequestSize) g_maxBufferedBytes = g_maxRequestSize;
}

// Starts the receiver when enabled; false when it cannot run.
static bool InitReceiver(Config* config) {
  uint16_t port = static_cast<uint16_t>(config->getValueAsUInt(L"/Prometheus/Port", 9090, 0) & 0xFFFF);
  if (port == 0) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Port not configured");
    return false;
  }
  const wchar_t* endpoint = config->getValue(L"/Prometheus/Endpoint", L"/api/v1/write", 0);
  const wchar_t* address = config->getValue(L"/Prometheus/Address", L"127.0.0.1", 0);
  // Bodies are held in memory until complete: bound them. 0 keeps the default.
  g_maxRequestSize = config->getValueAsUInt64(L"/Prometheus/MaxRequestSize", DEFAULT_MAX_REQUEST_SIZE, 0);
  if (g_maxRequestSize == 0) g_maxRequestSize = DEFAULT_MAX_REQUEST_SIZE;
  ReadReceiverLimits(config);
  if (!LoadReceiverSecurity(config, &g_receiverSecurity) || !StartReceiver(address, port, endpoint)) return false;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"Prometheus remote write receiver initialized at %hs://%s:%d%s",
                  ReceiverScheme(g_receiverSecurity), address, static_cast<int>(port), endpoint);
  return true;
}

bool PrometheusInit(Config* config) {
  AbandonWriteRequests(false);
  CheckPrometheusConfig(config);
  LoadMetricMappings(config);
  LoadScrapeTargets(config);
  if (config->getValueAsBoolean(L"/Prometheus/EnableReceiver", true, 0) && !InitReceiver(config)) return false;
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
