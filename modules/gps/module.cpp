// The GPS module: registration record, initialisation (configuration and port set-up) and
// shutdown.
#include <cerrno>
#include <cstring>
#include <string>

#include "gps_module.h"
#include "handlers.h"

GpsModuleState g_gps;

namespace {

bool GpsInit(Config* config);
void GpsShutdown();

MetricDefinition s_metrics[] = {
    {L"GPS.Direction", GpsValueHandler, L"D", MetricDataType::Float, L"GPS: direction", {}},
    {L"GPS.Elevation", GpsValueHandler, L"E", MetricDataType::Float, L"GPS: elevation", {}},
    {L"GPS.Fix", GpsValueHandler, L"F", MetricDataType::Int32, L"GPS: fix (operating mode)", {}},
    {L"GPS.HDOP", GpsValueHandler, L"H", MetricDataType::Float, L"GPS: horizontal delusion of precision", {}},
    {L"GPS.Latitude", GpsValueHandler, L"a", MetricDataType::Float, L"GPS: latitude", {}},
    {L"GPS.LatitudeText", GpsValueHandler, L"A", MetricDataType::String, L"GPS: latitude (as text)", {}},
    {L"GPS.Location", GpsValueHandler, L"L", MetricDataType::String, L"GPS: location", {}},
    {L"GPS.LocationData", GpsValueHandler, L"l", MetricDataType::String, L"GPS: full location data", {}},
    {L"GPS.Longitude", GpsValueHandler, L"o", MetricDataType::Float, L"GPS: longitude", {}},
    {L"GPS.LongitudeText", GpsValueHandler, L"O", MetricDataType::String, L"GPS: longitude (as text)", {}},
    {L"GPS.QualityIndicator", GpsValueHandler, L"Q", MetricDataType::Int32, L"GPS: position quality indicator", {}},
    {L"GPS.Satellites.InUse", GpsValueHandler, L"S", MetricDataType::Int32, L"GPS: satellites in use", {}},
    {L"GPS.Satellites.InView", GpsValueHandler, L"s", MetricDataType::Int32, L"GPS: satellites in view", {}},
    {L"GPS.Speed", GpsValueHandler, L"X", MetricDataType::Float, L"GPS: ground speed", {}},
    {L"GPS.SerialConfig",
     GpsSerialConfigHandler,
     nullptr,
     MetricDataType::String,
     L"GPS: serial port configuration",
     {}},
    {L"GPS.VDOP", GpsValueHandler, L"V", MetricDataType::Float, L"GPS: vertical delusion of precision", {}},
    // Health: whether sentences arrive, and since when they do not.
    {L"GPS.LastSentenceAge",
     GpsHealthHandler,
     L"g",
     MetricDataType::UInt64,
     L"GPS: seconds since the last valid sentence",
     {}},
    {L"GPS.Sentences.Accepted", GpsHealthHandler, L"c", MetricDataType::UInt64, L"GPS: sentences accepted", {}},
    {L"GPS.Sentences.Rejected",
     GpsHealthHandler,
     L"r",
     MetricDataType::UInt64,
     L"GPS: lines rejected (bad checksum, malformed or not a sentence the module reads)",
     {}},
    {L"GPS.PortOpen", GpsHealthHandler, L"p", MetricDataType::Int32, L"GPS: serial port open (1) or not (0)", {}},
};

ModuleRegistration s_registration = {
    KV_MODULE_MAGIC,
    L"GPS",
    KV_AGENT_VERSION_STRING,
    GpsInit,
    GpsShutdown,
    nullptr,
    nullptr,
    nullptr,
    sizeof(s_metrics) / sizeof(s_metrics[0]),
    s_metrics,
    0,
    nullptr,
    0,
    nullptr,
    {0, 0, 0, 0, 0, 0},
};

// Opens and sets up the port once; the reader thread reopens it whenever it fails.
void OpenPort(const GpsPortSettings& s) {
  // The time-out and line settings are stored even when the port does not open now, so
  // that the reader thread's reopening applies them too.
  g_gps.port.setTimeout(2000);
  int stopBits = s.stopBits == 2 ? 2 : 0;
  if (g_gps.port.open(s.port)) {
    kvlog_debug_tag(GPS_LOG_TAG, 5, L"GPS receiver serial port opened");
    g_gps.portOpen.store(true, std::memory_order_relaxed);
    if (!g_gps.port.set(s.speed, s.dataBits, s.parity, stopBits, 0))
      kvlog_debug_tag(GPS_LOG_TAG, 5, L"Cannot set serial port parameters for GPS receiver");
    kvlog_write_tag(KVLOG_INFO, GPS_LOG_TAG, L"GPS receiver serial port initialized");
  } else {
    std::string cause = strerror(errno);
    g_gps.port.set(s.speed, s.dataBits, s.parity, stopBits, 0);
    // Log watchers match the first line as it stands; the port and the cause follow on their own.
    kvlog_write_tag(KVLOG_WARNING, GPS_LOG_TAG, L"Unable to open GPS receiver serial port");
    kvlog_write_tag(KVLOG_WARNING, GPS_LOG_TAG, L"GPS receiver serial port %s: %hs", s.port, cause.c_str());
  }
}

bool GpsInit(Config* config) {
  if (!LoadGpsConfig(config)) {
    kvlog_write_tag(KVLOG_ERROR, GPS_LOG_TAG, L"GPS receiver device not specified");
    return false;
  }
  const wchar_t* working = g_gps.serialConfig[0] != 0 ? g_gps.serialConfig : L"COM1:";
  kvlog_debug_tag(GPS_LOG_TAG, 1, L"Using serial port configuration \"%s\" for GPS receiver", working);

  GpsPortSettings settings;
  ParseGpsDevice(working, &settings);
  kvlog_debug_tag(
      GPS_LOG_TAG, 1,
      L"Initialize serial communications for GPS receiver: port=\"%s\", speed=%d, data=%d, parity=%s, stop=%d",
      settings.port, settings.speed, settings.dataBits, GpsParityName(settings.parity), settings.stopBits);
  OpenPort(settings);

  {
    // Handlers may be called before the reader thread has started: serve the reset state.
    LockGuard lock(g_gps.stateLock);
    ResetNmeaInfo(&g_gps.info);
    g_gps.location = GeoLocation();
  }
  g_gps.readerThread = ThreadCreateEx(GpsReaderThread);
  return true;
}

// The reader thread ends on the agent's shutdown signal; the module has none of its own.
void GpsShutdown() {
  ThreadJoin(g_gps.readerThread);
  g_gps.readerThread = nullptr;
  g_gps.port.close();
}

}  // namespace

KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config*) {
  *record = &s_registration;
  return true;
}
