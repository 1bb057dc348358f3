/*
 * Writes debug text to stderr only when enabled, saving errno before the output and restoring it
 * after, so that callers can still report the error that led to the message.
 */
#include "debug_print.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

#include <modbus.h>

namespace kvmodbus {

void DebugPrint(bool enabled, const char *format, ...)
{
    if (!enabled)
        return;
    int saved = errno;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    errno = saved;
}

void DebugPrintError(bool enabled, const char *where)
{
    if (!enabled)
        return;
    int saved = errno;
    // Without a location, only the error text is printed.
    if (where != nullptr)
        fprintf(stderr, "ERROR %s: %s\n", modbus_strerror(saved), where);
    else
        fprintf(stderr, "ERROR %s\n", modbus_strerror(saved));
    errno = saved;
}

}  // namespace kvmodbus
