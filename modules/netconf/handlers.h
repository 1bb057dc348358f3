// The metric and the list of the module, and the parsing of their connection arguments.
#pragma once

#include <cstdint>
#include <memory>

#include <kavori.h>
#include <kv_agent.h>

// Connection arguments of the metric and the list (connection_args.cpp).
bool ParseConnectionArguments(const wchar_t* metric, InetAddress* address, uint16_t* port, wchar_t* login,
                              wchar_t* password, uint32_t* keyId);
// False for addresses the module never connects to: invalid, any-local, loopback, multicast,
// broadcast and link-local.
bool IsUsableDeviceAddress(const InetAddress& address);

// CheckConnection (Int32 "1"/"0") and Capabilities (the device's capability URIs).
MetricResult CheckConnectionHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
MetricResult CapabilitiesHandler(const wchar_t* metric, const wchar_t* arg, StringList* value, ServerSession* session);
