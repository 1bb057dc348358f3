// Framing of outgoing messages.
#include "chunk_writer.h"
#include "netconf_framing.h"

namespace {
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kEndOfMessage[] = "]]>]]>";
}  // namespace

ByteStreamXmlWriter::~ByteStreamXmlWriter() = default;

void ByteStreamXmlWriter::write(const void* data, size_t size) { m_out->write(data, size); }

void NETCONF_EncodeMessage(const char* data, size_t size, NetconfVersion version, ByteStream* out) {
  if (out == nullptr) return;
  // A null buffer is sent as an empty message, which is the end marker alone in either framing.
  if (data == nullptr) size = 0;
  if (version == NETCONF_VERSION_1_1) {
    NetconfWriteChunked(data, size, NETCONF_MAX_CHUNK_SIZE, out);
  } else {
    if (size > 0) out->write(data, size);
    // sizeof minus one leaves out the literal's terminating NUL.
    out->write(kEndOfMessage, sizeof(kEndOfMessage) - 1);
  }
}

void NETCONF_EncodeMessage(const pugi::xml_document& document, NetconfVersion version, ByteStream* out) {
  if (out == nullptr) return;
  // The whole document is serialised before framing, since a chunk header needs the chunk's byte
  // count.
  ByteStream text(4096);
  text.write(kXmlDeclaration, sizeof(kXmlDeclaration) - 1);
  ByteStreamXmlWriter writer(&text);
  // format_raw: no indentation, no line breaks and no declaration of pugixml's own.
  document.print(writer, "", pugi::format_raw, pugi::encoding_utf8, 0);
  // The declaration written above and pugixml's output form one contiguous UTF-8 text, framed as a
  // single message.
  NETCONF_EncodeMessage(reinterpret_cast<const char*>(text.buffer()), text.size(), version, out);
}
