// Loading, starting and stopping of scrape targets ("/Prometheus/Targets/NAME").
#include <algorithm>
#include <atomic>

#include "prometheus.h"
#include "scrape_target.h"
#include "scrape_transfers.h"

// Reads one text value into a UTF-8 buffer (cut to fit); empty when absent.
static void ReadUtf8(const ConfigEntry* entry, const wchar_t* key, const wchar_t* defaultValue, char* out,
                     size_t size) {
  const wchar_t* value = entry->getSubEntryValue(key, 0, defaultValue);
  out[0] = 0;
  if (value != nullptr) ucs4_to_utf8(value, -1, out, size);
}

static ScrapeTarget* CreateTarget(const ConfigEntry* entry, const wchar_t* url, bool spread) {
  auto* t = new ScrapeTarget();
  wcslcpy(t->name, entry->getName(), 64);
  ucs4_to_utf8(url, -1, t->url, sizeof(t->url));
  uint32_t interval = entry->getSubEntryValueAsUInt(L"ScrapeInterval", 0, 60);
  uint32_t timeout = entry->getSubEntryValueAsUInt(L"Timeout", 0, 10);
  t->scrapeInterval = (interval == 0 ? 1 : interval) * 1000;
  t->timeout = (timeout == 0 ? 1 : timeout) * 1000;
  ReadUtf8(entry, L"Login", nullptr, t->login, sizeof(t->login));
  if (t->login[0] != 0) {
    wchar_t login[128], password[256];
    utf8_to_ucs4(t->login, -1, login, 128);
    if (DecryptPasswordW(login, entry->getSubEntryValue(L"Password", 0, L""), password, 256))
      ucs4_to_utf8(password, -1, t->password, sizeof(t->password));
  }
  const wchar_t* token = entry->getSubEntryValue(L"BearerToken", 0, nullptr);
  if (token != nullptr && *token != 0) t->bearerToken = UTF8StringFromWideString(token);
  t->verifyPeer = entry->getSubEntryValueAsBoolean(L"VerifyCertificate", 0, true);
  t->verifyHost = entry->getSubEntryValueAsBoolean(L"VerifyHost", 0, true);
  ReadUtf8(entry, L"CACertificate", nullptr, t->caCertificate, sizeof(t->caCertificate));
  t->spread = spread;
  return t;
}

void LoadScrapeTargets(Config* config) {
  ObjectArray<ConfigEntry>* entries = config->getSubEntries(L"/Prometheus/Targets", L"*");
  if (entries == nullptr) return;
  const bool spread = config->getValueAsBoolean(L"/Prometheus/SpreadScrapes", false, 0);
  for (ConfigEntry* entry : *entries) {
    const wchar_t* url = entry->getSubEntryValue(L"URL", 0, nullptr);
    if (url == nullptr || *url == 0) {
      kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG, L"Missing URL in definition of scrape target %s",
                      entry->getName());
      continue;
    }
    ScrapeTarget* t = CreateTarget(entry, url, spread);
    g_targets.add(t);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 4, L"Loaded scrape target %s (URL=%hs)", t->name,
                    RedactUrlCredentials(t->url).c_str());
  }
  delete entries;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Loaded %d scrape targets", g_targets.size());
}

namespace {
// Creating thousands of threads takes a good part of a second; a thread of its own does it, so
// that initialisation (and the agent) is not held up. The scraper threads wait at the gate
// until all are made, so that scrapes already running do not slow down the making of the rest.
KvThread* s_starter = nullptr;
std::atomic<bool> s_stopping{false};
Condition s_startGate(true, true);

void StartScraperThreads() {
  for (ScrapeTarget* t : g_targets) {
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
  const uint64_t targets = static_cast<uint64_t>(g_targets.size());
  const uint64_t limit = GetOpenFileLimit();
  const uint64_t own = TargetsWithOwnTransferHandle(targets, limit);
  for (int i = 0; i < g_targets.size(); i++) g_targets.get(i)->sharedTransfers = static_cast<uint64_t>(i) >= own;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3,
                  L"%I64u scrape targets transfer on handles of their own, %I64u on the shared transfer thread", own,
                  targets - own);
  const uint64_t needed = targets * OPEN_FILES_PER_TARGET + 64;
  if (limit != 0 && limit < needed)
    kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG,
                    L"%d scrape targets need up to %I64u open files, but the limit is %I64u: raise it (ulimit -n)",
                    g_targets.size(), needed, limit);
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
  if (g_targets.isEmpty()) return;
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
  for (ScrapeTarget* t : g_targets) t->stopCondition.set();
  for (ScrapeTarget* t : g_targets) t->stop();
  // The connections are closed once the threads are gone: libcurl changes the SIGPIPE action
  // while closing them, which costs a walk over every thread of the process.
  for (ScrapeTarget* t : g_targets) t->closeConnection();
  CloseScrapeTransfers();
}

ScrapeTarget* FindScrapeTarget(const wchar_t* name) {
  for (ScrapeTarget* t : g_targets) {
    if (kv_wcsicmp(t->name, name) == 0) return t;
  }
  return nullptr;
}
