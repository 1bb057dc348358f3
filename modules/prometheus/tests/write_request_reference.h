// Remote-write requests decoded with libprotobuf's generated classes (test-only): the walk and
// the dump that the module's in-place reading of the wire format must match line for line.
#pragma once

#include "remote.pb.h"

// Feeds every sample of every series with a "__name__" label to ApplyMetricMapping, in
// message order, with lookups that return the first label of the series with the asked name.
void ProcessWriteRequest(const prometheus::WriteRequest& request);
// Writes the debug-level-9 dump of the request.
void DumpDecodedWriteRequest(const prometheus::WriteRequest& request);
