// The receiver's part of remote write 2.0 (receiver_v2.cpp), called by the access handler.
#pragma once

#include <cstddef>

#include <microhttpd.h>

#include "write_request_v2.h"

// Chooses the version of a request whose headers are in; null, or the text of the 415 answer
// (the refusal is logged at debug level 5 with the two headers).
const char* NegotiateRemoteWrite(struct MHD_Connection* connection, RemoteWriteVersion* version);

// Handles the complete body of a 2.0 request and queues the answer: 204 when accepted, 400 with
// the reason as its body when not; both with the counts of what was written.
MHD_Result AnswerWriteRequestV2(struct MHD_Connection* connection, const char* body, size_t size);
