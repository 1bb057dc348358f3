// Loading, starting and stopping of scrape targets ("/Prometheus/Targets/NAME").
#include <algorithm>
#include <atomic>

#include "prometheus_module.h"
#include "scrape_target.h"
#include "scrape_transfers.h"

void DestroyScrapeTarget(ScrapeTarget* target) { delete target; }

static void ToUtf8(const std::wstring& text, char* out, size_t size) { ucs4_to_utf8(text.c_str(), -1, out, size); }

static ScrapeTarget* CreateTarget(const wchar_t* name, const TargetSettings& s, bool spread) {
  auto* t = new ScrapeTarget();
  wcslcpy(t->name, name, 64);
  ToUtf8(s.url, t->url, sizeof(t->url));
  t->scrapeInterval = s.scrapeInterval * 1000;
  t->timeout = s.timeout * 1000;
  ToUtf8(s.login, t->login, sizeof(t->login));
  if (t->login[0] != 0) {
    wchar_t login[128], password[256];
    utf8_to_ucs4(t->login, -1, login, 128);
    if (DecryptPasswordW(login, s.password.c_str(), password, 256))
      ucs4_to_utf8(password, -1, t->password, sizeof(t->password));
  }
  if (!s.bearerToken.empty()) t->bearerToken = UTF8StringFromWideString(s.bearerToken.c_str());
  t->verifyPeer = s.verifyCertificate;
  t->verifyHost = s.verifyHost;
  ToUtf8(s.caCertificate, t->caCertificate, sizeof(t->caCertificate));
  t->spread = spread;
  return t;
}

void LoadScrapeTargets(Config* config, bool spread) {
  ObjectArray<ConfigEntry>* entries = config->getSubEntries(L"/Prometheus/Targets", L"*");
  if (entries == nullptr) return;
  for (ConfigEntry* entry : *entries) {
    TargetSettings settings;
    ReadTargetSettings(entry, &settings);
    if (settings.url.empty()) {
      kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG, L"Missing URL in definition of scrape target %s",
                      entry->getName());
      continue;
    }
    ScrapeTarget* t = CreateTarget(entry->getName(), settings, spread);
    g_prometheus.targets.add(t);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 4, L"Loaded scrape target %s (URL=%hs)", t->name,
                    RedactUrlCredentials(t->url).c_str());
  }
  delete entries;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Loaded %d scrape targets", g_prometheus.targets.size());
}

namespace {
// Creating thousands of threads takes a good part of a second; a thread of its own does it, so
// that initialisation (and the agent) is not held up. The scraper threads wait at the gate
// until all are made, so that scrapes already running do not slow down the making of the rest.
KvThread* s_starter = nullptr;
std::atomic<bool> s_stopping{false};
Condition s_startGate(true, true);

void StartScraperThreads() {
  for (ScrapeTarget* t : g_prometheus.targets) {
    if (s_stopping) break;
    t->thread = ThreadCreateEx(
        [t] {
          s_startGate.wait(INFINITE_WAIT);
          t->run(SystemScrapeClock());
        },
        g_defaultThreadStackSize);
  }
  s_startGate.set();
}

// Transfers on a handle of the target's own cost the least CPU, but hold three descriptors on
// Linux; the shared transfer thread holds one per target. The first targets get handles of
// their own as far as the open-file limit allows, the others share. Each target keeps its
// connection open either way: warn when not even that fits, instead of leaving scrapes (and
// everything else of the agent that opens a file or a socket) to fail.
void ChooseTransferHandles() {
  const uint64_t targets = static_cast<uint64_t>(g_prometheus.targets.size());
  const uint64_t limit = GetOpenFileLimit();
  const uint64_t own = TargetsWithOwnTransferHandle(targets, limit);
  for (int i = 0; i < g_prometheus.targets.size(); i++) g_prometheus.targets.get(i)->sharedTransfers = static_cast<uint64_t>(i) >= own;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3,
                  L"%I64u scrape targets transfer on handles of their own, %I64u on the shared transfer thread", own,
                  targets - own);
  const uint64_t needed = targets * OPEN_FILES_PER_TARGET + 64;
  if (limit != 0 && limit < needed)
    kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG,
                    L"%d scrape targets need up to %I64u open files, but the limit is %I64u: raise it (ulimit -n)",
                    g_prometheus.targets.size(), needed, limit);
}
}  // namespace

uint64_t TargetsWithOwnTransferHandle(uint64_t targets, uint64_t limit) {
  if (limit == 0) return targets;
  const uint64_t available = limit - std::min(limit, std::max<uint64_t>(256, limit / 4));
  const uint64_t shared = targets * OPEN_FILES_PER_TARGET;
  const uint64_t extra = OPEN_FILES_PER_OWN_HANDLE - OPEN_FILES_PER_TARGET;
  return available > shared ? std::min(targets, (available - shared) / extra) : 0;
}

void StartScrapers() {
  if (g_prometheus.targets.isEmpty()) return;
  if (!InitializeLibCURL(nullptr)) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG,
                    L"cURL initialization failed, endpoint scraping will not be available");
    return;
  }
  ChooseTransferHandles();
  s_stopping = false;
  s_startGate.reset();
  s_starter = ThreadCreateEx(StartScraperThreads);
  if (s_starter == nullptr) StartScraperThreads();
}

void StopScrapers() {
  s_stopping = true;
  ThreadJoin(s_starter);  // every thread that will ever run is made (and the gate open) after this
  s_starter = nullptr;
  // Every thread winds down at once; each stop then waits for its own, in list order.
  for (ScrapeTarget* t : g_prometheus.targets) t->stopCondition.set();
  for (ScrapeTarget* t : g_prometheus.targets) t->stop();
  // The connections are closed once the threads are gone: libcurl changes the SIGPIPE action
  // while closing them, which costs a walk over every thread of the process.
  for (ScrapeTarget* t : g_prometheus.targets) t->closeConnection();
  CloseScrapeTransfers();
}

ScrapeTarget* FindScrapeTarget(const wchar_t* name) {
  for (ScrapeTarget* t : g_prometheus.targets) {
    if (kv_wcsicmp(t->name, name) == 0) return t;
  }
  return nullptr;
}
