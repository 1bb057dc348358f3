// Debug output of the added requests: stderr, and only with the context's debug flag.
#pragma once


namespace kvmodbus {

void DebugPrint(bool enabled, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// "ERROR <text of errno>[: where]", as libmodbus reports its own failures. Keeps errno.
void DebugPrintError(bool enabled, const char *where);

}  // namespace kvmodbus
