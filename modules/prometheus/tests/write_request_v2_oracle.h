// Runs a decompressed 2.0 request through both readings, the in-place one the module uses and
// the one over libprotobuf's generated classes (at debug level 9 the dump first, then the walk),
// and records what each decided, counted and did, so that tests and the differential fuzz
// target can compare them. Header-only: the fuzz target is built without the test helpers.
#pragma once

#include <cinttypes>
#include <string>

#include "write_request_oracle.h"
#include "write_request_v2.h"
#include "write_request_v2_reference.h"

// The decision and counts as the last event: "accepted 3/1/2" (samples, histograms,
// exemplars) or "refused: reason".
inline std::wstring DescribeV2Result(const WriteRequestV2Result& r) {
  if (!r.accepted) return L"refused: " + std::wstring(r.reason.begin(), r.reason.end());
  return L"accepted " + std::to_wstring(r.samples) + L"/" + std::to_wstring(r.histograms) + L"/" +
         std::to_wstring(r.exemplars);
}

inline WalkOutcome WalkInPlaceV2(const std::string& bytes, int debugLevel = 8) {
  WalkOutcome outcome;
  WriteRequestV2Result result;
  {
    WalkRecorder recorder(&outcome, debugLevel);
    result = HandleUncompressedWriteRequestV2(bytes.data(), bytes.size());
  }
  outcome.accepted = result.accepted;
  outcome.events.push_back(DescribeV2Result(result));
  return outcome;
}

inline WalkOutcome WalkDecodedV2(const std::string& bytes, int debugLevel = 8) {
  WalkOutcome outcome;
  WriteRequestV2Result result;
  {
    WalkRecorder recorder(&outcome, debugLevel);
    v2::Request request;
    if (!request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      result.reason = "Protobuf parsing failed";
    } else {
      result = CheckDecodedWriteRequestV2(request);
    }
    if (!result.accepted) {
      kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 7, L"%hs", result.reason.c_str());
    } else {
      if (debugLevel >= 9) DumpDecodedWriteRequestV2(request);
      ProcessWriteRequestV2(request);
    }
  }
  outcome.accepted = result.accepted;
  outcome.events.push_back(DescribeV2Result(result));
  return outcome;
}
