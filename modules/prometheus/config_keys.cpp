// The keys of the [Prometheus] section, checked at start so that a misspelt key or section is
// reported instead of silently doing nothing. A new key is one line here.
#include "prometheus.h"

namespace {

const ConfigKeyRule kTargetKeys[] = {
    {L"URL", CK_VALUE, nullptr},
    {L"ScrapeInterval", CK_VALUE, nullptr},
    {L"Timeout", CK_VALUE, nullptr},
    {L"Login", CK_SECRET, nullptr},
    {L"Password", CK_SECRET, nullptr},
    {L"BearerToken", CK_SECRET, nullptr},
    {L"VerifyCertificate", CK_VALUE, nullptr},
    {L"VerifyHost", CK_VALUE, nullptr},
    {L"CACertificate", CK_VALUE, nullptr},
    {nullptr, 0, nullptr},
};

const ConfigKeyRule kPrometheusKeys[] = {
    {L"Metric", CK_LIST, nullptr},
    {L"Targets", CK_SECTIONS, kTargetKeys},
    {L"EnableReceiver", CK_VALUE, nullptr},
    {L"Address", CK_VALUE, nullptr},
    {L"Port", CK_VALUE, nullptr},
    {L"Endpoint", CK_VALUE, nullptr},
    {L"MaxRequestSize", CK_VALUE, nullptr},
    {L"ReceiverThreads", CK_VALUE, nullptr},
    {L"MaxConnections", CK_VALUE, nullptr},
    {L"IdleTimeout", CK_VALUE, nullptr},
    {L"MaxBufferedBytes", CK_VALUE, nullptr},
    {L"HeaderTimeout", CK_VALUE, nullptr},
    {L"MinUploadRate", CK_VALUE, nullptr},
    {L"TLSCertificate", CK_VALUE, nullptr},
    {L"TLSKey", CK_VALUE, nullptr},
    {L"TLSClientCA", CK_VALUE, nullptr},
    {L"TLSPriorities", CK_VALUE, nullptr},
    {L"Login", CK_SECRET, nullptr},
    {L"Password", CK_SECRET, nullptr},
    {L"BearerToken", CK_SECRET, nullptr},
    {nullptr, 0, nullptr},
};

}  // namespace

void CheckPrometheusConfig(const Config* config) {
  CheckConfigSection(*config, L"/Prometheus", kPrometheusKeys, PROMETHEUS_DEBUG_TAG);
}
