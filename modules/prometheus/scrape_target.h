// Scrape targets: HTTP endpoints serving the exposition format, one scraper thread each.
#pragma once

#include <kavori.h>

// PLACEHOLDER until target scraping lands: a target only carries its name; the scraping
// work adds the URL, credentials, thread and last samples.
class ScrapeTarget {
public:
  wchar_t name[64];
};
