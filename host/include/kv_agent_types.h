// Result and data-type codes shared by handlers, tables and the agent.
#pragma once

#include <cstdint>

enum class MetricDataType : int32_t {
  Int32 = 0,
  UInt32 = 1,
  Int64 = 2,
  UInt64 = 3,
  String = 4,
  Float = 5,
};

enum class MetricResult : int32_t {
  Success = 0,
  Unsupported = 1,     // argument missing, empty or unrecognised
  Error = 2,           // no data yet, or the operation failed
  NoSuchInstance = 3,  // instance not configured
};

const wchar_t* MetricResultName(MetricResult r);      // "Success", "Unsupported", ...
const wchar_t* MetricDataTypeName(MetricDataType t);  // "Int32", "UInt32", ...
