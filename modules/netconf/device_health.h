// Health figures of the netconf module: connects and connect failures, the last failure of each
// device, and the handler of the metrics that show them with the pool and the document cache.
// Any thread.
#pragma once

#include <cstdint>

#include <kavori.h>
#include <kv_agent.h>

// One connect attempt of the pool; `reason` (failures only) says why it failed.
void RecordConnectAttempt(const InetAddress& address, uint16_t port, bool connected, const wchar_t* reason);
// Forgets every device's failure and zeroes the counters (shutdown, tests).
void ClearDeviceHealth();

// NETCONF.Pool.* and NETCONF.Cache.* (no arguments; the argument letter selects the figure).
MetricResult PoolHealthHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
// NETCONF.Device.LastFailure(host[:port]): why the last connect to that device failed.
MetricResult DeviceLastFailureHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value,
                                      ServerSession* session);
