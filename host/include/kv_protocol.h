// Ids of the management-server protocol (KVCP) that the modules, kvhost's simulated server and
// the tests share: command codes, field ids and result codes. One definition of each, so that a
// module and the server stand-in can never disagree about a number.
#pragma once

#include <cstdint>

// Commands.
constexpr uint16_t CMD_REQUEST_COMPLETED = 29;         // the reply to any request
constexpr uint16_t CMD_GET_SSH_KEY = 427;              // agent -> server: key pair by id
constexpr uint16_t CMD_EXECUTE_NETCONF_REQUEST = 543;  // server -> agent: RPC sequence
constexpr uint16_t CMD_QUERY_NETCONF_DOCUMENT = 544;   // server -> agent: document values or capabilities

// Fields.
constexpr uint32_t VID_PASSWORD = 2;
constexpr uint32_t VID_DEVICE_ADDRESS = 8;
constexpr uint32_t VID_RCC = 28;  // result code of a reply
constexpr uint32_t VID_LOGIN = 34;
constexpr uint32_t VID_MAX_AGE = 45;           // seconds a cached document may be old
constexpr uint32_t VID_NUM_EXPRESSIONS = 137;  // XPath expressions (544) / value pairs answered
constexpr uint32_t VID_PUBLIC_KEY = 154;
constexpr uint32_t VID_NETCONF_SESSION_ID = 209;
constexpr uint32_t VID_FILTER = 232;
constexpr uint32_t VID_DEVICE_PORT = 268;
constexpr uint32_t VID_NUM_ELEMENTS = 361;  // entries of an element list (capabilities, operations)
constexpr uint32_t VID_TIMEOUT = 627;       // reply time-out in milliseconds
constexpr uint32_t VID_QUERY_MODE = 677;
constexpr uint32_t VID_PRIVATE_KEY = 744;
constexpr uint32_t VID_SSH_KEY_ID = 747;
constexpr uint32_t VID_DATASTORE = 1019;
constexpr uint32_t VID_FILTER_TYPE = 1020;
constexpr uint32_t VID_ELEMENT_LIST_BASE = 0x10000000;  // first field of an element list

// Result codes (field VID_RCC).
constexpr uint32_t RCC_SUCCESS = 0;
constexpr uint32_t RCC_NETCONF_REQUEST_FAILED = 905;  // no reply, time-out, lost connection or device error
constexpr uint32_t RCC_MALFORMED_REQUEST = 911;
constexpr uint32_t RCC_NETCONF_NO_DATA = 924;  // the reply carried no usable data
constexpr uint32_t RCC_INVALID_SSH_KEY_ID = 928;
constexpr uint32_t RCC_NETCONF_NO_SESSION = 934;
