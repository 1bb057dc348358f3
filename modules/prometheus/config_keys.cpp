// The keys of the [Prometheus] section and its scrape targets: one table each that checks the
// section (a misspelt key or section is reported instead of silently doing nothing) and reads
// it. A new key is one row here.
#include <climits>

#include "prometheus_module.h"

namespace {

using S = PrometheusSettings;
using T = TargetSettings;

// Rules for each section under Targets. The empty rule at the end closes the table, so new rows go
// before it. ScrapeInterval and Timeout are bounded from 1 to UINT32_MAX with defaults of 60 and
// 10. Login, Password and BearerToken are marked CK_SECRET, and both Verify keys default to yes.
const ConfigKeyRule kTargetKeys[] = {
    KV_CONFIG_KEY(T, url, L"URL", CK_VALUE, CT_TEXT, nullptr),
    // 0 counts as 1.
    KV_CONFIG_KEY_LIMITS(T, scrapeInterval, L"ScrapeInterval", CK_VALUE, CT_UINT32, L"60", 1, UINT32_MAX),
    KV_CONFIG_KEY_LIMITS(T, timeout, L"Timeout", CK_VALUE, CT_UINT32, L"10", 1, UINT32_MAX),
    KV_CONFIG_KEY(T, login, L"Login", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(T, password, L"Password", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(T, bearerToken, L"BearerToken", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(T, verifyCertificate, L"VerifyCertificate", CK_VALUE, CT_BOOLEAN, L"yes"),
    KV_CONFIG_KEY(T, verifyHost, L"VerifyHost", CK_VALUE, CT_BOOLEAN, L"yes"),
    KV_CONFIG_KEY(T, caCertificate, L"CACertificate", CK_VALUE, CT_TEXT, nullptr),
    {},
};

// The receiver's limits take their default for 0 (except MinUploadRate, where 0 means none).
constexpr int ZERO_DEFAULT = CK_VALUE | CK_ZERO_IS_DEFAULT;

// Metric is a list and Targets a group of sections checked against kTargetKeys; neither row is
// bound to a PrometheusSettings field. With ZERO_DEFAULT, MaxConnections = 0 reads as 256 and
// ReceiverThreads = 0 as 1, while MinUploadRate = 0 stays 0. Port has neither the zero rule nor
// limits. The empty rule must stay last.
const ConfigKeyRule kPrometheusKeys[] = {
    {L"Metric", CK_LIST},
    {L"Targets", CK_SECTIONS, kTargetKeys},
    KV_CONFIG_KEY(S, enableReceiver, L"EnableReceiver", CK_VALUE, CT_BOOLEAN, L"yes"),
    KV_CONFIG_KEY(S, address, L"Address", CK_VALUE, CT_TEXT, L"127.0.0.1"),
    KV_CONFIG_KEY(S, port, L"Port", CK_VALUE, CT_UINT32, L"9090"),
    KV_CONFIG_KEY(S, endpoint, L"Endpoint", CK_VALUE, CT_TEXT, L"/api/v1/write"),
    KV_CONFIG_KEY(S, maxRequestSize, L"MaxRequestSize", ZERO_DEFAULT, CT_UINT64, L"33554432"),
    KV_CONFIG_KEY(S, receiverThreads, L"ReceiverThreads", ZERO_DEFAULT, CT_UINT32, L"1"),
    KV_CONFIG_KEY(S, maxConnections, L"MaxConnections", ZERO_DEFAULT, CT_UINT32, L"256"),
    KV_CONFIG_KEY(S, idleTimeout, L"IdleTimeout", ZERO_DEFAULT, CT_UINT32, L"30"),
    KV_CONFIG_KEY(S, maxBufferedBytes, L"MaxBufferedBytes", ZERO_DEFAULT, CT_UINT64, L"268435456"),
    KV_CONFIG_KEY(S, headerTimeout, L"HeaderTimeout", ZERO_DEFAULT, CT_UINT32, L"10"),
    KV_CONFIG_KEY(S, minUploadRate, L"MinUploadRate", CK_VALUE, CT_UINT32, L"500"),
    KV_CONFIG_KEY(S, tlsCertificate, L"TLSCertificate", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, tlsKey, L"TLSKey", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, tlsClientCa, L"TLSClientCA", CK_VALUE, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, tlsPriorities, L"TLSPriorities", CK_VALUE, CT_TEXT, L"PFS:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2"),
    KV_CONFIG_KEY(S, login, L"Login", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, password, L"Password", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, bearerToken, L"BearerToken", CK_SECRET, CT_TEXT, nullptr),
    KV_CONFIG_KEY(S, spreadScrapes, L"SpreadScrapes", CK_VALUE, CT_BOOLEAN, L"no"),
    {},
};

}  // namespace

// Return the tables themselves, which live for the whole program, not copies.
const ConfigKeyRule* PrometheusConfigKeys() { return kPrometheusKeys; }
const ConfigKeyRule* PrometheusTargetKeys() { return kTargetKeys; }

// Loads the /Prometheus section by kPrometheusKeys into settings and logs under the module's debug
// tag. config is dereferenced, so it must not be null.
void LoadPrometheusConfig(const Config* config, PrometheusSettings* settings) {
  LoadConfigSection(*config, L"/Prometheus", kPrometheusKeys, settings, PROMETHEUS_DEBUG_TAG);
}

// Reads one target entry with kTargetKeys, the same rules that the Targets row checks each section
// against.
void ReadTargetSettings(const ConfigEntry* target, TargetSettings* settings) {
  ReadConfigKeys(target, kTargetKeys, settings, PROMETHEUS_DEBUG_TAG);
}
