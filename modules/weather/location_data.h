// Swapping new data into a location and moving its current snapshot along the forecast:
// shared by the poller and by the restore from the response cache, so that both leave a
// location in the same state. Each function takes the location's lock itself and never holds
// it during I/O.
#pragma once

#include <cstdint>

#include "weather_module.h"

// Sorts `newHourly` by time and takes ownership of both; a null output leaves the old data.
void StoreForecast(WeatherLocation* location, ForecastPoint* newCurrent, StructArray<ForecastPoint>* newHourly);
// Takes ownership of `ensemble` (not null) in the order the provider produced it.
void StoreEnsemble(WeatherLocation* location, StructArray<EnsemblePoint>* ensemble);
// Moves the current snapshot to the latest forecast hour at or before now, when that hour is
// newer than the snapshot.
void AdvanceSnapshot(WeatherLocation* location, int64_t now);
