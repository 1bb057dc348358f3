// KVCP message between the agent and the management server, in memory: code, request id,
// protocol version and typed fields by 32-bit id. No wire format.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kv_inet.h"

enum class FieldType : int32_t {
  Int16 = 0,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  String,      // wide text
  Utf8String,  // UTF-8 bytes
  Binary,
  InetAddr,
};

// Value kinds accepted by KVCPMessage::set (type argument).
enum KVCPSetType : int { KVCP_INTEGER = 0, KVCP_STRING = 1, KVCP_UTF8_STRING = 7 };

class KVCPMessage {
public:
  KVCPMessage(uint16_t code = 0, uint32_t requestId = 0, int protocolVersion = 5)
      : m_code(code), m_id(requestId), m_version(protocolVersion) {}

  uint16_t getCode() const { return m_code; }
  void setCode(uint16_t code) { m_code = code; }
  uint32_t getId() const { return m_id; }
  void setId(uint32_t id) { m_id = id; }
  int getProtocolVersion() const { return m_version; }

  bool isFieldExist(uint32_t fieldId) const { return m_fields.count(fieldId) != 0; }
  FieldType getFieldType(uint32_t fieldId) const;  // Binary for a missing field
  void deleteAllFields() { m_fields.clear(); }
  std::vector<uint32_t> fieldIds() const;

  // Typed setters.
  void setField(uint32_t fieldId, int16_t value);
  void setField(uint32_t fieldId, uint16_t value);
  void setField(uint32_t fieldId, int32_t value);
  void setField(uint32_t fieldId, uint32_t value);
  void setField(uint32_t fieldId, int64_t value);
  void setField(uint32_t fieldId, uint64_t value);
  void setField(uint32_t fieldId, const wchar_t* value);
  void setFieldFromUtf8String(uint32_t fieldId, const char* value);
  void setField(uint32_t fieldId, const uint8_t* data, size_t size);
  void setField(uint32_t fieldId, const InetAddress& value);
  // Generic setter: type KVCP_INTEGER (value points to an integer of `size` bytes, 2/4/8,
  // signed or not), KVCP_STRING (a string field from wide text, or from UTF-8 text when
  // isUtf8), KVCP_UTF8_STRING (a UTF-8 field from UTF-8 text when isUtf8, from wide text
  // otherwise). Returns false for a null value or an unknown type or size.
  bool set(uint32_t fieldId, int type, const void* value, bool isSigned = false, size_t size = 0, bool isUtf8 = false);

  // Integer getters convert between integer widths; a missing or non-integer field gives 0.
  int16_t getFieldAsInt16(uint32_t fieldId) const;
  uint16_t getFieldAsUInt16(uint32_t fieldId) const;
  int32_t getFieldAsInt32(uint32_t fieldId) const;
  uint32_t getFieldAsUInt32(uint32_t fieldId) const;
  int64_t getFieldAsInt64(uint32_t fieldId) const;
  uint64_t getFieldAsUInt64(uint32_t fieldId) const;
  InetAddress getFieldAsInetAddress(uint32_t fieldId) const;
  // Text getters. With a buffer: copies at most size-1 characters (UTF-8: bytes, never
  // splitting a character), terminates, returns the buffer; when the field is missing or not
  // text the buffer is left empty and null returned. Without a buffer (null): returns a
  // malloc'ed copy the caller frees, or null. String and UTF-8 fields convert both ways; the
  // multibyte (MB) code page is UTF-8 here.
  wchar_t* getFieldAsString(uint32_t fieldId, wchar_t* buffer = nullptr, size_t size = 0) const;
  char* getFieldAsUtf8String(uint32_t fieldId, char* buffer = nullptr, size_t size = 0) const;
  char* getFieldAsMBString(uint32_t fieldId, char* buffer = nullptr, size_t size = 0) const;
  // Binary: copies up to size bytes, returns the field's full size (0 when missing).
  size_t getFieldAsBinary(uint32_t fieldId, uint8_t* buffer, size_t size) const;

private:
  struct Field {
    FieldType type;
    int64_t i = 0;        // integer kinds (uint64 stored bitwise)
    std::wstring text;    // String
    std::string bytes;    // Utf8String, Binary
    InetAddress address;  // InetAddr
  };
  const Field* find(uint32_t id) const;
  void setInteger(uint32_t fieldId, FieldType type, int64_t value);

  uint16_t m_code;
  uint32_t m_id;
  int m_version;
  std::map<uint32_t, Field> m_fields;
};
