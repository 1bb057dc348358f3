// Everything the base library offers modules, in one include.
#pragma once

#include "kv_agent_types.h"
#include "kv_array.h"
#include "kv_bytestream.h"
#include "kv_config.h"
#include "kv_config_check.h"
#include "kv_failure_log.h"
#include "kv_geo.h"
#include "kv_inet.h"
#include "kv_log.h"
#include "kv_message.h"
#include "kv_net.h"
#include "kv_serial.h"
#include "kv_stringlist.h"
#include "kv_strings.h"
#include "kv_table.h"
#include "kv_threads.h"
