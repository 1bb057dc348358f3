/*
 * Acts as a management server inside the process. fromConfig builds the session from [Server] Id
 * (default 1) and from SshKey values that map key ids to pairs of files. sendMessage accepts every
 * message but answers only the SSH key request. It builds that reply at once and queues it in
 * m_inbox. waitForMessage takes the queued reply that matches the code and request id, waiting on
 * m_cv until its deadline. A module therefore sends the request first and waits afterwards, and
 * the reply stays queued until it is taken.
 */
#include "simulated_server.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kv_config.h"
#include "kv_log.h"
#include "kv_strings.h"

static const wchar_t* const LOG_TAG = L"kvhost";

static bool ReadWholeFile(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *content = s.str();
  return true;
}

std::shared_ptr<SimulatedServerSession> SimulatedServerSession::fromConfig(const Config& config,
                                                                           const std::string& baseDir) {
  uint64_t id = config.getValueAsUInt64(L"/Server/Id", 1);
  std::map<uint32_t, SshKeyFiles> keys;
  if (ConfigEntry* e = config.getEntry(L"/Server/SshKey")) {
    for (int i = 0; i < e->getValueCount(); i++) {
      std::string value = String(e->getValue(i)).toUtf8();
      // The value is split at its first two colons: "7:keys/id:keys/id.pub" gives id "7", private
      // "keys/id" and public "keys/id.pub". Any further colons stay in the public file name.
      size_t c1 = value.find(':');
      size_t c2 = c1 == std::string::npos ? std::string::npos : value.find(':', c1 + 1);
      // The id text is kept in a variable of its own: the end pointer of the number points into it.
      std::string idText = c1 == std::string::npos ? "" : value.substr(0, c1);
      // Allowing at most 10 digits keeps strtoull within range. The check below then rejects 0 and
      // values above UINT32_MAX.
      bool digits =
          !idText.empty() && idText.size() <= 10 && idText.find_first_not_of("0123456789") == std::string::npos;
      unsigned long long keyId = digits ? strtoull(idText.c_str(), nullptr, 10) : 0;
      // A missing second colon, a non-numeric id or an id of 0 skips the value.
      if (c2 == std::string::npos || keyId == 0 || keyId > UINT32_MAX) {
        kvlog_write_tag(KVLOG_WARNING, LOG_TAG,
                        L"Invalid [Server] SshKey value \"%hs\" (expected ID:PRIVATE-KEY-FILE:PUBLIC-KEY-FILE)",
                        value.c_str());
        continue;
      }
      // Relative file names are taken from baseDir; absolute ones are kept as they are.
      auto absolute = [&](const std::string& f) { return (!f.empty() && f[0] == '/') ? f : baseDir + "/" + f; };
      // A repeated id replaces the earlier pair of files.
      keys[static_cast<uint32_t>(keyId)] = {absolute(value.substr(c1 + 1, c2 - c1 - 1)),
                                            absolute(value.substr(c2 + 1))};
    }
  }
  return std::make_shared<SimulatedServerSession>(id, std::move(keys));
}

KVCPMessage* SimulatedServerSession::answerKeyRequest(const KVCPMessage* request) {
  // Counts every key request, including those that fail.
  m_keyRequests++;
  // The reply carries the request's id, which waitForMessage matches on.
  auto* reply = new KVCPMessage(CMD_REQUEST_COMPLETED, request->getId(), request->getProtocolVersion());
  uint32_t keyId = request->getFieldAsUInt32(VID_SSH_KEY_ID);
  auto it = m_keys.find(keyId);
  std::string priv, pub;
  // The files are read afresh on each request. An unknown id and unreadable files give the same
  // RCC, but only unreadable files are logged.
  if (it == m_keys.end() || !ReadWholeFile(it->second.privateKeyFile, &priv) ||
      !ReadWholeFile(it->second.publicKeyFile, &pub)) {
    if (it != m_keys.end())
      kvlog_write_tag(KVLOG_WARNING, LOG_TAG, L"Simulated server: cannot read key files of SSH key %u", keyId);
    reply->setField(VID_RCC, RCC_INVALID_SSH_KEY_ID);
    return reply;
  }
  reply->setField(VID_RCC, RCC_SUCCESS);
  reply->setFieldFromUtf8String(VID_PRIVATE_KEY, priv.c_str());
  reply->setFieldFromUtf8String(VID_PUBLIC_KEY, pub.c_str());
  return reply;
}

bool SimulatedServerSession::sendMessage(const KVCPMessage* msg) {
  if (msg == nullptr) return false;
  kvlog_debug_tag(LOG_TAG, 6, L"Simulated server: received message code %d id %u", msg->getCode(), msg->getId());
  // Any other message is reported as delivered and dropped.
  if (msg->getCode() != CMD_GET_SSH_KEY) return true;
  // The reply is built, and its files read, before the lock is taken.
  std::unique_ptr<KVCPMessage> reply(answerKeyRequest(msg));
  std::lock_guard<std::mutex> g(m_lock);
  m_inbox.push_back(std::move(reply));
  m_cv.notify_all();
  return true;
}

KVCPMessage* SimulatedServerSession::waitForMessage(uint16_t code, uint32_t requestId, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A reply is taken only when both code and id match; other replies stay queued for their own
    // waiters.
    for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
      if ((*it)->getCode() == code && (*it)->getId() == requestId) {
        // Ownership passes to the caller.
        KVCPMessage* m = it->release();
        m_inbox.erase(it);
        return m;
      }
    }
    // A wake-up without a match loops back. The deadline is fixed before the loop, so the whole
    // wait stays within timeoutMs.
    if (m_cv.wait_until(g, deadline) == std::cv_status::timeout) return nullptr;
  }
}
