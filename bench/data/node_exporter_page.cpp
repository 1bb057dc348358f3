// The node exporter's page of a small virtual machine: four CPUs, two disks, four file
// systems, three network interfaces.
#include <cmath>
#include <string>
#include <vector>

#include "exposition_writer.h"
#include "generators.h"
#include "random_source.h"

namespace {

// Written in this order for each CPU by Cpus: 8 modes × 4 CPUs give 32 series of
// node_cpu_seconds_total.
const char* const kCpuModes[] = {"idle", "iowait", "irq", "nice", "softirq", "steal", "system", "user"};
// OneLabel is called with 2 in Disks, matching this array's length.
const char* const kDisks[] = {"vda", "vdb"};
// OneLabel is called with 3 in Network, matching this array's length.
const char* const kInterfaces[] = {"eth0", "ifb0", "lo"};
// Complete label sets, one per file system, with names already in sorted order (device, fstype,
// mountpoint). FileSystems copies all four for each gauge.
const LabelSet kFileSystems[] = {
    {{"device", "/dev/vda"}, {"fstype", "ext4"}, {"mountpoint", "/"}},
    {{"device", "/dev/vdb1"}, {"fstype", "xfs"}, {"mountpoint", "/var/lib/data"}},
    {{"device", "tmpfs"}, {"fstype", "tmpfs"}, {"mountpoint", "/run"}},
    {{"device", "tmpfs"}, {"fstype", "tmpfs"}, {"mountpoint", "/run/user/1000"}},
};

// A plausible reading: whole numbers of every size, some fractions, many zeros.
double Reading(RandomSource& r) {
  // Each of the five cases is equally likely. Case 2 gives whole numbers up to 10^12, which
  // GoFloat writes in exponent form from 10^6 on. Case 3 gives hundredths, e.g. unit 0.123456 →
  // round(12345.6) = 12346 → 123.46. The default gives the raw unit value.
  switch (r.below(5)) {
    case 0: return 0;
    case 1: return r.below(1000);
    case 2: return std::floor(r.unit() * 1e12);
    case 3: return std::round(r.unit() * 1e5) / 100;
    default: return r.unit();
  }
}

// Writes the header, then one sample per label set. The default is a single empty set, so an
// unlabeled family gets exactly one sample. Each sample draws from `r`, so the order of calls in
// NodeExporterPage fixes every value.
void Family(ExpositionWriter& w, RandomSource& r, const std::string& name, const char* type, const std::string& help,
            const std::vector<LabelSet>& series = {LabelSet{}}) {
  w.family(name, type, help);
  for (const LabelSet& labels : series) w.sample(name, labels, Reading(r));
}

// One series per value, labelled `name`; `count` must not exceed the length of `values`.
std::vector<LabelSet> OneLabel(const char* name, const char* const* values, size_t count) {
  std::vector<LabelSet> series;
  for (size_t i = 0; i < count; i++) series.push_back({{name, values[i]}});
  return series;
}

void GoRuntime(ExpositionWriter& w, RandomSource& r) {
  // Written by hand because a summary needs quantile lines plus _sum and _count, which Family does
  // not produce.
  w.family("go_gc_duration_seconds", "summary", "A summary of the pause duration of garbage collection cycles.");
  for (const char* q : {"0", "0.25", "0.5", "0.75", "1"})
    w.sample("go_gc_duration_seconds", {{"quantile", q}}, r.unit() / 1e4);
  w.sample("go_gc_duration_seconds_sum", {}, r.unit() / 10);
  w.sample("go_gc_duration_seconds_count", {}, r.below(5000));
  Family(w, r, "go_goroutines", "gauge", "Number of goroutines that currently exist.");
  // A single series carrying a version label. Its value comes from Reading like any other, so it
  // need not be 1.
  Family(w, r, "go_info", "gauge", "Information about the Go environment.", {{{"version", "go1.19.8"}}});
  const char* const memstats[] = {"alloc_bytes",         "alloc_bytes_total", "buck_hash_sys_bytes",
                                  "frees_total",         "gc_sys_bytes",      "heap_alloc_bytes",
                                  "heap_idle_bytes",     "heap_inuse_bytes",  "heap_objects",
                                  "heap_released_bytes", "heap_sys_bytes",    "last_gc_time_seconds",
                                  "lookups_total",       "mallocs_total",     "mcache_inuse_bytes",
                                  "mcache_sys_bytes",    "mspan_inuse_bytes", "mspan_sys_bytes",
                                  "next_gc_bytes",       "other_sys_bytes",   "stack_inuse_bytes",
                                  "stack_sys_bytes",     "sys_bytes"};
  for (const char* m : memstats) {
    std::string name = std::string("go_memstats_") + m;
    // The type follows the suffix: "go_memstats_frees_total" becomes a counter and
    // "go_memstats_alloc_bytes" a gauge. The size guard always holds here, since the prefix alone
    // is 12 characters.
    bool counter = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    Family(w, r, name, counter ? "counter" : "gauge", std::string("Number of ") + m + " reported by the Go runtime.");
  }
  Family(w, r, "go_threads", "gauge", "Number of OS threads created.");
}

void Cpus(ExpositionWriter& w, RandomSource& r) {
  std::vector<LabelSet> guest, modes;
  // For each of 4 CPUs: 2 guest modes and 8 modes, giving 8 and 32 series. The series are grouped
  // by CPU first, the order in which they appear on the page.
  for (int cpu = 0; cpu < 4; cpu++) {
    for (const char* mode : {"nice", "user"}) guest.push_back({{"cpu", std::to_string(cpu)}, {"mode", mode}});
    for (const char* mode : kCpuModes) modes.push_back({{"cpu", std::to_string(cpu)}, {"mode", mode}});
  }
  Family(w, r, "node_cpu_guest_seconds_total", "counter", "Seconds the CPUs spent in guests (VMs) for each mode.",
         guest);
  Family(w, r, "node_cpu_seconds_total", "counter", "Seconds the CPUs spent in each mode.", modes);
}

void Disks(ExpositionWriter& w, RandomSource& r) {
  // Each name gets "_total" appended, so 16 counter families with 2 devices each give 32 samples.
  const char* const counters[] = {"discard_time_seconds",
                                  "discarded_sectors",
                                  "discards_completed",
                                  "discards_merged",
                                  "flush_requests_time_seconds",
                                  "flush_requests",
                                  "io_time_seconds",
                                  "io_time_weighted_seconds",
                                  "read_bytes",
                                  "read_time_seconds",
                                  "reads_completed",
                                  "reads_merged",
                                  "write_time_seconds",
                                  "writes_completed",
                                  "writes_merged",
                                  "written_bytes"};
  auto series = OneLabel("device", kDisks, 2);
  for (const char* c : counters)
    Family(w, r, std::string("node_disk_") + c + "_total", "counter", std::string("The total number of ") + c + ".",
           series);
  Family(w, r, "node_disk_io_now", "gauge", "The number of I/Os currently in progress.", series);
}

void FileSystems(ExpositionWriter& w, RandomSource& r) {
  // 7 gauges, each over all four file systems, give 28 samples.
  std::vector<LabelSet> series(std::begin(kFileSystems), std::end(kFileSystems));
  for (const char* g : {"avail_bytes", "device_error", "files", "files_free", "free_bytes", "readonly", "size_bytes"})
    Family(w, r, std::string("node_filesystem_") + g, "gauge", std::string("Filesystem ") + g + ".", series);
}

void Memory(ExpositionWriter& w, RandomSource& r) {
  // Each field becomes "node_memory_<field>_bytes", one unlabeled gauge each. The HugePages counts
  // below are written without the "_bytes" suffix.
  const char* const fields[] = {
      "Active",       "Active_anon",   "Active_file",   "AnonHugePages",  "AnonPages",      "Bounce",
      "Buffers",      "Cached",        "CommitLimit",   "Committed_AS",   "DirectMap1G",    "DirectMap2M",
      "DirectMap4k",  "Dirty",         "FileHugePages", "FilePmdMapped",  "Hugepagesize",   "Hugetlb",
      "Inactive",     "Inactive_anon", "Inactive_file", "KReclaimable",   "KernelStack",    "Mapped",
      "MemAvailable", "MemFree",       "MemTotal",      "Mlocked",        "NFS_Unstable",   "PageTables",
      "Percpu",       "SReclaimable",  "SUnreclaim",    "ShmemHugePages", "ShmemPmdMapped", "Shmem",
      "Slab",         "SwapCached",    "SwapFree",      "SwapTotal",      "Unevictable",    "VmallocChunk",
      "VmallocTotal", "VmallocUsed",   "WritebackTmp",  "Writeback"};
  for (const char* f : fields)
    Family(w, r, std::string("node_memory_") + f + "_bytes", "gauge",
           std::string("Memory information field ") + f + "_bytes.");
  for (const char* f : {"HugePages_Free", "HugePages_Rsvd", "HugePages_Surp", "HugePages_Total"})
    Family(w, r, std::string("node_memory_") + f, "gauge", std::string("Memory information field ") + f + ".");
}

void Network(ExpositionWriter& w, RandomSource& r) {
  auto series = OneLabel("device", kInterfaces, 3);
  // 2 directions × 7 statistics give 14 counter families, each with 3 interfaces, so 42 samples in
  // all.
  for (const char* direction : {"receive", "transmit"})
    for (const char* c : {"bytes", "compressed", "drop", "errs", "fifo", "multicast", "packets"}) {
      std::string name = std::string("node_network_") + direction + "_" + c + "_total";
      Family(w, r, name, "counter", std::string("Network device statistic ") + direction + "_" + c + ".", series);
    }
  // Interface properties as gauges, one series per interface; unlike the counters above, their
  // help texts end without a period.
  for (const char* g : {"address_assign_type", "carrier", "dormant", "flags", "iface_id", "mtu_bytes", "up"})
    Family(w, r, std::string("node_network_") + g, "gauge", std::string("Network device property: ") + g, series);
}

void Kernel(ExpositionWriter& w, RandomSource& r) {
  const char* const gauges[] = {"arp_entries",
                                "boot_time_seconds",
                                "entropy_available_bits",
                                "entropy_pool_size_bits",
                                "filefd_allocated",
                                "filefd_maximum",
                                "load1",
                                "load15",
                                "load5",
                                "procs_blocked",
                                "procs_running",
                                "time_seconds"};
  // Unlabeled kernel gauges, one sample each.
  for (const char* g : gauges) Family(w, r, std::string("node_") + g, "gauge", std::string("Kernel value ") + g + ".");
  for (const char* c : {"context_switches_total", "forks_total", "intr_total"})
    Family(w, r, std::string("node_") + c, "counter", std::string("Total number of ") + c + ".");
  const char* const netstat[] = {"Icmp6_InErrors",
                                 "Icmp6_InMsgs",
                                 "Icmp6_OutMsgs",
                                 "Icmp_InErrors",
                                 "Icmp_InMsgs",
                                 "Icmp_OutMsgs",
                                 "Ip6_InOctets",
                                 "Ip6_OutOctets",
                                 "IpExt_InOctets",
                                 "IpExt_OutOctets",
                                 "Ip_Forwarding",
                                 "TcpExt_ListenDrops",
                                 "TcpExt_ListenOverflows",
                                 "TcpExt_SyncookiesFailed",
                                 "TcpExt_SyncookiesRecv",
                                 "TcpExt_SyncookiesSent",
                                 "TcpExt_TCPSynRetrans",
                                 "TcpExt_TCPTimeouts",
                                 "Tcp_ActiveOpens",
                                 "Tcp_CurrEstab",
                                 "Tcp_InErrs",
                                 "Tcp_InSegs",
                                 "Tcp_OutRsts",
                                 "Tcp_OutSegs",
                                 "Tcp_PassiveOpens",
                                 "Tcp_RetransSegs",
                                 "Udp6_InDatagrams",
                                 "Udp6_InErrors",
                                 "Udp6_NoPorts",
                                 "Udp6_OutDatagrams",
                                 "Udp6_RcvbufErrors",
                                 "Udp6_SndbufErrors",
                                 "UdpLite6_InErrors",
                                 "UdpLite_InErrors",
                                 "Udp_InDatagrams",
                                 "Udp_InErrors",
                                 "Udp_NoPorts",
                                 "Udp_OutDatagrams",
                                 "Udp_RcvbufErrors",
                                 "Udp_SndbufErrors"};
  // Netstat fields are written with type "untyped", as are the vmstat fields in SocketsAndTime.
  for (const char* n : netstat)
    Family(w, r, std::string("node_netstat_") + n, "untyped", std::string("Statistic ") + n + ".");
}

void SocketsAndTime(ExpositionWriter& w, RandomSource& r) {
  const char* const sockstat[] = {"FRAG6_inuse",   "FRAG6_memory", "FRAG_inuse", "FRAG_memory",   "RAW6_inuse",
                                  "RAW_inuse",     "TCP6_inuse",   "TCP_alloc",  "TCP_inuse",     "TCP_mem",
                                  "TCP_mem_bytes", "TCP_orphan",   "TCP_tw",     "UDP6_inuse",    "UDPLITE6_inuse",
                                  "UDPLITE_inuse", "UDP_inuse",    "UDP_mem",    "UDP_mem_bytes", "sockets_used"};
  // 20 unlabeled sockstat gauges.
  for (const char* s : sockstat)
    Family(w, r, std::string("node_sockstat_") + s, "gauge", std::string("Number of ") + s + " sockets in state.");
  const char* const timex[] = {"estimated_error_seconds",
                               "frequency_adjustment_ratio",
                               "loop_time_constant",
                               "maxerror_seconds",
                               "offset_seconds",
                               "pps_calibration_total",
                               "pps_error_total",
                               "pps_frequency_hertz",
                               "pps_jitter_seconds",
                               "pps_jitter_total",
                               "pps_shift_seconds",
                               "pps_stability_exceeded_total",
                               "pps_stability_hertz",
                               "status",
                               "sync_status",
                               "tai_offset_seconds",
                               "tick_seconds"};
  // 17 unlabeled timex gauges; names ending in "_total" are still typed gauge here.
  for (const char* t : timex) Family(w, r, std::string("node_timex_") + t, "gauge", std::string("Timex ") + t + ".");
  for (const char* v : {"oom_kill", "pgfault", "pgmajfault", "pgpgin", "pgpgout", "pswpin", "pswpout"})
    Family(w, r, std::string("node_vmstat_") + v, "untyped", std::string("/proc/vmstat information field ") + v + ".");
}

void Exporter(ExpositionWriter& w, RandomSource& r) {
  const char* const collectors[] = {
      "arp",       "bcache",     "bonding",      "btrfs",   "conntrack",    "cpu",        "cpufreq",
      "diskstats", "dmi",        "edac",         "entropy", "fibrechannel", "filefd",     "filesystem",
      "hwmon",     "infiniband", "ipvs",         "loadavg", "mdadm",        "meminfo",    "netclass",
      "netdev",    "netstat",    "nfs",          "nfsd",    "nvme",         "os",         "powersupplyclass",
      "pressure",  "rapl",       "schedstat",    "selinux", "sockstat",     "softnet",    "stat",
      "tapestats", "textfile",   "thermal_zone", "time",    "timex",        "udp_queues", "uname",
      "vmstat",    "xfs",        "zfs"};
  // The count comes from the array size, so adding a collector needs no other change. Both scrape
  // families below get one series per collector.
  auto series = OneLabel("collector", collectors, sizeof(collectors) / sizeof(collectors[0]));
  Family(w, r, "node_scrape_collector_duration_seconds", "gauge", "node_exporter: Duration of a collector scrape.",
         series);
  Family(w, r, "node_scrape_collector_success", "gauge", "node_exporter: Whether a collector succeeded.", series);
  // Label names in sorted order, one series.
  Family(w, r, "node_exporter_build_info", "gauge", "A metric with a constant '1' value labeled by version.",
         {{{"branch", "HEAD"},
           {"goversion", "go1.19.8"},
           {"revision", "7da1321761b3b8dfc9e496e1a60e6a476fec6018"},
           {"version", "1.5.0"}}});
  // Process values are all typed gauge, including "process_cpu_seconds_total".
  for (const char* p : {"cpu_seconds_total", "max_fds", "open_fds", "resident_memory_bytes", "start_time_seconds",
                        "virtual_memory_bytes", "virtual_memory_max_bytes"})
    Family(w, r, std::string("process_") + p, "gauge", std::string("Process ") + p + ".");
  // Two series differing only in the cause label.
  Family(w, r, "promhttp_metric_handler_errors_total", "counter", "Total number of internal errors.",
         {{{"cause", "encoding"}}, {{"cause", "gathering"}}});
  Family(w, r, "promhttp_metric_handler_requests_in_flight", "gauge", "Current number of scrapes being served.");
  Family(w, r, "promhttp_metric_handler_requests_total", "counter", "Total number of scrapes by HTTP status code.",
         {{{"code", "200"}}, {{"code", "500"}}, {{"code", "503"}}});
}

void Scheduling(ExpositionWriter& w, RandomSource& r) {
  const char* const cpus[] = {"0", "1", "2", "3"};
  // One series per CPU, shared by the schedstat, softnet and cpu scaling families below.
  auto perCpu = OneLabel("cpu", cpus, 4);
  for (const char* s : {"running_seconds_total", "timeslices_total", "waiting_seconds_total"})
    Family(w, r, std::string("node_schedstat_") + s, "counter", std::string("Scheduler statistic ") + s + ".", perCpu);
  for (const char* s : {"dropped_total", "processed_total", "times_squeezed_total"})
    Family(w, r, std::string("node_softnet_") + s, "counter", std::string("Softnet statistic ") + s + ".", perCpu);
  for (const char* f : {"frequency_hertz", "frequency_max_hertz", "frequency_min_hertz"})
    Family(w, r, std::string("node_cpu_scaling_") + f, "gauge", std::string("CPU scaling ") + f + ".", perCpu);
  // Unlabeled pressure counters.
  for (const char* p : {"cpu_waiting_seconds_total", "io_stalled_seconds_total", "io_waiting_seconds_total",
                        "memory_stalled_seconds_total", "memory_waiting_seconds_total"})
    Family(w, r, std::string("node_pressure_") + p, "counter", std::string("Pressure stall ") + p + ".");
  const char* const conntrack[] = {"entries",      "entries_limit",      "stat_drop",   "stat_early_drop",
                                   "stat_found",   "stat_ignore",        "stat_insert", "stat_insert_failed",
                                   "stat_invalid", "stat_search_restart"};
  // Unlabeled conntrack gauges, counters among them included.
  for (const char* c : conntrack)
    Family(w, r, std::string("node_nf_conntrack_") + c, "gauge", std::string("Conntrack ") + c + ".");
  // Three sensor series, labelled by chip and sensor.
  Family(w, r, "node_hwmon_temp_celsius", "gauge", "Hardware monitor for temperature (input)",
         {{{"chip", "platform_coretemp_0"}, {"sensor", "temp1"}},
          {{"chip", "platform_coretemp_0"}, {"sensor", "temp2"}},
          {{"chip", "thermal_thermal_zone0"}, {"sensor", "temp1"}}});
  // One series whose label names are in sorted order, as ExpositionWriter writes them as given.
  Family(w, r, "node_os_info", "gauge", "A metric with a constant '1' value labeled by OS information.",
         {{{"id", "debian"},
           {"name", "Debian GNU/Linux"},
           {"pretty_name", "Debian GNU/Linux 12 (bookworm)"},
           {"version", "12 (bookworm)"},
           {"version_codename", "bookworm"},
           {"version_id", "12"}}});
  // One series; several of its label values contain spaces, parentheses or '#', which are written
  // unescaped since only backslash, double quote and line feed are escaped.
  Family(w, r, "node_uname_info", "gauge", "Labeled system information as provided by the uname system call.",
         {{{"domainname", "(none)"},
           {"machine", "x86_64"},
           {"nodename", "vm-01"},
           {"release", "6.1.0-18-amd64"},
           {"sysname", "Linux"},
           {"version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"}}});
  // Single unlabeled gauges, one sample each.
  for (const char* u : {"udp_queues", "textfile_scrape_error", "selinux_enabled", "time_zone_offset_seconds",
                        "thermal_zone_temp", "rapl_core_joules_total", "rapl_package_joules_total"})
    Family(w, r, std::string("node_") + u, "gauge", std::string("Node value ") + u + ".");
}

}  // namespace

std::string NodeExporterPage() {
  // A fixed seed gives the same page on every run. Every section draws values from `random` in
  // turn, so reordering these calls or adding a family changes the values of everything after it.
  RandomSource random(0x6e6f6465);
  ExpositionWriter w;
  GoRuntime(w, random);
  Cpus(w, random);
  Disks(w, random);
  FileSystems(w, random);
  Memory(w, random);
  Network(w, random);
  Kernel(w, random);
  SocketsAndTime(w, random);
  Scheduling(w, random);
  Exporter(w, random);
  return w.text();
}
