/* A C program built outside the CMake project with only `pkg-config kvmodbus`: it must find
 * both headers, link both libraries, and see the libmodbus version it was built against. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <kvmodbus.h>

int main(void)
{
    char expected[32];
    modbus_device_id_response_t record;
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 1502); /* libmodbus itself */
    int rc;

    if (ctx == NULL)
        return 2;
    memset(&record, 0, sizeof(record));
    rc = modbus_read_device_id(ctx, (modbus_read_device_id_code)0, 0, &record);
    if (rc != -1 || errno != EINVAL) {
        fprintf(stderr, "invalid code gave %d (%s)\n", rc, modbus_strerror(errno));
        return 1;
    }
    snprintf(expected, sizeof(expected), "%u.%u.%u", kvmodbus_libmodbus_version_major,
             kvmodbus_libmodbus_version_minor, kvmodbus_libmodbus_version_micro);
    printf("built against libmodbus %s, running with %u.%u.%u\n", kvmodbus_libmodbus_version_string,
           libmodbus_version_major, libmodbus_version_minor, libmodbus_version_micro);
    if (strcmp(expected, kvmodbus_libmodbus_version_string) != 0 ||
        kvmodbus_libmodbus_version_major != libmodbus_version_major ||
        kvmodbus_libmodbus_version_minor != libmodbus_version_minor) {
        fprintf(stderr, "version mismatch\n");
        return 1;
    }
    modbus_free(ctx);
    return 0;
}
