// Loading, starting and stopping of scrape targets.
//
// PLACEHOLDER until target scraping lands: no target is loaded and no thread is started, so
// "/Prometheus/Targets" is ignored for now. Initialisation and shutdown already call these
// at the places where the scrapers belong (load before the receiver starts, start after it,
// stop after it).
#include "prometheus.h"
#include "scrape_target.h"

void LoadScrapeTargets(Config* config) {
  (void)config;
}

void StartScrapers() {}

void StopScrapers() {}
