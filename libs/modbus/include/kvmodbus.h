/*
 * kvmodbus.h - libmodbus plus the requests the agent's Modbus users need.
 *
 * Include this header instead of <modbus.h> and link libkvmodbus: every libmodbus function,
 * type and constant stays available unchanged (this header includes libmodbus's own), and
 * libkvmodbus brings libmodbus along (pkg-config "kvmodbus", CMake target "kvmodbus").
 *
 * Added here:
 *   - modbus_read_registers_as_string / modbus_read_input_registers_as_string: register
 *     contents as a zero-terminated byte string, high byte of each register first.
 *   - modbus_read_device_id: Read Device Identification (function 0x2B, MEI type 0x0E) over
 *     TCP and RTU contexts.
 *   - kvmodbus_receive: a server's request reception that frames function 0x2B and answers it
 *     with the illegal function exception (libmodbus's own modbus_receive cannot frame it).
 *   - the version numbers of the libmodbus this library was built against.
 *
 * Errors follow libmodbus's convention: -1 with errno set (EINVAL, or a MODBUS_ENOBASE-based
 * code; modbus_strerror() gives the text). Debug output goes to stderr, and only when the
 * context's debug flag is set (modbus_set_debug). Like every libmodbus request, a context must
 * be used by one thread at a time.
 */
#ifndef KVMODBUS_H
#define KVMODBUS_H

#include <modbus.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KVMODBUS_API __attribute__((visibility("default")))
#else
#define KVMODBUS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Read Device ID codes of the Modbus application protocol (stream access 1 to 3, one object 4). */
typedef enum {
    MODBUS_READ_DEVICE_ID_BASIC = 1,
    MODBUS_READ_DEVICE_ID_REGULAR = 2,
    MODBUS_READ_DEVICE_ID_EXTENDED = 3,
    MODBUS_READ_DEVICE_ID_SPECIFIC = 4
} modbus_read_device_id_code;

/* Room for the objects of one response: the largest ADU minus every other byte of the frame. */
#define MODBUS_DEVICE_ID_OBJECTS_LENGTH 246

/*
 * One Read Device Identification response. `objects` holds the `object_count` objects as
 * received, packed one after another: object id (1 byte), length L (1 byte), L value bytes
 * (not zero-terminated). Bytes of `objects` past the last received object keep what the
 * caller had there.
 */
typedef struct {
    uint8_t conformity_level; /* conformity level byte of the response */
    uint8_t more_follows;     /* 0x00, or 0xFF when another request must ask for the rest */
    uint8_t next_object_id;   /* object id to ask for next when more follows */
    uint8_t object_count;     /* number of objects in `objects` */
    uint8_t objects[MODBUS_DEVICE_ID_OBJECTS_LENGTH];
} modbus_device_id_response_t;

#ifdef __cplusplus
static_assert(sizeof(modbus_device_id_response_t) == 250, "device id response is 250 bytes");
static_assert(sizeof(modbus_read_device_id_code) == 4, "device id code is a 32-bit enumeration");
#else
_Static_assert(sizeof(modbus_device_id_response_t) == 250, "device id response is 250 bytes");
_Static_assert(sizeof(modbus_read_device_id_code) == 4, "device id code is a 32-bit enumeration");
#endif

/*
 * Reads nb holding registers (function 3) from addr and writes their 2*nb bytes in the order
 * received (high byte, then low byte of each register) followed by a zero byte into dest,
 * which must hold at least 2*nb + 1 bytes. Nothing is trimmed or converted: zero bytes and
 * spaces inside the data stay, so a reader of C text sees it end at the first zero byte.
 * Returns the number of registers read; 0 with dest = "" when the transport took none of
 * the request's bytes (no answer is awaited then); -1 with errno on failure, a failed send
 * included: EINVAL (no context, no destination, nb < 0), EMBMDATA (nb > 125, nothing is
 * sent), or the error of the request. dest is untouched on failure.
 */
KVMODBUS_API int modbus_read_registers_as_string(modbus_t *ctx, int addr, int nb, char *dest);

/* The same for input registers (function 4). */
KVMODBUS_API int modbus_read_input_registers_as_string(modbus_t *ctx, int addr, int nb,
                                                       char *dest);

/*
 * Sends a Read Device Identification request (code, low 8 bits of object_id) to the context's
 * slave and waits for the answer within the context's response time-out (and byte time-out
 * between parts of it). On success fills *response and returns the number of objects received
 * (0 or more); should the transport take none of the request's bytes, 0 is returned without
 * waiting and *response is left as it was. On failure returns -1, sets errno and leaves
 * *response untouched:
 *   EINVAL                 no context or response, code outside 1..4 (nothing is sent)
 *   MODBUS_ENOBASE + code  the device answered with exception `code` (EMBXILADD, ...)
 *   EMBBADEXC              an exception answer that is malformed or has an unknown code
 *   EMBBADDATA             wrong function, transaction id or protocol id, or a frame longer
 *                          than the transport allows (260 bytes TCP, 256 bytes RTU)
 *   EMBBADSLAVE            the answer comes from another unit
 *   EMBBADCRC              RTU frame with a wrong CRC
 *   ETIMEDOUT, ECONNRESET  no (complete) answer in time, or the connection was closed
 * The context's error-recovery mode applies as for libmodbus's own requests.
 */
KVMODBUS_API int modbus_read_device_id(modbus_t *ctx, modbus_read_device_id_code code,
                                       int object_id, modbus_device_id_response_t *response);

/*
 * Server side: receives one request into req (at least MODBUS_MAX_ADU_LENGTH bytes) like
 * modbus_receive, but frames function 0x2B (Read Device Identification, three bytes after the
 * function code) correctly; libmodbus 3.1.6 frames it with no data bytes, which desynchronises a
 * TCP server and fails the CRC over RTU. A 0x2B request is answered here with the illegal
 * function exception (0xAB 0x01) and 0 is returned. Every other request is returned unchanged
 * with its length, for modbus_reply or modbus_reply_exception. Returns 0 also for an RTU request
 * addressed to another slave: it is ignored before its CRC is checked, as libmodbus does, so that
 * a damaged frame for another slave neither fails the call nor flushes the line, and the answer
 * that slave gives next on the shared line is read and dropped in the same call (libmodbus drops
 * it in its next call), waiting at most the response time-out for it. Returns -1 with errno on
 * failure: ECONNRESET (peer closed), ETIMEDOUT (the request stopped arriving within the byte
 * time-out, or no request within the indication time-out when one is set), EMBBADCRC,
 * EMBBADDATA (malformed MBAP header, frame too long), EINVAL (no context or buffer). Waits for the first byte without limit unless
 * modbus_set_indication_timeout set one. The context's protocol error recovery applies.
 * Use it in a server loop instead of modbus_receive:
 *     int rc = kvmodbus_receive(ctx, req);
 *     if (rc > 0) modbus_reply(ctx, req, rc, mapping); else if (rc < 0) break;
 */
KVMODBUS_API int kvmodbus_receive(modbus_t *ctx, uint8_t *req);

/* Version of the libmodbus headers this library was compiled against ("3.1.6" and so on).
 * libmodbus's own libmodbus_version_* variables tell the version loaded at run time. */
KVMODBUS_API extern const unsigned int kvmodbus_libmodbus_version_major;
KVMODBUS_API extern const unsigned int kvmodbus_libmodbus_version_minor;
KVMODBUS_API extern const unsigned int kvmodbus_libmodbus_version_micro;
KVMODBUS_API extern const char kvmodbus_libmodbus_version_string[];

#ifdef __cplusplus
}
#endif

#endif /* KVMODBUS_H */
