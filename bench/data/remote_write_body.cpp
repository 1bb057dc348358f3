// The remote-write body: what a Prometheus server sends after scraping node exporters,
// kubelets, kube-state-metrics and instrumented services of a few clusters. Encoded by hand
// (the schema's wire format is small), so the input does not come from the code it measures.
#include <snappy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "generators.h"
#include "random_source.h"

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Metric names of one job (separated by blanks) and the port its targets listen on.
struct Job {
  // Becomes the value of the "job" label on every series generated from this entry.
  const char* job;
  // Appended after a colon to the instance address, so all targets of a job share one port.
  const char* port;
  // Split on whitespace in RemoteWriteBody; each word becomes one entry that can be drawn as a
  // series name.
  const char* names;
};

// The order of entries and names fixes which name each random index maps to, so reordering, adding
// or removing a name changes every generated body.
const Job kJobs[] = {
    {"node", "9100",
     "node_cpu_seconds_total node_cpu_guest_seconds_total node_load1 node_load5 node_load15 "
     "node_memory_MemTotal_bytes node_memory_MemFree_bytes node_memory_MemAvailable_bytes "
     "node_memory_Buffers_bytes node_memory_Cached_bytes node_memory_SwapTotal_bytes "
     "node_memory_SwapFree_bytes node_memory_Active_bytes node_memory_Inactive_bytes "
     "node_memory_Dirty_bytes node_filesystem_avail_bytes node_filesystem_free_bytes "
     "node_filesystem_size_bytes node_filesystem_files node_filesystem_files_free "
     "node_filesystem_readonly node_disk_read_bytes_total node_disk_written_bytes_total "
     "node_disk_reads_completed_total node_disk_writes_completed_total node_disk_io_time_seconds_total "
     "node_disk_io_now node_network_receive_bytes_total node_network_transmit_bytes_total "
     "node_network_receive_packets_total node_network_transmit_packets_total "
     "node_network_receive_errs_total node_network_transmit_errs_total node_network_receive_drop_total "
     "node_network_transmit_drop_total node_network_up node_network_mtu_bytes node_hwmon_temp_celsius "
     "node_hwmon_temp_max_celsius node_systemd_unit_state node_boot_time_seconds node_time_seconds "
     "node_context_switches_total node_intr_total node_forks_total node_procs_running node_procs_blocked "
     "node_entropy_available_bits node_filefd_allocated node_uname_info"},
    {"kubelet", "10250",
     "container_cpu_usage_seconds_total container_cpu_user_seconds_total "
     "container_cpu_system_seconds_total container_cpu_cfs_periods_total "
     "container_cpu_cfs_throttled_periods_total container_cpu_cfs_throttled_seconds_total "
     "container_memory_usage_bytes container_memory_working_set_bytes container_memory_rss "
     "container_memory_cache container_memory_swap container_memory_failcnt "
     "container_memory_max_usage_bytes container_fs_reads_bytes_total container_fs_writes_bytes_total "
     "container_fs_usage_bytes container_fs_limit_bytes container_network_receive_bytes_total "
     "container_network_transmit_bytes_total container_network_receive_packets_total "
     "container_network_transmit_packets_total container_network_receive_errors_total "
     "container_network_transmit_errors_total container_spec_cpu_shares container_spec_cpu_quota "
     "container_spec_cpu_period container_spec_memory_limit_bytes container_last_seen "
     "container_start_time_seconds container_threads"},
    {"kube-state-metrics", "8080",
     "kube_pod_info kube_pod_owner kube_pod_status_phase kube_pod_status_ready kube_pod_status_scheduled "
     "kube_pod_container_info kube_pod_container_status_ready kube_pod_container_status_running "
     "kube_pod_container_status_restarts_total kube_pod_container_status_waiting "
     "kube_pod_container_status_terminated kube_pod_container_resource_requests "
     "kube_pod_container_resource_limits kube_pod_created kube_pod_start_time kube_pod_labels "
     "kube_deployment_status_replicas kube_deployment_status_replicas_available "
     "kube_deployment_status_replicas_unavailable kube_deployment_status_replicas_updated "
     "kube_deployment_spec_replicas kube_deployment_metadata_generation "
     "kube_deployment_status_observed_generation kube_deployment_created kube_deployment_labels "
     "kube_replicaset_owner kube_replicaset_status_replicas kube_replicaset_spec_replicas kube_node_info "
     "kube_node_status_condition kube_node_status_capacity kube_node_status_allocatable "
     "kube_node_spec_unschedulable kube_namespace_status_phase kube_namespace_created kube_service_info "
     "kube_endpoint_address_available kube_configmap_info kube_secret_info kube_job_status_succeeded"},
    {"api", "8080",
     "http_requests_total http_request_duration_seconds_bucket http_request_duration_seconds_sum "
     "http_request_duration_seconds_count http_request_size_bytes_bucket http_request_size_bytes_sum "
     "http_request_size_bytes_count http_response_size_bytes_bucket http_response_size_bytes_sum "
     "http_response_size_bytes_count http_requests_in_flight http_server_errors_total "
     "http_client_requests_total http_client_request_duration_seconds_bucket "
     "http_client_request_duration_seconds_sum http_client_request_duration_seconds_count "
     "http_connections_open http_connections_total http_retries_total http_timeouts_total "
     "http_cache_hits_total http_cache_misses_total http_redirects_total http_auth_failures_total "
     "http_rate_limited_total"},
    {"grpc", "9090",
     "grpc_server_started_total grpc_server_handled_total grpc_server_msg_received_total "
     "grpc_server_msg_sent_total grpc_server_handling_seconds_bucket grpc_server_handling_seconds_sum "
     "grpc_server_handling_seconds_count grpc_client_started_total grpc_client_handled_total "
     "grpc_client_msg_received_total grpc_client_msg_sent_total grpc_client_handling_seconds_bucket "
     "grpc_client_handling_seconds_sum grpc_client_handling_seconds_count "
     "grpc_server_msg_received_bytes_total grpc_server_msg_sent_bytes_total "
     "grpc_client_msg_received_bytes_total grpc_client_msg_sent_bytes_total grpc_server_active_streams "
     "grpc_client_active_streams grpc_server_deadline_exceeded_total grpc_client_deadline_exceeded_total "
     "grpc_server_panics_total grpc_client_retries_total"},
    {"prometheus", "9090",
     "process_cpu_seconds_total process_resident_memory_bytes process_virtual_memory_bytes "
     "process_open_fds process_max_fds process_start_time_seconds go_goroutines go_threads "
     "go_gc_duration_seconds go_gc_duration_seconds_sum go_gc_duration_seconds_count "
     "go_memstats_alloc_bytes go_memstats_alloc_bytes_total go_memstats_heap_alloc_bytes "
     "go_memstats_heap_inuse_bytes go_memstats_heap_objects go_memstats_sys_bytes "
     "go_memstats_mallocs_total go_memstats_frees_total go_memstats_next_gc_bytes go_info up "
     "scrape_duration_seconds scrape_samples_scraped scrape_samples_post_metric_relabeling "
     "scrape_series_added promhttp_metric_handler_requests_total "
     "promhttp_metric_handler_requests_in_flight prometheus_build_info target_info"},
};

// string::compare clamps the length to the text, so a text shorter than the prefix simply compares
// unequal and needs no separate size check.
bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }
bool EndsWith(const std::string& text, const char* suffix) {
  // The size check must come first: for a shorter text, text.size() - n would wrap around to a
  // huge unsigned offset.
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// One of the 120 pods of the clusters (a replica set's hash and a random suffix).
std::string Pod(RandomSource& r) {
  // Built once on the first call from its own fixed seed, so the 120 names are the same whatever
  // state r is in; r only chooses among them.
  static const std::vector<std::string> pods = [] {
    static const char* const apps[] = {"api", "web", "worker", "ingest", "cache", "db"};
    static const char* const letters = "bcdfghjklmnpqrstvwxz2456789";
    RandomSource names(0x706f6473);
    std::vector<std::string> all;
    for (int i = 0; i < 120; i++) {
      // Gives names such as "api-7d9f8b6c3-" followed by five letters, so pods of one app share a
      // prefix that differs only in the digit.
      std::string pod = std::string(names.pick(apps)) + "-7d9f8b6c" + std::to_string(names.below(10)) + "-";
      // 27 is the length of letters, so every index is inside the string.
      for (int j = 0; j < 5; j++) pod += letters[names.below(27)];
      all.push_back(pod);
    }
    return all;
  }();
  // Consumes exactly one draw from r per call.
  return pods[r.below(static_cast<int>(pods.size()))];
}

// The labels a node exporter's series carry besides the common ones.
void NodeLabels(RandomSource& r, const std::string& name, const std::string& cluster, Labels* labels) {
  // Branches are chosen by name prefix; node metrics that match none of them, such as node_load1,
  // carry only the node label.
  static const char* const modes[] = {"idle", "iowait", "irq", "nice", "softirq", "steal", "system", "user"};
  static const char* const units[] = {"sshd.service", "kubelet.service", "containerd.service", "cron.service"};
  static const char* const states[] = {"active", "activating", "deactivating", "failed", "inactive"};
  static const char* const mounts[] = {"/", "/var/lib/docker", "/var/lib/kubelet", "/boot"};
  // Added for every node series and drawn before the branch, so hosts range over worker-0 to
  // worker-39 of the series' cluster.
  labels->emplace_back("node", "worker-" + std::to_string(r.below(40)) + "." + cluster + ".internal");
  if (StartsWith(name, "node_cpu_")) {
    labels->emplace_back("cpu", std::to_string(r.below(16)));
    labels->emplace_back("mode", r.pick(modes));
  } else if (StartsWith(name, "node_filesystem_")) {
    labels->emplace_back("device", "/dev/nvme0n1p" + std::to_string(r.between(1, 4)));
    labels->emplace_back("fstype", r.percent(80) ? "ext4" : "xfs");
    labels->emplace_back("mountpoint", r.pick(mounts));
  } else if (StartsWith(name, "node_disk_") || StartsWith(name, "node_network_")) {
    // Disk series always get nvme0n1, and network series split evenly between eth0 and cni0.
    labels->emplace_back("device", StartsWith(name, "node_disk_") ? "nvme0n1" : (r.percent(50) ? "eth0" : "cni0"));
  } else if (StartsWith(name, "node_hwmon_")) {
    labels->emplace_back("chip", "platform_coretemp_" + std::to_string(r.below(2)));
    labels->emplace_back("sensor", "temp" + std::to_string(r.between(1, 9)));
  } else if (name == "node_systemd_unit_state") {
    labels->emplace_back("name", r.pick(units));
    labels->emplace_back("state", r.pick(states));
    labels->emplace_back("type", "service");
  }
}

// Pod-level labels of kubelets, kube-state-metrics and services.
void PodLabels(RandomSource& r, const std::string& job, const std::string& name, Labels* labels) {
  static const char* const namespaces[] = {"default", "kube-system", "monitoring", "payments", "shop", "ingress"};
  static const char* const images[] = {"busybox:1.36", "nginx:1.25.3", "registry.local/shop/api:2.14.1",
                                       "registry.local/payments/worker:0.9.7",
                                       "quay.io/prometheus/node-exporter:v1.7.0"};
  // Every job routed here gets a namespace, including the prometheus job, whose series thus look
  // like they come from a pod.
  labels->emplace_back("namespace", r.pick(namespaces));
  // kube-state-metrics series about deployments, nodes, namespaces and the like carry no pod or
  // container; deployment series take the first 12 characters of a pod name, e.g. "api-7d9f8b6c".
  if (job == "kube-state-metrics" && !StartsWith(name, "kube_pod_")) {
    if (StartsWith(name, "kube_deployment_")) labels->emplace_back("deployment", Pod(r).substr(0, 12));
    return;
  }
  std::string pod = Pod(r);
  labels->emplace_back("pod", pod);
  // The container is the app part before the first dash, e.g. "web" for "web-7d9f8b6c4-xq2kz".
  labels->emplace_back("container", pod.substr(0, pod.find('-')));
  if (job == "kubelet") {
    char id[48];
    // Drawn independently of the pod, so one pod name can appear with different cgroup ids, e.g.
    // 42 gives "/kubepods/burstable/pod0042".
    snprintf(id, sizeof(id), "/kubepods/burstable/pod%04d", r.below(600));
    labels->emplace_back("id", id);
    labels->emplace_back("image", r.pick(images));
    labels->emplace_back("name", "k8s_" + pod);
  } else if (job == "kube-state-metrics") {
    // Computed from the name rather than from r, so it consumes no draws and one pod always gets
    // the same uid.
    uint32_t hash = 2166136261u;  // FNV-1a of the pod's name: one uid per pod
    for (char c : pod) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char uid[48];
    // The first group is the whole hash and the last four hex digits repeat its low 16 bits.
    snprintf(uid, sizeof(uid), "%08x-4c1e-4f0a-9b7d-2f6c8e1a%04x", hash, hash & 0xFFFF);
    labels->emplace_back("uid", uid);
    if (name == "kube_pod_status_phase")
      labels->emplace_back("phase", r.pick({"Pending", "Running", "Succeeded", "Failed"}));
  }
}

// Request labels of the instrumented services: handler, method and code, or the gRPC ones.
void RequestLabels(RandomSource& r, const std::string& job, const std::string& name, Labels* labels) {
  static const char* const bounds[] = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "+Inf"};
  // Requests of the api job belong to "shop-api"; those of the grpc job belong to "shop-backend".
  labels->emplace_back("service", job == "api" ? "shop-api" : "shop-backend");
  if (job == "api") {
    labels->emplace_back("handler",
                         r.pick({"/api/v1/orders", "/api/v1/items", "/api/v1/users/{id}", "/healthz", "/metrics"}));
    labels->emplace_back("method", r.pick({"GET", "POST", "PUT", "DELETE"}));
    // Only counters ending in _total get a status code; histograms and gauges do not.
    if (EndsWith(name, "_total")) labels->emplace_back("code", r.pick({"200", "201", "400", "404", "500"}));
  } else {
    labels->emplace_back("grpc_service", r.pick({"shop.v1.Orders", "shop.v1.Catalog", "payments.v2.Ledger"}));
    labels->emplace_back("grpc_method", r.pick({"Get", "List", "Create", "Update", "Stream"}));
    labels->emplace_back("grpc_type", r.pick({"unary", "server_stream", "client_stream", "bidi_stream"}));
    // Matches both grpc_server_handled_total and grpc_client_handled_total.
    if (name.find("handled") != std::string::npos)
      labels->emplace_back("grpc_code", r.pick({"OK", "NotFound", "Unavailable"}));
  }
  // Added last, after the job-specific labels, so only histogram bucket series carry a bound.
  if (EndsWith(name, "_bucket")) labels->emplace_back("le", r.pick(bounds));
}

// Draws from r in a fixed order; moving, adding or removing any draw here or in the helpers shifts
// every later value and changes the whole body.
Labels SeriesLabels(RandomSource& r, const Job& job, const std::string& name) {
  static const char* const clusters[] = {"prod-us-1", "prod-us-2", "prod-eu-1", "staging-eu-1"};
  static const char* const regions[] = {"us-east-1", "us-west-2", "eu-central-1", "eu-west-1"};
  // One index ties cluster, region and the address's third octet together: c = 2 gives prod-eu-1,
  // eu-central-1 and 10.20.2.x.
  int c = r.below(4);
  std::string cluster = clusters[c];
  Labels labels = {
      {"__name__", name},
      {"cluster", cluster},
      {"env", cluster.substr(0, cluster.find('-'))},
      {"instance", "10.20." + std::to_string(c) + "." + std::to_string(r.between(10, 25)) + ":" + job.port},
      {"job", job.job},
      {"region", regions[c]}};
  std::string j = job.job;
  if (j == "node")
    NodeLabels(r, name, cluster, &labels);
  else
    PodLabels(r, j, name, &labels);
  // api and grpc series get both pod labels and request labels.
  if (j == "api" || j == "grpc") RequestLabels(r, j, name, &labels);
  // An exact match, so the _sum and _count series of this summary get no quantile.
  if (name == "go_gc_duration_seconds") labels.emplace_back("quantile", r.pick({"0", "0.25", "0.5", "0.75", "1"}));
  // Pairs sort by name and then by value; "__name__" comes first because '_' sorts before
  // lowercase letters. Remote-write receivers expect labels sorted by name.
  std::sort(labels.begin(), labels.end());
  return labels;
}

// Protocol buffers wire format: varints, length-delimited fields and 64-bit fixed fields.
void Varint(std::string* out, uint64_t v) {
  // Emits 7 bits per byte, low group first, setting the high bit while more follow: 300 becomes
  // 0xAC 0x02.
  for (; v >= 0x80; v >>= 7) *out += static_cast<char>((v & 0x7F) | 0x80);
  *out += static_cast<char>(v);
}

void Bytes(std::string* out, int field, const std::string& bytes) {
  // The tag is field << 3 with wire type 2 (length-delimited): field 1 gives 0x0A and field 2
  // gives 0x12.
  Varint(out, static_cast<uint64_t>(field) << 3 | 2);
  Varint(out, bytes.size());
  *out += bytes;
}

// TimeSeries { repeated Label labels = 1; repeated Sample samples = 2; }, Label { name = 1;
// value = 2; }, Sample { double value = 1; int64 timestamp = 2; }.
std::string TimeSeries(const Labels& labels, double value, int64_t timestampMs) {
  std::string series;
  // Each label is first encoded as its own Label message, then nested in field 1 of the series.
  for (const auto& label : labels) {
    std::string encoded;
    Bytes(&encoded, 1, label.first);
    Bytes(&encoded, 2, label.second);
    Bytes(&series, 1, encoded);
  }
  // 0x09 is the tag of field 1 with wire type 1 (fixed64), for the double value.
  std::string sample(1, '\x09');
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  // Writes the double's bits low byte first, which is the little-endian order fixed64 fields
  // require on any host.
  for (int i = 0; i < 8; i++) sample += static_cast<char>(bits >> (8 * i));
  // 0x10 is the tag of field 2 with wire type 0 (varint), for the timestamp.
  sample += '\x10';
  Varint(&sample, static_cast<uint64_t>(timestampMs));
  Bytes(&series, 2, sample);
  return series;
}

// Counters and byte counts are whole numbers; flags 0 or 1; a few fractions.
double SampleValue(RandomSource& r) {
  // Chances by roll: 8% zero, 9% one, 28% large whole numbers below 1e10, 35% whole numbers below
  // 100000, and 20% values with two decimals.
  int roll = r.below(100);
  if (roll < 8) return 0;
  if (roll < 17) return 1;
  if (roll < 45) return std::floor(r.unit() * 1e10);
  if (roll < 80) return r.below(100000);
  // For example, unit() = 0.123456 gives 12345.6, which rounds to 12346, giving 123.46.
  return std::round(r.unit() * 1e5) / 1e2;
}

}  // namespace

// Builds a compressed remote-write body of 2000 series with one sample each; a fixed seed makes
// every call return the same bytes.
std::string RemoteWriteBody() {
  // Every sample carries this same timestamp.
  const int64_t kScrapeTimeMs = 1797092098583;  // one scrape of every target
  RandomSource random(0x72656d6f7465);
  std::vector<std::pair<const Job*, std::string>> names;
  for (const Job& job : kJobs) {
    std::istringstream list(job.names);
    // A name is drawn with equal chance from the flattened list, so jobs with longer lists
    // contribute more series.
    for (std::string name; list >> name;) names.emplace_back(&job, name);
  }
  std::string request;  // WriteRequest { repeated TimeSeries timeseries = 1; }
  for (int i = 0; i < 2000; i++) {
    // Names are drawn with replacement, and a repeated name can even produce an identical label
    // set; duplicates are kept.
    const auto& pick = names[random.below(static_cast<int>(names.size()))];
    Labels labels = SeriesLabels(random, *pick.first, pick.second);
    // Each series is appended as a length-delimited field 1 of the WriteRequest, so the request is
    // just these fields concatenated.
    Bytes(&request, 1, TimeSeries(labels, SampleValue(random), kScrapeTimeMs));
  }
  std::string body;
  // snappy::Compress writes the raw block format, which is what remote-write bodies carry, not the
  // framed stream format.
  snappy::Compress(request.data(), request.size(), &body);
  return body;
}
