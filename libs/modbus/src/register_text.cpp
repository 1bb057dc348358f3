// Register reads that hand the register contents back as a byte string.
#include <errno.h>

#include "context_settings.h"
#include "debug_print.h"
#include "kvmodbus.h"

namespace {

using RegisterRead = int (*)(modbus_t *, int, int, uint16_t *);

// libmodbus assembles each register high byte first, so writing the high byte first again
// gives back the data bytes exactly in the order they were received.
int ReadRegistersAsString(modbus_t *ctx, RegisterRead read, int addr, int nb, char *dest)
{
    if (ctx == nullptr || dest == nullptr || nb < 0) {
        errno = EINVAL;
        return -1;
    }
    if (nb > MODBUS_MAX_READ_REGISTERS) {
        // Checked here rather than left to libmodbus so that both reads report it in the
        // same words.
        kvmodbus::DebugPrint(kvmodbus::ContextDebugEnabled(ctx),
                             "ERROR Too many registers requested (%d > %d)\n", nb,
                             MODBUS_MAX_READ_REGISTERS);
        errno = EMBMDATA;
        return -1;
    }
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    int rc = read(ctx, addr, nb, registers);
    if (rc < 0)
        return rc;
    for (int i = 0; i < rc; i++) {
        dest[2 * i] = static_cast<char>(registers[i] >> 8);
        dest[2 * i + 1] = static_cast<char>(registers[i] & 0xFF);
    }
    dest[2 * rc] = '\0';
    return rc;
}

}  // namespace

extern "C" int modbus_read_registers_as_string(modbus_t *ctx, int addr, int nb, char *dest)
{
    return ReadRegistersAsString(ctx, modbus_read_registers, addr, nb, dest);
}

extern "C" int modbus_read_input_registers_as_string(modbus_t *ctx, int addr, int nb, char *dest)
{
    return ReadRegistersAsString(ctx, modbus_read_input_registers, addr, nb, dest);
}
