// Feeds arbitrary bytes as a device's answer to modbus_read_device_id, through a socket pair
// standing in for the TCP connection or the serial line.
//
// Input: one control byte, then the answer. Control bit 0 selects RTU (else TCP); bit 1, for
// RTU, appends the answer's correct CRC so the fuzzer gets past the frame check. The answer
// is followed by end of stream, so a short answer ends the read at once instead of waiting.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kvmodbus.h"

namespace {

constexpr int kSlave = 17;
constexpr uint8_t kUntouched = 0xA5;

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// The record of a successful read must describe exactly object_count objects inside
// `objects`; a failed read must not have touched it.
void CheckRecord(int rc, const modbus_device_id_response_t& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  if (rc < 0) {
    for (size_t i = 0; i < sizeof(record); i++)
      if (bytes[i] != kUntouched) abort();
    return;
  }
  if (rc != record.object_count) abort();
  size_t offset = 0;
  for (int i = 0; i < record.object_count; i++) {
    if (offset + 2 > sizeof(record.objects)) abort();
    offset += 2 + record.objects[offset + 1];
    if (offset > sizeof(record.objects)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  const bool rtu = data[0] & 1;
  std::vector<uint8_t> answer(data + 1, data + size);
  if (rtu && (data[0] & 2)) {
    uint16_t crc = Crc16(answer.data(), answer.size());
    answer.push_back(static_cast<uint8_t>(crc & 0xFF));
    answer.push_back(static_cast<uint8_t>(crc >> 8));
  }

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int buffer = 1 << 16;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  modbus_t* ctx = rtu ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1) : modbus_new_tcp("127.0.0.1", 1502);
  modbus_set_slave(ctx, kSlave);
  modbus_set_socket(ctx, fds[0]);
  modbus_set_response_timeout(ctx, 0, 20000);
  modbus_set_byte_timeout(ctx, 0, 20000);

  if (!answer.empty() && write(fds[1], answer.data(), answer.size()) < 0) abort();
  shutdown(fds[1], SHUT_WR);

  modbus_device_id_response_t record;
  memset(&record, kUntouched, sizeof(record));
  int rc = modbus_read_device_id(ctx, MODBUS_READ_DEVICE_ID_EXTENDED, 0, &record);
  CheckRecord(rc, record);

  modbus_free(ctx);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
