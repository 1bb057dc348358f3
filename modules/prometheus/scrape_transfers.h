// The transfers of the scrape targets that have no handle of their own (those beyond what the
// open-file limit allows, see TargetsWithOwnTransferHandle), run by one thread that drives one
// libcurl multi handle.
//
// Its connection cache keeps every target's connection open between scrapes: the next scrape
// of the target sends its request on it (no new TCP connection, no new TLS handshake), and
// targets on the same host and port share the idle ones. A target holds at most one socket;
// a handle of its own also holds libcurl's wake-up pair (two more descriptors on Linux). The
// scraper threads keep their schedules, parse and store; they only wait here
// while their transfer runs.
#pragma once

#include <curl/curl.h>

// Runs the transfer of `easy` (its options set, attached to no multi handle) to its end and
// returns what curl_easy_perform would. Any number of scraper threads at once. Starts the
// transfer thread on first use; when that cannot be done, the transfer runs on the caller's
// thread with curl_easy_perform.
CURLcode PerformScrapeTransfer(CURL* easy);

// Ends the transfer thread and closes every kept connection. No transfer may be running (the
// scraper threads are joined). A later transfer starts the thread again.
void CloseScrapeTransfers();
