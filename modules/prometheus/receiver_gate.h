// The receiver's front door: its own listening socket and accept loop, so that every
// connection is decided on before an HTTP server thread takes it. The gate keeps a
// ConnectionTable of the connections it handed on, drops those that miss their deadline, makes
// the one closest to its deadline give up its slot when a new one arrives and all are taken,
// and refuses a new one with "503 Server busy" and Retry-After (a status senders retry) when
// no connection is closer to its deadline than the newcomer. Connections wait neither in the
// kernel's accept queue nor behind slow ones.
//
// Lifecycle: OpenGate, then the HTTP servers are started with GateServerOptions, then
// StartGate; StopGate closes the door and ends the loop; after the servers are stopped,
// CloseGate frees the table. All on the thread that starts and stops the receiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <microhttpd.h>

#include <kavori.h>

#include "receiver_connections.h"

// Binds and listens on `address`, with room in the process's open-file limit for
// `maxConnections` (raised when short). False, with the reason in `cause`, when it cannot.
bool OpenGate(const struct sockaddr* address, socklen_t length, uint16_t port, unsigned int maxConnections,
              std::string* cause);
// Starts handing accepted connections to `servers` (each with its own thread), under `rules`.
// `tls`: the servers speak TLS, so no plain-text refusal is ever written.
bool StartGate(const std::vector<struct MHD_Daemon*>& servers, const ConnectionRules& rules, bool tls);
void StopGate();
void CloseGate();

// The connection limit to give each HTTP server behind the gate: more than it can ever hold.
unsigned int GateServerConnectionLimit();

// Options every HTTP server behind the gate is started with (for MHD_OPTION_ARRAY): the
// connection notifications that keep the table in step.
const struct MHD_OptionItem* GateServerOptions();

// What the request handler reports, on the connection's server thread. `connection` is the
// one the gate handed on (null, and then these do nothing, for one it does not know).
TrackedConnection* GateConnectionOf(struct MHD_Connection* connection);
void GateHeadersComplete(TrackedConnection* connection);
void GateBodyReceived(TrackedConnection* connection, uint64_t bytes);
void GateProcessingStarted(TrackedConnection* connection);
void GateAnswered(TrackedConnection* connection);
// Asks the gate's thread to give freed heap memory back to the system soon (after a large body).
void GateReturnMemorySoon();

// Connections that hold a slot at this moment (tests).
size_t GateLiveConnections();
