// KVCP message fields: typed storage and the conversions the getters promise.
#include "kv_message.h"

#include <cstdlib>
#include <cstring>

#include "kv_strings.h"

namespace {

// Treats every FieldType up to UInt64 as an integer, so it depends on the integer types coming
// first in the enum.
bool IsInteger(FieldType type) { return type <= FieldType::UInt64; }

std::wstring WideFromUtf8(const char* text, size_t length) {
  // The copy adds the terminator the converter needs, since text may not end in NUL; a failed
  // conversion gives an empty string.
  std::string copy(text, length);
  wchar_t* wide = WideStringFromUTF8String(copy.c_str());
  std::wstring result = wide != nullptr ? wide : L"";
  free(wide);
  return result;
}

std::string Utf8FromWide(const wchar_t* text) {
  char* utf8 = UTF8StringFromWideString(text);
  std::string result = utf8 != nullptr ? utf8 : "";
  free(utf8);
  return result;
}

// Length of the longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
size_t Utf8Prefix(const std::string& text, size_t limit) {
  // The cut steps back over continuation bytes (10xxxxxx) so it lands at the start of a sequence:
  // "é" is C3 A9, and a limit of 1 gives 0. text[n] stays in bounds because n < size here.
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

// Copies into the caller's buffer or returns a malloc'ed copy when there is none.
char* HandOut(const std::string& text, char* buffer, size_t size) {
  // size must be at least 1; the getters return early for 0.
  if (buffer == nullptr) return MemCopyStringA(text.c_str());
  size_t n = Utf8Prefix(text, size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return buffer;
}

}  // namespace

FieldType KVCPMessage::getFieldType(uint32_t fieldId) const {
  const Field* f = find(fieldId);
  // A missing field reports Binary, the same as a real binary field.
  return f != nullptr ? f->type : FieldType::Binary;
}

std::vector<uint32_t> KVCPMessage::fieldIds() const {
  std::vector<uint32_t> ids;
  for (const auto& entry : m_fields) ids.push_back(entry.first);
  return ids;
}

// The pointer stays valid only until the map is changed.
const KVCPMessage::Field* KVCPMessage::find(uint32_t id) const {
  auto it = m_fields.find(id);
  return it != m_fields.end() ? &it->second : nullptr;
}

void KVCPMessage::setInteger(uint32_t fieldId, FieldType type, int64_t value) {
  Field f;
  f.type = type;
  f.i = value;
  // Any earlier field with this id is replaced, whatever its type.
  m_fields[fieldId] = std::move(f);
}

void KVCPMessage::setField(uint32_t fieldId, int16_t value) { setInteger(fieldId, FieldType::Int16, value); }
void KVCPMessage::setField(uint32_t fieldId, uint16_t value) { setInteger(fieldId, FieldType::UInt16, value); }
void KVCPMessage::setField(uint32_t fieldId, int32_t value) { setInteger(fieldId, FieldType::Int32, value); }
void KVCPMessage::setField(uint32_t fieldId, uint32_t value) { setInteger(fieldId, FieldType::UInt32, value); }
void KVCPMessage::setField(uint32_t fieldId, int64_t value) { setInteger(fieldId, FieldType::Int64, value); }
void KVCPMessage::setField(uint32_t fieldId, uint64_t value) {
  // The bit pattern survives, so getFieldAsUInt64 gives back the same value.
  setInteger(fieldId, FieldType::UInt64, static_cast<int64_t>(value));  // stored bitwise
}

void KVCPMessage::setField(uint32_t fieldId, const wchar_t* value) {
  Field f;
  f.type = FieldType::String;
  // Null is stored as an empty string.
  f.text = value != nullptr ? value : L"";
  m_fields[fieldId] = std::move(f);
}

void KVCPMessage::setFieldFromUtf8String(uint32_t fieldId, const char* value) {
  Field f;
  f.type = FieldType::Utf8String;
  f.bytes = value != nullptr ? value : "";
  m_fields[fieldId] = std::move(f);
}

void KVCPMessage::setField(uint32_t fieldId, const uint8_t* data, size_t size) {
  Field f;
  f.type = FieldType::Binary;
  // Null data stores an empty binary field and size is ignored.
  if (data != nullptr) f.bytes.assign(reinterpret_cast<const char*>(data), size);
  m_fields[fieldId] = std::move(f);
}

void KVCPMessage::setField(uint32_t fieldId, const InetAddress& value) {
  Field f;
  f.type = FieldType::InetAddr;
  f.address = value;
  m_fields[fieldId] = std::move(f);
}

// The integer width comes from size and is read with memcpy, so value needs no alignment; isSigned
// picks the type, e.g. 4 bytes of 0xFF unsigned give a UInt32 field holding 4294967295. A size
// other than 2, 4 or 8 fails.
bool KVCPMessage::set(uint32_t fieldId, int type, const void* value, bool isSigned, size_t size, bool isUtf8) {
  if (value == nullptr) return false;
  switch (type) {
    case KVCP_INTEGER:
      if (size == 2) {
        int16_t v;
        memcpy(&v, value, 2);
        isSigned ? setField(fieldId, v) : setField(fieldId, static_cast<uint16_t>(v));
      } else if (size == 4) {
        int32_t v;
        memcpy(&v, value, 4);
        isSigned ? setField(fieldId, v) : setField(fieldId, static_cast<uint32_t>(v));
      } else if (size == 8) {
        int64_t v;
        memcpy(&v, value, 8);
        isSigned ? setField(fieldId, v) : setField(fieldId, static_cast<uint64_t>(v));
      } else {
        return false;
      }
      return true;
    case KVCP_STRING:
      if (isUtf8) {
        const char* text = static_cast<const char*>(value);
        // UTF-8 input for KVCP_STRING is converted and stored as a wide String field.
        setField(fieldId, WideFromUtf8(text, strlen(text)).c_str());
      } else {
        setField(fieldId, static_cast<const wchar_t*>(value));
      }
      return true;
    case KVCP_UTF8_STRING:
      if (isUtf8)
        setFieldFromUtf8String(fieldId, static_cast<const char*>(value));
      else
        setFieldFromUtf8String(fieldId, Utf8FromWide(static_cast<const wchar_t*>(value)).c_str());
      return true;
    default: return false;
  }
}

int64_t KVCPMessage::getFieldAsInt64(uint32_t fieldId) const {
  const Field* f = find(fieldId);
  // Missing and non-integer fields read as 0, the same as a stored zero.
  return f != nullptr && IsInteger(f->type) ? f->i : 0;
}

uint64_t KVCPMessage::getFieldAsUInt64(uint32_t fieldId) const {
  return static_cast<uint64_t>(getFieldAsInt64(fieldId));
}
// The narrower getters truncate: an Int32 field of 70000 reads as 4464 through getFieldAsInt16.
int16_t KVCPMessage::getFieldAsInt16(uint32_t fieldId) const { return static_cast<int16_t>(getFieldAsInt64(fieldId)); }
uint16_t KVCPMessage::getFieldAsUInt16(uint32_t fieldId) const {
  return static_cast<uint16_t>(getFieldAsInt64(fieldId));
}
int32_t KVCPMessage::getFieldAsInt32(uint32_t fieldId) const { return static_cast<int32_t>(getFieldAsInt64(fieldId)); }
uint32_t KVCPMessage::getFieldAsUInt32(uint32_t fieldId) const {
  return static_cast<uint32_t>(getFieldAsInt64(fieldId));
}

InetAddress KVCPMessage::getFieldAsInetAddress(uint32_t fieldId) const {
  const Field* f = find(fieldId);
  if (f == nullptr) return InetAddress::INVALID;
  if (f->type == FieldType::InetAddr) return f->address;
  // Older peers send IPv4 addresses as plain 32-bit integers.
  if (f->type == FieldType::UInt32 || f->type == FieldType::Int32) return InetAddress(static_cast<uint32_t>(f->i));
  return InetAddress::INVALID;
}

wchar_t* KVCPMessage::getFieldAsString(uint32_t fieldId, wchar_t* buffer, size_t size) const {
  // The buffer is cleared first, so every failure leaves an empty string; size 0 returns nullptr
  // without writing.
  if (buffer != nullptr) {
    if (size == 0) return nullptr;
    buffer[0] = 0;
  }
  const Field* f = find(fieldId);
  if (f == nullptr || (f->type != FieldType::String && f->type != FieldType::Utf8String)) return nullptr;
  std::wstring text = f->type == FieldType::String ? f->text : WideFromUtf8(f->bytes.data(), f->bytes.size());
  // Without a buffer a heap copy is returned; with one, wcslcpy cuts long text to size - 1
  // characters.
  if (buffer == nullptr) return MemCopyStringW(text.c_str());
  wcslcpy(buffer, text.c_str(), size);
  return buffer;
}

char* KVCPMessage::getFieldAsUtf8String(uint32_t fieldId, char* buffer, size_t size) const {
  if (buffer != nullptr) {
    if (size == 0) return nullptr;
    buffer[0] = 0;
  }
  const Field* f = find(fieldId);
  if (f == nullptr || (f->type != FieldType::String && f->type != FieldType::Utf8String)) return nullptr;
  if (f->type == FieldType::Utf8String) {
    // Text ends at an embedded NUL, as it would for any C string consumer.
    return HandOut(std::string(f->bytes.c_str()), buffer, size);
  }
  // A long text is cut at a UTF-8 sequence boundary, never inside a character.
  return HandOut(Utf8FromWide(f->text.c_str()), buffer, size);
}

// The multibyte code page is UTF-8 on this platform.
char* KVCPMessage::getFieldAsMBString(uint32_t fieldId, char* buffer, size_t size) const {
  return getFieldAsUtf8String(fieldId, buffer, size);
}

size_t KVCPMessage::getFieldAsBinary(uint32_t fieldId, uint8_t* buffer, size_t size) const {
  const Field* f = find(fieldId);
  if (f == nullptr || f->type != FieldType::Binary) return 0;
  // Copies at most size bytes but returns the full stored size, so a null buffer asks for the
  // size; a missing or non-binary field returns 0, like an empty one.
  if (buffer != nullptr) memcpy(buffer, f->bytes.data(), f->bytes.size() < size ? f->bytes.size() : size);
  return f->bytes.size();
}
