// Loading, starting and stopping of scrape targets ("/Prometheus/Targets/NAME").
#include "prometheus_module.h"
#include "scrape_target.h"

void DestroyScrapeTarget(ScrapeTarget* target) { delete target; }

static void ToUtf8(const std::wstring& text, char* out, size_t size) { ucs4_to_utf8(text.c_str(), -1, out, size); }

static ScrapeTarget* CreateTarget(const wchar_t* name, const TargetSettings& s) {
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
  return t;
}

void LoadScrapeTargets(Config* config) {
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
    ScrapeTarget* t = CreateTarget(entry->getName(), settings);
    g_prometheus.targets.add(t);
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 4, L"Loaded scrape target %s (URL=%hs)", t->name,
                    RedactUrlCredentials(t->url).c_str());
  }
  delete entries;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Loaded %d scrape targets", g_prometheus.targets.size());
}

void StartScrapers() {
  if (g_prometheus.targets.isEmpty()) return;
  if (!InitializeLibCURL(nullptr)) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG,
                    L"cURL initialization failed, endpoint scraping will not be available");
    return;
  }
  for (ScrapeTarget* t : g_prometheus.targets) t->thread = ThreadCreateEx([t] { t->run(); }, g_defaultThreadStackSize);
}

void StopScrapers() {
  for (ScrapeTarget* t : g_prometheus.targets) t->stop();
}

ScrapeTarget* FindScrapeTarget(const wchar_t* name) {
  for (ScrapeTarget* t : g_prometheus.targets) {
    if (kv_wcsicmp(t->name, name) == 0) return t;
  }
  return nullptr;
}
