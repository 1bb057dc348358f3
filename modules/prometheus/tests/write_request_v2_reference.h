// Remote write 2.0 requests decoded with libprotobuf's generated classes (test-only): the
// checks, the walk and the dump that the module's in-place reading must match line for line.
#pragma once

#include "write_request_v2.h"
#include "write_v2.pb.h"

namespace v2 = io::prometheus::write::v2;

// Accepted with the counts, or refused with the reason the module gives.
WriteRequestV2Result CheckDecodedWriteRequestV2(const v2::Request& request);
// Feeds every sample of every series with a "__name__" label to ApplyMetricMapping, in
// message order, with lookups that return the first label of the series with the asked name.
void ProcessWriteRequestV2(const v2::Request& request);
// Writes the debug-level-9 dump of the request.
void DumpDecodedWriteRequestV2(const v2::Request& request);
