// The libmodbus version this library was compiled against. Users compare it with libmodbus's
// own libmodbus_version_* variables, which tell the version loaded at run time.
#include <modbus-version.h>

#include "kvmodbus.h"

extern "C" {
const unsigned int kvmodbus_libmodbus_version_major = LIBMODBUS_VERSION_MAJOR;
const unsigned int kvmodbus_libmodbus_version_minor = LIBMODBUS_VERSION_MINOR;
const unsigned int kvmodbus_libmodbus_version_micro = LIBMODBUS_VERSION_MICRO;
const char kvmodbus_libmodbus_version_string[] = LIBMODBUS_VERSION_STRING;
}
