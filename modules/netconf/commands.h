// Commands 543 and 544 of the management server and what they share.
#pragma once

#include <cstdint>
#include <memory>

#include <kavori.h>
#include <kv_agent.h>

#include "key_pair.h"

// The management server's commands: dispatch (module.cpp), document queries (query_document.cpp)
// and RPC sequences (execute_request.cpp).
bool NetconfCommandHandler(uint32_t command, KVCPMessage* request, KVCPMessage* response, ServerSession* session);
void QueryNetconfDocument(KVCPMessage* request, KVCPMessage* response, ServerSession* session);
void ExecuteNETCONFRequest(KVCPMessage* request, KVCPMessage* response, ServerSession* session);

// Connection fields common to both commands, read from a request.
struct CommandConnection {
  InetAddress address;
  uint16_t port;
  wchar_t login[256];
  wchar_t password[256];
  std::shared_ptr<KeyPair> key;
  wchar_t addressText[64];
};
void ReadCommandConnection(KVCPMessage* request, ServerSession* session, CommandConnection* connection);
// Sets a text field as UTF-8 when the message's protocol version is 5 or higher, as a plain
// string field otherwise.
void SetResponseText(KVCPMessage* response, uint32_t fieldId, const char* utf8);
