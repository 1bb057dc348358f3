// libkvnetconf: the NETCONF protocol layer of the netconf module. Message framing, the hello
// exchange and capabilities, request builders, reply parsing and XPath values.
//
// Ownership: the caller owns every document, stream and response it passes in. Message texts
// handed out by the decoder are malloc'ed and released by the receiver with free(). Nothing in
// the library locks: each object belongs to one connection and one thread at a time.
#pragma once

#include "netconf_framing.h"
#include "netconf_capabilities.h"
#include "netconf_rpc.h"
#include "netconf_response.h"
