/*
 * Answers the weather module's metric, list and table requests from data the poller has already
 * stored. Each per-location handler first resolves the location from the metric's arguments
 * through GetLocation, which sets the reason and the result code when it fails. It then takes that
 * location's lock before reading the current, forecast, ensemble or fetch-health fields. When a
 * location has nothing to answer with, NoDataYet or the ensemble branch sets a reason and the
 * request ends with Error. Tables are built from the ColumnSpec arrays, whose order must match the
 * value arrays that fill each row.
 */
#include "handlers.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

#include "weather_clock.h"
#include "weather_module.h"

namespace {

// Size, in wide characters including the terminator, of each location argument buffer; wcslcat
// cuts a joined pair to fit it.
constexpr size_t ARG_SIZE = 64;

// Decides whether the first argument is read as a latitude that may need the second argument
// appended; a name that begins with a digit or a sign is treated the same way.
bool StartsLikeNumber(const wchar_t* text) { return iswdigit(text[0]) || text[0] == L'-' || text[0] == L'+'; }

// The location named by the metric's arguments: an alias, or coordinates given as one
// argument ("56.95,24.11") or as two ("56.95, 24.11" splits at the comma).
MetricResult GetLocation(const wchar_t* metric, WeatherLocation** location) {
  wchar_t text[ARG_SIZE];
  if (AgentGetMetricArgW(metric, 1, text, ARG_SIZE, true))
    TrimW(text);
  else
    text[0] = 0;
  // An empty or all-blank first argument is reported as Unsupported, distinct from a name that
  // does not resolve, which gives NoSuchInstance.
  if (text[0] == 0) {
    AgentSetResultReason(L"missing location: give a configured name or \"latitude,longitude\"");
    return MetricResult::Unsupported;
  }
  // Only a lone number is joined with the second argument: "56.95" and "24.11" become
  // "56.95,24.11". Text that already holds a comma is used as it is, and a missing second argument
  // leaves the single number for ResolveLocation.
  if (StartsLikeNumber(text) && wcschr(text, L',') == nullptr) {
    wchar_t second[ARG_SIZE];
    if (AgentGetMetricArgW(metric, 2, second, ARG_SIZE, true)) {
      wcslcat(text, L",", ARG_SIZE);
      wcslcat(text, second, ARG_SIZE);
    }
  }
  *location = ResolveLocation(text);
  if (*location != nullptr) return MetricResult::Success;
  AgentSetResultReason(L"no location %s: give a name of the list Weather.Locations or \"latitude,longitude\"", text);
  return MetricResult::NoSuchInstance;
}

// Called with the location's lock held, when it has no data to answer with.
MetricResult NoDataYet(const WeatherLocation* location) {
  // lastError is a narrow string (%hs) while name is wide (%s); a recorded error takes precedence
  // over the still-pending message.
  if (location->lastError[0] != 0)
    AgentSetResultReason(L"no data yet: last fetch failed: %hs", location->lastError);
  else
    AgentSetResultReason(L"no data yet: the first fetch for %s has not completed", location->name);
  return MetricResult::Error;
}

// The field of the snapshot selected by the registered one-letter argument.
bool SelectField(const wchar_t* arg, double ForecastPoint::** field) {
  // A null arg maps to 0 and falls to default, so the caller answers Unsupported.
  switch (arg != nullptr ? arg[0] : 0) {
    case L'T': *field = &ForecastPoint::temperature; return true;
    case L'C': *field = &ForecastPoint::cloudCover; return true;
    case L'S': *field = &ForecastPoint::shortwaveRadiation; return true;
    case L'D': *field = &ForecastPoint::directRadiation; return true;
    case L'W': *field = &ForecastPoint::windSpeed; return true;
    case L'H': *field = &ForecastPoint::relativeHumidity; return true;
    case L'P': *field = &ForecastPoint::precipitation; return true;
    default: return false;
  }
}

// NaN marks a value the provider did not supply; such cells are left unset, and all other values
// are written with six decimals.
void SetDouble(Table* table, int row, int column, double value) {
  if (!std::isnan(value)) table->setAt(row, column, value, 6);
}

// One column of a table: its name, its type, its display name, and whether it is the instance
// column.
struct ColumnSpec {
  const wchar_t* name;
  MetricDataType type;
  const wchar_t* displayName;
  bool instance;
};

// Column 0 (TIME) is the instance key; the other entries must stay in the same order as the values
// array in AddForecastRow, which writes value i to column i + 1.
const ColumnSpec FORECAST_COLUMNS[] = {
    {L"TIME", MetricDataType::Int64, L"Target time (UTC)", true},
    {L"TEMPERATURE", MetricDataType::Float, L"Temperature (C)", false},
    {L"CLOUDCOVER", MetricDataType::Float, L"Cloud cover (%)", false},
    {L"SHORTWAVE", MetricDataType::Float, L"Shortwave radiation (W/m2)", false},
    {L"DIRECT", MetricDataType::Float, L"Direct radiation (W/m2)", false},
    {L"WINDSPEED", MetricDataType::Float, L"Wind speed (km/h)", false},
    {L"HUMIDITY", MetricDataType::Float, L"Relative humidity (%)", false},
    {L"PRECIPITATION", MetricDataType::Float, L"Precipitation (mm)", false},
};

// Same layout rule as the forecast columns, matched by the values array in AddEnsembleRow.
const ColumnSpec ENSEMBLE_COLUMNS[] = {
    {L"TIME", MetricDataType::Int64, L"Target time (UTC)", true},
    {L"SOLAR_MIN", MetricDataType::Float, L"Shortwave radiation min (W/m2)", false},
    {L"SOLAR_MEAN", MetricDataType::Float, L"Shortwave radiation mean (W/m2)", false},
    {L"SOLAR_MAX", MetricDataType::Float, L"Shortwave radiation max (W/m2)", false},
    {L"TEMP_MIN", MetricDataType::Float, L"Temperature min (C)", false},
    {L"TEMP_MEAN", MetricDataType::Float, L"Temperature mean (C)", false},
    {L"TEMP_MAX", MetricDataType::Float, L"Temperature max (C)", false},
};

template <size_t N>
void AddColumns(Table* table, const ColumnSpec (&columns)[N]) {
  for (const ColumnSpec& c : columns) table->addColumn(c.name, c.type, c.displayName, c.instance);
}

void AddForecastRow(Table* table, const ForecastPoint& p) {
  int row = table->addRow();
  table->setAt(row, 0, static_cast<int64_t>(p.timestamp));
  const double values[] = {p.temperature, p.cloudCover,       p.shortwaveRadiation, p.directRadiation,
                           p.windSpeed,   p.relativeHumidity, p.precipitation};
  // The bound 7 is the number of forecast columns minus TIME; adding a field means changing both
  // this count and FORECAST_COLUMNS.
  for (int i = 0; i < 7; i++) SetDouble(table, row, i + 1, values[i]);
}

void AddEnsembleRow(Table* table, const EnsemblePoint& p) {
  int row = table->addRow();
  table->setAt(row, 0, static_cast<int64_t>(p.timestamp));
  const double values[] = {p.solarMin, p.solarMean, p.solarMax, p.tempMin, p.tempMean, p.tempMax};
  // The bound 6 is the number of ensemble columns minus TIME.
  for (int i = 0; i < 6; i++) SetDouble(table, row, i + 1, values[i]);
}

}  // namespace

MetricResult CurrentValueHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession*) {
  WeatherLocation* location;
  MetricResult rc = GetLocation(metric, &location);
  if (rc != MetricResult::Success) return rc;
  double ForecastPoint::*field;
  // Checked before the lock is taken, so an unknown letter never touches location state.
  if (!SelectField(arg, &field)) return MetricResult::Unsupported;

  LockGuard guard(location->lock);
  if (location->current == nullptr) return NoDataYet(location);
  // NaN means the provider does not deliver this quantity, so the handler reports an Error naming
  // the provider rather than missing data.
  if (std::isnan(location->current->*field)) {
    AgentSetResultReason(L"provider %hs gives no such value", location->provider->getName());
    return MetricResult::Error;
  }
  // Formats with six decimals, then RemoveTrailingZeroesW trims the trailing zeroes.
  kv_snwprintf(value, MAX_RESULT_LENGTH, L"%1.*f", 6, location->current->*field);
  RemoveTrailingZeroesW(value, 2);
  return MetricResult::Success;
}

MetricResult DataAgeHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession*) {
  WeatherLocation* location;
  MetricResult rc = GetLocation(metric, &location);
  if (rc != MetricResult::Success) return rc;
  LockGuard guard(location->lock);
  if (location->current == nullptr) return NoDataYet(location);
  // Age in seconds of the current snapshot's timestamp: with now at 1000 and timestamp at 400, the
  // answer is 600.
  IntegerToString(static_cast<int64_t>(WeatherNow() - location->current->timestamp), value, 10);
  return MetricResult::Success;
}

MetricResult ProviderHandler(const wchar_t* metric, const wchar_t*, wchar_t* value, ServerSession*) {
  WeatherLocation* location;
  MetricResult rc = GetLocation(metric, &location);
  if (rc != MetricResult::Success) return rc;
  // Reads only the provider pointer, without taking the location lock.
  utf8_to_ucs2(location->provider->getName(), -1, value, MAX_RESULT_LENGTH);
  return MetricResult::Success;
}

MetricResult LocationsListHandler(const wchar_t*, const wchar_t*, StringList* value, ServerSession*) {
  // Lists configured aliases only; coordinates asked for directly appear in the locations table
  // but not here.
  for (const LocationAlias& alias : g_weather.aliases) value->add(alias.name);
  return MetricResult::Success;
}

MetricResult ForecastTableHandler(const wchar_t* metric, const wchar_t*, Table* value, ServerSession*) {
  WeatherLocation* location;
  MetricResult rc = GetLocation(metric, &location);
  if (rc != MetricResult::Success) return rc;
  // Columns are defined before the no-data check, so the table has its layout whichever way the
  // request ends.
  AddColumns(value, FORECAST_COLUMNS);
  LockGuard guard(location->lock);
  if (location->forecast == nullptr) return NoDataYet(location);
  for (const ForecastPoint& p : *location->forecast) AddForecastRow(value, p);
  return MetricResult::Success;
}

MetricResult EnsembleTableHandler(const wchar_t* metric, const wchar_t*, Table* value, ServerSession*) {
  WeatherLocation* location;
  MetricResult rc = GetLocation(metric, &location);
  if (rc != MetricResult::Success) return rc;
  AddColumns(value, ENSEMBLE_COLUMNS);
  LockGuard guard(location->lock);
  // Reasons are tried from the most basic down: a provider without ensembles, ensembles switched
  // off, a failed fetch, and only then a first fetch still pending.
  if (location->ensemble == nullptr) {
    if (!location->provider->supportsEnsemble())
      AgentSetResultReason(L"provider %hs has no ensembles", location->provider->getName());
    else if (!g_weather.ensembleEnabled)
      AgentSetResultReason(L"no ensemble (ensembles are fetched with EnableEnsemble = yes)");
    else if (location->ensembleError[0] != 0)
      AgentSetResultReason(L"no ensemble yet: last fetch failed: %hs", location->ensembleError);
    else
      AgentSetResultReason(L"no ensemble yet: the first ensemble fetch for %s has not completed", location->name);
    return MetricResult::Error;
  }
  for (const EnsemblePoint& p : *location->ensemble) AddEnsembleRow(value, p);
  return MetricResult::Success;
}

MetricResult FetchHealthHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession*) {
  WeatherLocation* location;
  MetricResult rc = GetLocation(metric, &location);
  if (rc != MetricResult::Success) return rc;
  const wchar_t letter = arg != nullptr ? arg[0] : 0;
  LockGuard guard(location->lock);
  // For both 'F' and 'R' the failure time decides whether there is anything to report, so a reason
  // is answered only once a failure has been recorded.
  const int64_t time = letter == L'S' ? location->lastSuccessTime : location->lastFailureTime;
  // Any letter other than S, F or R is Unsupported.
  if (letter != L'S' && letter != L'F' && letter != L'R') return MetricResult::Unsupported;
  // A zero time means the event has not happened yet; 'R' shares the no-failure message.
  if (time == 0) {
    AgentSetResultReason(letter == L'S' ? L"no successful fetch for %s yet" : L"no failed fetch for %s yet",
                         location->name);
    return MetricResult::Error;
  }
  if (letter == L'R')
    utf8_to_ucs2(location->lastFailureReason, -1, value, MAX_RESULT_LENGTH);
  else
    IntegerToString(time, value, 10);
  return MetricResult::Success;
}

// Every polled location (configured ones and coordinates asked for) with the health of its
// fetches; times of events that have not happened yet are left empty.
MetricResult LocationsTableHandler(const wchar_t*, const wchar_t*, Table* value, ServerSession*) {
  value->addColumn(L"NAME", MetricDataType::String, L"Name", true);
  value->addColumn(L"PROVIDER", MetricDataType::String, L"Provider", false);
  value->addColumn(L"LAST_SUCCESS", MetricDataType::Int64, L"Last successful fetch (UNIX time)", false);
  value->addColumn(L"LAST_FAILURE", MetricDataType::Int64, L"Last failed fetch (UNIX time)", false);
  value->addColumn(L"LAST_FAILURE_REASON", MetricDataType::String, L"Why the last failed fetch failed", false);
  // The registry lock is held across the whole walk, and each location's lock is taken inside it,
  // always after the registry lock.
  LockGuard registry(g_weather.locationsLock);
  for (WeatherLocation* location : g_weather.locations) {
    const int row = value->addRow();
    value->setAt(row, 0, location->name);
    value->setPreallocatedAt(row, 1, WideStringFromUTF8String(location->provider->getName()));
    LockGuard guard(location->lock);
    // Zero times leave their cells empty, while the reason column is always written, possibly with
    // an empty string.
    if (location->lastSuccessTime != 0) value->setAt(row, 2, static_cast<int64_t>(location->lastSuccessTime));
    if (location->lastFailureTime != 0) value->setAt(row, 3, static_cast<int64_t>(location->lastFailureTime));
    value->setPreallocatedAt(row, 4, WideStringFromUTF8String(location->lastFailureReason));
  }
  return MetricResult::Success;
}
