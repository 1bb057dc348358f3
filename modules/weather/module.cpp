// Entry point and registration record of the weather module.
#include "handlers.h"
#include "kv_agent.h"
#include "weather_module.h"

namespace {

// Instance metrics for a location. The third field is the argument passed to the shared handler,
// e.g. "T" makes CurrentValueHandler report temperature, and "S", "F" and "R" pick the
// fetch-health value. DataAge and Provider pass none.
MetricDefinition s_metrics[] = {
    {L"Weather.CloudCover(*)",
     CurrentValueHandler,
     L"C",
     MetricDataType::Float,
     L"Weather: cloud cover for {instance} (%)",
     {}},
    {L"Weather.DataAge(*)",
     DataAgeHandler,
     nullptr,
     MetricDataType::Int64,
     L"Weather: age of current observation for {instance} (seconds)",
     {}},
    {L"Weather.DirectRadiation(*)",
     CurrentValueHandler,
     L"D",
     MetricDataType::Float,
     L"Weather: direct radiation for {instance} (W/m2)",
     {}},
    {L"Weather.Precipitation(*)",
     CurrentValueHandler,
     L"P",
     MetricDataType::Float,
     L"Weather: precipitation for {instance} (mm)",
     {}},
    {L"Weather.Provider(*)",
     ProviderHandler,
     nullptr,
     MetricDataType::String,
     L"Weather: data provider for {instance}",
     {}},
    {L"Weather.RelativeHumidity(*)",
     CurrentValueHandler,
     L"H",
     MetricDataType::Float,
     L"Weather: relative humidity for {instance} (%)",
     {}},
    {L"Weather.ShortwaveRadiation(*)",
     CurrentValueHandler,
     L"S",
     MetricDataType::Float,
     L"Weather: shortwave radiation for {instance} (W/m2)",
     {}},
    {L"Weather.Temperature(*)",
     CurrentValueHandler,
     L"T",
     MetricDataType::Float,
     L"Weather: temperature for {instance} (C)",
     {}},
    {L"Weather.WindSpeed(*)",
     CurrentValueHandler,
     L"W",
     MetricDataType::Float,
     L"Weather: wind speed for {instance} (km/h)",
     {}},
    // Health of the fetches for a location.
    {L"Weather.LastFetchSuccess(*)",
     FetchHealthHandler,
     L"S",
     MetricDataType::Int64,
     L"Weather: time of last successful forecast fetch for {instance} (UNIX time)",
     {}},
    {L"Weather.LastFetchFailure(*)",
     FetchHealthHandler,
     L"F",
     MetricDataType::Int64,
     L"Weather: time of last failed forecast fetch for {instance} (UNIX time)",
     {}},
    {L"Weather.LastFetchFailureReason(*)",
     FetchHealthHandler,
     L"R",
     MetricDataType::String,
     L"Weather: reason of last failed forecast fetch for {instance}",
     {}},
};

// Only list: the configured locations.
ListDefinition s_lists[] = {
    {L"Weather.Locations", LocationsListHandler, nullptr, L"Weather: configured locations", {}},
};

// The forecast and ensemble tables are keyed by their TIME column. The locations table is keyed by
// NAME.
TableDefinition s_tables[] = {
    {L"Weather.Forecast(*)",
     ForecastTableHandler,
     nullptr,
     L"TIME",
     L"Weather: hourly weather/solar forecast curve",
     {}},
    {L"Weather.ForecastEnsemble(*)",
     EnsembleTableHandler,
     nullptr,
     L"TIME",
     L"Weather: ensemble forecast spread (solar/temperature)",
     {}},
    {L"Weather.Locations",
     LocationsTableHandler,
     nullptr,
     L"NAME",
     L"Weather: polled locations and the health of their fetches",
     {}},
};

// The counts come from the array sizes, so adding an entry to a table needs no change here. Init
// and shutdown are hooked; the three slots after them are left null.
ModuleRegistration s_registration = {
    KV_MODULE_MAGIC,
    L"WEATHER",
    KV_AGENT_VERSION_STRING,
    WeatherInit,
    WeatherShutdown,
    nullptr,
    nullptr,
    nullptr,
    sizeof(s_metrics) / sizeof(s_metrics[0]),
    s_metrics,
    sizeof(s_lists) / sizeof(s_lists[0]),
    s_lists,
    sizeof(s_tables) / sizeof(s_tables[0]),
    s_tables,
    {},
};

}  // namespace

// Hands out the static record. The configuration is not read here, and registration always
// succeeds.
KV_MODULE_ENTRY bool KvSubAgentRegister(ModuleRegistration** record, Config*) {
  *record = &s_registration;
  return true;
}
