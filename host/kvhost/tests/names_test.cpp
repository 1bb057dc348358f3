/*
 * Checks three name routines through tables of inputs and expected results. CheckRequestedName
 * decides whether a requested name, with or without a parenthesised argument list, is well formed.
 * NameMatchesRegistration compares a requested name with a registered one, ignoring case and
 * letting "(*)" stand for any non-empty argument list. ExpositionName turns dotted registered
 * names into lower snake case.
 */
#include <gtest/gtest.h>

#include "metric_dispatch.h"
#include "host_metrics.h"

TEST(RequestedNames, WellFormedOrNot) {
  struct Case {
    const wchar_t* name;
    bool ok;
  } cases[] = {
      {L"Sample.ServerId", true},
      {L"Prometheus.Value(node,up)", true},
      {L"X(\"a,(b)\",c)", true},
      {L"X('it''s')", true},
      {L"X()", true},
      {L"X(f(1),2)", true},
      {L"Weather.Temperature(O'Hare)", true},  // a quote inside an item is plain text
      {L"X(a,say \"hi)", true},
      {L"X( 'a,b' , c)", true},
      {L"X(a,'b)", false},  // a quote opening an item must close
      {L"", false},
      {L"(a)", false},
      {L"X(a", false},
      {L"X(a))", false},
      {L"X(a)b", false},
      {L"X)", false},
      {L"X(\"a)", false},
  };
  // A quote groups text only when it opens an item, so commas and parentheses inside "a,(b)" stay
  // text. '' stands for a quote, nested parentheses must balance, and spaces around a quoted item
  // are allowed. Nothing may follow the closing parenthesis.
  for (const Case& c : cases) EXPECT_EQ(CheckRequestedName(c.name) == NameCheck::Ok, c.ok) << c.name;
}

TEST(RequestedNames, MatchRegistrations) {
  struct Case {
    const wchar_t* requested;
    const wchar_t* registered;
    bool match;
  } cases[] = {
      {L"Prometheus.Value(node,up)", L"Prometheus.Value(*)", true},
      {L"prometheus.value(node)", L"Prometheus.Value(*)", true},
      {L"Prometheus.Value", L"Prometheus.Value(*)", false},
      {L"Prometheus.ValueX(a)", L"Prometheus.Value(*)", false},
      {L"Prometheus.Targets", L"Prometheus.Targets", true},
      {L"PROMETHEUS.TARGETS", L"Prometheus.Targets", true},
      {L"Prometheus.Targets(x)", L"Prometheus.Targets", false},
  };
  // A registration without "(*)" refuses arguments, and one with "(*)" requires them. Name parts
  // match without regard to case.
  for (const Case& c : cases) EXPECT_EQ(NameMatchesRegistration(c.requested, c.registered), c.match) << c.requested;
}

TEST(ExpositionNames, RegisteredNamesBecomeLowerSnakeCase) {
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"GPS.Satellites.InUse", "gps_satellites_in_use"},
      {L"GPS.HDOP", "gps_hdop"},
      {L"Prometheus.Receiver.Requests.TooLarge", "prometheus_receiver_requests_too_large"},
      {L"LAST_SCRAPE", "last_scrape"},
      {L"NETCONF.Pool.Sessions2Open", "netconf_pool_sessions2_open"},
      {L"Odd..Name-\u00e9x.", "odd_name_x"},
  };
  // A case change starts a new word (InUse becomes in_use), but a run of capitals stays whole
  // (HDOP becomes hdop), and a digit joins the word before it (Sessions2Open becomes
  // sessions2_open). Runs of other characters become one underscore, and trailing ones are
  // dropped.
  for (const auto& c : cases) EXPECT_EQ(ExpositionName(c.first), c.second);
}
