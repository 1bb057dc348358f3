// Internal interface of the prometheus module: module state, metric mappings, remote-write
// processing and the receiver. Nothing here is visible outside the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kavori.h>
#include <kv_agent.h>

#define PROMETHEUS_DEBUG_TAG L"prometheus"

class ScrapeTarget;

// One "/Prometheus/Metric" value: which Prometheus metric becomes which agent metric.
struct MetricMapping {
  wchar_t name[256];          // Prometheus metric name
  char nameUtf8[256];         // the same in UTF-8; compared with series and sample names
  wchar_t metricName[256];    // agent metric name the values are pushed under
  StringList instanceLabels;  // labels whose values become the pushed metric's arguments
  StringList valueLabels;     // labels whose values are pushed as text (four-part mappings)
  bool useValue;              // true: push the sample value; false: push the value labels
};

// Upper bound of a remote-write body as received ("/Prometheus/MaxRequestSize").
constexpr uint64_t DEFAULT_MAX_REQUEST_SIZE = 32 * 1024 * 1024;

// Receiver threads, the bounds on what all connections together may hold and how fast a
// connection must make progress ("/Prometheus/ReceiverThreads", "MaxConnections",
// "IdleTimeout", "MaxBufferedBytes", "HeaderTimeout", "MinUploadRate").
constexpr unsigned int DEFAULT_RECEIVER_THREADS = 1;
constexpr unsigned int DEFAULT_MAX_CONNECTIONS = 256;
constexpr unsigned int DEFAULT_IDLE_TIMEOUT = 30;  // seconds without traffic on a connection
constexpr uint64_t DEFAULT_MAX_BUFFERED_BYTES = 256 * 1024 * 1024;
constexpr unsigned int DEFAULT_HEADER_TIMEOUT = 10;    // seconds for a request's headers
constexpr unsigned int DEFAULT_MIN_UPLOAD_RATE = 500;  // bytes per second of a body

void DestroyScrapeTarget(ScrapeTarget* target);  // the targets array's destructor (scrape_targets.cpp)

// Module state, in one struct. Mappings, targets and the receiver's limits are written during
// initialisation only and read without locks afterwards; both arrays own their elements until
// the module is unloaded.
struct PrometheusModuleState {
  ObjectArray<MetricMapping> mappings{16, 16, Ownership::True, [](MetricMapping* m) { delete m; }};
  ObjectArray<ScrapeTarget> targets{8, 8, Ownership::True, DestroyScrapeTarget};
  uint64_t maxRequestSize = DEFAULT_MAX_REQUEST_SIZE;
  unsigned int receiverThreads = DEFAULT_RECEIVER_THREADS;
  unsigned int maxConnections = DEFAULT_MAX_CONNECTIONS;
  unsigned int idleTimeout = DEFAULT_IDLE_TIMEOUT;
  uint64_t maxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
  unsigned int headerTimeout = DEFAULT_HEADER_TIMEOUT;
  unsigned int minUploadRate = DEFAULT_MIN_UPLOAD_RATE;
};
extern PrometheusModuleState g_prometheus;

// Largest uncompressed body we accept: a snappy header may announce up to 4 GiB, and counts
// of fields in a request are kept as int, so anything larger is refused before allocating.
constexpr uint64_t MAX_UNCOMPRESSED_SIZE = 256 * 1024 * 1024;

// ---- lifecycle ------------------------------------------------------------------------------
KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config* config);
bool PrometheusInit(Config* config);
void PrometheusShutdown();
// Destroys mappings and targets as unloading the module does (tests reuse one process).
void PrometheusClearState();
extern ModuleRegistration g_prometheusRegistration;

// ---- configuration (config_keys.cpp has the keys, defaults and limits) ----------------------
// The [Prometheus] section as configured; mappings and targets are read by their own code.
struct PrometheusSettings {
  bool enableReceiver;
  std::wstring address;
  uint32_t port;  // only the low 16 bits count
  std::wstring endpoint;
  uint64_t maxRequestSize;
  std::wstring tlsCertificate;
  std::wstring tlsKey;
  std::wstring tlsClientCa;
  std::wstring tlsPriorities;
  std::wstring login;
  std::wstring password;
  std::wstring bearerToken;
  uint32_t receiverThreads;
  uint32_t maxConnections;
  uint32_t idleTimeout;
  uint32_t headerTimeout;
  uint32_t minUploadRate;  // 0: no minimum
  uint64_t maxBufferedBytes;
  bool spreadScrapes;  // targets start at offsets of their own within the interval
};

// One [Prometheus/Targets/NAME] section.
struct TargetSettings {
  std::wstring url;
  uint32_t scrapeInterval;  // seconds, at least 1
  uint32_t timeout;         // seconds, at least 1
  std::wstring login;
  std::wstring password;
  std::wstring bearerToken;
  bool verifyCertificate;
  bool verifyHost;
  std::wstring caCertificate;
};

// Checks the section (unknown keys and sections, keys given twice, secrets cut short, values
// that do not convert: warnings) and reads it; a target's section is read on its own.
void LoadPrometheusConfig(const Config* config, PrometheusSettings* settings);
void ReadTargetSettings(const ConfigEntry* target, TargetSettings* settings);
const ConfigKeyRule* PrometheusConfigKeys();  // the tables, for the README's check
const ConfigKeyRule* PrometheusTargetKeys();

// ---- metric mappings ------------------------------------------------------------------------
void LoadMetricMappings(Config* config);

// ApplyMetricMapping keeps at most 1023 characters of a label value, and they never take more
// than this many bytes of UTF-8: a lookup may hand out only that much of a longer value.
constexpr size_t MAX_LOOKUP_VALUE_BYTES = 4 * 1023;

// Returns a label's value (UTF-8) by name, or null when the label is absent. A non-owning
// reference to a callable that lives for one ApplyMetricMapping call.
class LabelLookup {
public:
  template <typename F>
  LabelLookup(const F& f)  // NOLINT: implicit on purpose, callers pass lambdas
      : m_context(&f), m_call([](const void* c, const char* n) { return (*static_cast<const F*>(c))(n); }) {}
  const char* operator()(const char* name) const { return m_call(m_context, name); }

private:
  const void* m_context;
  const char* (*m_call)(const void*, const char*);
};

// "No mapping found" once per metric name within one scrape or one write request, instead of
// once per sample (a scrape of a node exporter holds thousands), and only for the first few
// names: after them, one line at the end of the pass counts the names not listed, so that a
// request of a million unmapped names writes a dozen lines, not a million. One per pass and
// thread.
class UnmappedNameLog {
public:
  static constexpr size_t kListedNames = 10;

  UnmappedNameLog();
  ~UnmappedNameLog();           // writes the count of the names that were not listed
  void note(const char* name);  // lists the name the first time it is noted, up to kListedNames

private:
  void compact();

  bool m_enabled;  // debug level of the tag high enough for the message
  std::vector<std::string> m_listed;
  std::vector<uint64_t> m_others;  // hashes of further names, duplicates removed by compact()
  size_t m_compactAt;
};

// Finds the first mapping of `name` and pushes one value built from `value` and the labels.
// Called from the receiver thread and from scraper threads at the same time. A name without
// mapping is noted in `unmapped` (logged every time when null).
void ApplyMetricMapping(const char* name, double value, const LabelLookup& lookup, UnmappedNameLog* unmapped = nullptr);
// ApplyMetricMapping in two steps, for the samples of one remote-write series: they share
// their name and labels, so the pushed name (and a four-part mapping's text) is built once by
// prepare() and each sample only pushes. Reusable; one per thread.
class MappedPush {
public:
  // Finds the first mapping of `name` and builds what is pushed from the labels; false when
  // the name has no mapping (then push() must not be called).
  bool prepare(const char* name, const LabelLookup& lookup);
  // Pushes one value (a four-part mapping pushes its text instead) and logs it.
  void push(double value) const;

private:
  const MetricMapping* m_mapping = nullptr;
  StringBuffer m_name;
  StringBuffer m_text;
};

// Whether ApplyMetricMapping would find a mapping for this name.
bool HasMetricMapping(const char* name);
// Appends one metric argument, in double quotes (inner quotes doubled) when it holds a
// quote, a parenthesis or a comma, so that the agent's argument parser reads it back.
void AppendMetricArgument(StringBuffer& buffer, const wchar_t* text);

// ---- remote write ---------------------------------------------------------------------------
// Decompresses (snappy block format), decodes and processes one request body; true when the
// body decoded, whatever the mapping outcome. Runs on the receiver thread.
bool HandleWriteRequestBody(const char* body, size_t length);

// Shutdown: a walk or dump in progress stops at its next series or sample, and bodies handled
// from then on are checked but not walked, so that stopping the receiver never waits for a
// large request (a body of 256 MiB may hold a hundred million samples, a minute of pushes).
// Initialisation undoes it. Any thread.
void AbandonWriteRequests(bool abandon);
bool WriteRequestsAbandoned();

// ---- receiver -------------------------------------------------------------------------------
bool StartReceiver(const wchar_t* address, uint16_t port, const wchar_t* endpoint);
void StopReceiver();
// Bytes held at this moment by the bodies of all requests in progress (at most
// g_prometheus.maxBufferedBytes). Any thread.
uint64_t ReceiverBufferedBytes();

// ---- scraping -------------------------------------------------------------------------------
void LoadScrapeTargets(Config* config, bool spreadScrapes);
void StartScrapers();
void StopScrapers();
