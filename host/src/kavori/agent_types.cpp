// Names of the result and data-type codes, as the host's HTTP API shows them.
#include "kv_agent_types.h"

const wchar_t* MetricResultName(MetricResult r) {
  switch (r) {
    case MetricResult::Success: return L"Success";
    case MetricResult::Unsupported: return L"Unsupported";
    case MetricResult::Error: return L"Error";
    case MetricResult::NoSuchInstance: return L"NoSuchInstance";
  }
  return L"Unknown";
}

const wchar_t* MetricDataTypeName(MetricDataType t) {
  switch (t) {
    case MetricDataType::Int32: return L"Int32";
    case MetricDataType::UInt32: return L"UInt32";
    case MetricDataType::Int64: return L"Int64";
    case MetricDataType::UInt64: return L"UInt64";
    case MetricDataType::String: return L"String";
    case MetricDataType::Float: return L"Float";
  }
  return L"Unknown";
}
