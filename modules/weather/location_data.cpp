/*
 * Replaces a location's forecast, current snapshot or ensemble under its lock, freeing whatever
 * they replace, and moves the snapshot forward along the hourly forecast.
 */
#include "location_data.h"

#include <cstdlib>

void StoreForecast(WeatherLocation* location, ForecastPoint* newCurrent, StructArray<ForecastPoint>* newHourly) {
  // Sorted before the lock is taken, so readers are not blocked during the sort; AdvanceSnapshot
  // relies on this ascending order.
  if (newHourly != nullptr)
    newHourly->sort([](const ForecastPoint& a, const ForecastPoint& b) { return a.timestamp < b.timestamp; });
  LockGuard guard(location->lock);
  if (newCurrent != nullptr) {
    free(location->current);
    location->current = newCurrent;
  }
  if (newHourly != nullptr) {
    delete location->forecast;
    location->forecast = newHourly;
  }
}

void StoreEnsemble(WeatherLocation* location, StructArray<EnsemblePoint>* ensemble) {
  LockGuard guard(location->lock);
  delete location->ensemble;
  location->ensemble = ensemble;
}

void AdvanceSnapshot(WeatherLocation* location, int64_t now) {
  LockGuard guard(location->lock);
  if (location->forecast == nullptr) return;
  const ForecastPoint* candidate = nullptr;
  for (const ForecastPoint& point : *location->forecast) {
    // With points at 10:00, 11:00 and 12:00 and now at 11:30, the loop stops at 12:00 and keeps
    // 11:00.
    if (point.timestamp > now) break;
    candidate = &point;
  }
  if (candidate == nullptr) return;
  if (location->current != nullptr && candidate->timestamp <= location->current->timestamp) return;
  // Allocated with malloc because current is released with free.
  auto* copy = static_cast<ForecastPoint*>(malloc(sizeof(ForecastPoint)));
  if (copy == nullptr) return;
  *copy = *candidate;
  free(location->current);
  location->current = copy;
  kvlog_debug_tag(L"weather", 7, L"Location %s (%hs): current snapshot advanced to forecast point at %I64d",
                  location->name, location->key, static_cast<int64_t>(candidate->timestamp));
}
