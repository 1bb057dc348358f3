/*
 * Runs the scriptable test device. An accept thread polls the libssh bind socket and gives each
 * accepted session its own thread. That thread runs key exchange, authentication and the channel
 * and subsystem requests, then serves NETCONF messages until the client or the script ends the
 * session. One mutex in Impl guards the script, the recorded requests, hellos and auth methods,
 * the connection threads and the socket descriptor list; connections take a fresh copy of the
 * script at each step, so setScript takes effect between requests. Framing starts with the base
 * 1.0 end marker and switches to chunked framing only when both hellos name base 1.1. stop sets an
 * atomic flag that every loop polls, drops connections, then joins all threads before freeing the
 * bind.
 */
#include "test_device.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <pugixml.hpp>
#include <sstream>

namespace {

// This URI decides framing: the session goes chunked only if this device announces it and the
// client's hello contains it too.
const char* const kBase10 = "urn:ietf:params:netconf:base:1.0";
const char* const kBase11 = "urn:ietf:params:netconf:base:1.1";
const char* const kNs = "urn:ietf:params:xml:ns:netconf:base:1.0";

// Strips a namespace prefix so "nc:rpc" and "rpc" match alike; only the first colon counts.
const char* LocalName(const char* name) {
  const char* colon = strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// Returns a null node when nothing matches; pugixml's accessors on a null node return empty
// results, so callers chain calls without checking each step.
pugi::xml_node ChildByLocalName(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && strcmp(LocalName(n.name()), name) == 0) return n;
  return pugi::xml_node();
}

// Skips text, comment and declaration nodes, returning the first element or a null node.
pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) return n;
  return pugi::xml_node();
}

// Base 1.0 appends the end marker. Chunked framing writes a single chunk headed by the body's byte
// count, then the end-of-chunks line, so "<ok/>" becomes "\n#5\n<ok/>\n##\n". crlf adds CR LF
// after the whole message, which the reader must skip.
std::string Frame(const std::string& body, bool chunked, bool crlf) {
  if (!chunked) return body + "]]>]]>";
  std::string out = "\n#" + std::to_string(body.size()) + "\n" + body + "\n##\n";
  if (crlf) out += "\r\n";
  return out;
}

// Takes one complete message off the front of `buffer`; false when none is complete yet.
bool TakeMessage(std::string* buffer, bool chunked, std::string* message) {
  if (!chunked) {
    size_t end = buffer->find("]]>]]>");
    if (end == std::string::npos) return false;
    *message = buffer->substr(0, end);
    // Erasing end + 6 removes the six-byte marker together with the message.
    buffer->erase(0, end + 6);
    return true;
  }
  std::string body;
  size_t pos = 0;
  // Skips CR and LF left between messages, such as the CR LF from crlfBetweenMessages, but stops
  // at a "\n#" that starts the next chunk header.
  while (pos < buffer->size() &&
         (buffer->at(pos) == '\r' || (buffer->at(pos) == '\n' && buffer->compare(pos, 2, "\n#") != 0)))
    pos++;
  for (;;) {
    // Four bytes is the least that can follow: either the end-of-chunks line or the start of a
    // header. With fewer bytes it waits; nothing is consumed, because the buffer is only erased
    // once a whole message is found.
    if (buffer->size() < pos + 4) return false;
    if (buffer->compare(pos, 4, "\n##\n") == 0) {
      *message = body;
      buffer->erase(0, pos + 4);
      return true;
    }
    if (buffer->compare(pos, 2, "\n#") != 0) {  // broken framing: drop everything
      buffer->clear();
      return false;
    }
    size_t nl = buffer->find('\n', pos + 2);
    if (nl == std::string::npos) return false;
    // Example: for "\n#3\nabc\n##\n", nl is 3 and len is 3, so body gets "abc" and pos becomes 7.
    // The end line then matches there and 11 bytes are erased. A chunk whose body is not fully
    // buffered returns false and is parsed again from the start later.
    size_t len = strtoul(buffer->c_str() + pos + 2, nullptr, 10);
    if (buffer->size() < nl + 1 + len) return false;
    body.append(*buffer, nl + 1, len);
    pos = nl + 1 + len;
  }
}

}  // namespace

struct TestNetconfDevice::Impl {
  TestNetconfDevice* owner = nullptr;
  // Mutable so that const accessors such as currentScript can take it.
  mutable std::mutex lock;
  DeviceScript script;
  std::vector<DeviceRequest> requests;
  std::vector<std::string> hellos;
  std::vector<std::string> authMethods;
  // Read by every loop without the lock, hence atomic.
  std::atomic<bool> stopping{false};
  ssh_bind bind = nullptr;
  std::thread acceptThread;
  std::vector<std::thread> connectionThreads;
  // Socket descriptors of live sessions, which dropConnections shuts down.
  std::vector<int> fds;

  // Returns a copy, so a connection works on one consistent script even if setScript runs
  // meanwhile.
  DeviceScript currentScript() const {
    std::lock_guard<std::mutex> g(lock);
    return script;
  }
  void recordAuth(const char* method) {
    std::lock_guard<std::mutex> g(lock);
    authMethods.emplace_back(method);
  }

  // ssh_channel_write may send only part of the data, so it loops until everything is written; a
  // zero or negative result ends with false.
  bool writeAll(ssh_channel channel, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      int n = ssh_channel_write(channel, data.data() + done, static_cast<uint32_t>(data.size() - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until a whole message is buffered; false on end of file, error, stop or 15 s silence.
  bool readMessage(ssh_channel channel, std::string* buffer, bool chunked, std::string* message) {
    // The deadline is fixed at entry, not renewed by each read, so a message that trickles in for
    // longer than 15 s also fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!TakeMessage(buffer, chunked, message)) {
      if (stopping || std::chrono::steady_clock::now() > deadline) return false;
      char data[16384];
      // The 100 ms read time-out bounds how long stopping and the deadline go unchecked. A zero
      // result without end of file is just a quiet interval.
      int n = ssh_channel_read_timeout(channel, data, sizeof(data), 0, 100);
      if (n == SSH_ERROR || (n == 0 && ssh_channel_is_eof(channel))) return false;
      if (n > 0) buffer->append(data, static_cast<size_t>(n));
    }
    return true;
  }

  // Always lists base 1.0 and the candidate capability; base 1.1 and the session-id appear only
  // when the script asks for them.
  std::string hello(const DeviceScript& s) {
    std::string caps = std::string("<capability>") + kBase10 + "</capability>";
    if (s.announceBase11) caps += std::string("<capability>") + kBase11 + "</capability>";
    caps += "<capability>urn:ietf:params:netconf:capability:candidate:1.0</capability>";
    for (const std::string& c : s.extraCapabilities) caps += "<capability>" + c + "</capability>";
    std::string sid = s.sendSessionId ? "<session-id>" + std::to_string(s.sessionId) + "</session-id>" : "";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello xmlns=\"") + kNs + "\"><capabilities>" + caps +
           "</capabilities>" + sid + "</hello>";
  }

  static std::string notification() {
    return "<notification "
           "xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"><eventTime>2026-12-01T00:00:00Z</eventTime>"
           "<test-event/></notification>";
  }

  static std::string reply(const std::string& id, const std::string& inner) {
    // An empty id leaves out the message-id attribute, which the NoMessageId mode relies on.
    std::string attr = id.empty() ? "" : " message-id=\"" + id + "\"";
    return std::string("<rpc-reply xmlns=\"") + kNs + "\"" + attr + ">" + inner + "</rpc-reply>";
  }

  DeviceRequest parseRequest(const std::string& xml, bool chunked) {
    DeviceRequest r;
    r.xml = xml;
    r.chunked = chunked;
    pugi::xml_document doc;
    // Parsing is best effort. On any failure the request keeps only xml and chunked, so it is
    // still recorded, and its empty operation is answered with <ok/> by normalInner.
    if (!doc.load_string(xml.c_str())) return r;
    pugi::xml_node rpc = ChildByLocalName(doc, "rpc");
    if (!rpc) return r;
    r.messageId = rpc.attribute("message-id").value();
    pugi::xml_node op = FirstElement(rpc);
    if (!op) return r;
    r.operation = LocalName(op.name());
    pugi::xml_node filter = ChildByLocalName(op, "filter");
    if (filter) {
      std::ostringstream s;
      filter.print(s, "", pugi::format_raw);
      r.filter = s.str();
    }
    // source is preferred over target. The datastore is the local name of its first element, so
    // <source><running/></source> gives "running".
    pugi::xml_node ds = ChildByLocalName(op, "source");
    if (!ds) ds = ChildByLocalName(op, "target");
    if (ds && FirstElement(ds)) r.datastore = LocalName(FirstElement(ds).name());
    return r;
  }

  // get reads the entry under "", get-config reads its source datastore's entry, and any other
  // operation gets <ok/>. A missing entry yields an empty <data></data>.
  std::string normalInner(const DeviceScript& s, const DeviceRequest& r) {
    auto data = [&](const std::string& key) {
      auto it = s.data.find(key);
      return "<data>" + (it != s.data.end() ? it->second : std::string()) + "</data>";
    };
    if (r.operation == "get") return data("");
    if (r.operation == "get-config") return data(r.datastore);
    return "<ok/>";
  }

  // A successful edit-config replaces the target's data with the content of <config>; commit
  // copies candidate to running. Tests can then read back what a sequence changed.
  void applyEdit(const DeviceRequest& r) {
    if (r.operation != "edit-config" && r.operation != "commit") return;
    std::lock_guard<std::mutex> g(lock);
    if (r.operation == "commit") {
      // operator[] creates an empty candidate entry when none exists, so a commit without a prior
      // edit leaves running empty.
      script.data["running"] = script.data["candidate"];
      return;
    }
    pugi::xml_document doc;
    if (!doc.load_string(r.xml.c_str())) return;
    // Only the children of <config> are kept, serialised raw and concatenated. Without a <config>
    // element the chain ends in null nodes, and the target's content becomes empty.
    pugi::xml_node config = ChildByLocalName(FirstElement(ChildByLocalName(doc, "rpc")), "config");
    std::ostringstream content;
    for (pugi::xml_node n = config.first_child(); n; n = n.next_sibling()) n.print(content, "", pugi::format_raw);
    script.data[r.datastore] = content.str();
  }

  std::string errorInner(const DeviceScript& s, const char* severity) {
    return std::string(
               "<rpc-error><error-type>application</error-type><error-tag>operation-failed</"
               "error-tag><error-severity>") +
           severity + "</error-severity><error-message>" + s.errorMessage + "</error-message></rpc-error>";
  }

  // Answers one request; false when the connection is to end.
  bool answer(ssh_channel channel, const DeviceScript& s, const DeviceRequest& r, bool chunked) {
    // Every reply uses the session's framing; crlfBetweenMessages has effect only in chunked
    // frames, because Frame ignores it otherwise.
    auto send = [&](const std::string& body) { return writeAll(channel, Frame(body, chunked, s.crlfBetweenMessages)); };
    // The delay is served in 10 ms sleeps, so stop is not held up by a long scripted delay.
    if (s.replyDelayMs > 0) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.replyDelayMs);
      while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // close-session is answered with <ok/> whatever mode is scripted, and always ends the
    // connection.
    if (r.operation == "close-session") {
      send(reply(r.messageId, "<ok/>"));
      return false;
    }
    auto it = s.replyByOperation.find(r.operation);
    // A per-operation entry overrides defaultReply.
    DeviceReply mode = it != s.replyByOperation.end() ? it->second : s.defaultReply;
    std::string inner = normalInner(s, r);
    switch (mode) {
      // Only this mode applies edits; every other mode leaves the datastores unchanged.
      case DeviceReply::Normal: applyEdit(r); return send(reply(r.messageId, inner));
      case DeviceReply::NoMessageId: return send(reply("", inner));
      case DeviceReply::WrongIdFirst: {
        // The decoy id is the request's id read as decimal plus 1000, so "7" first gets a reply
        // with id "1007"; a non-numeric id reads as 0 and gives "1000".
        unsigned long other = strtoul(r.messageId.c_str(), nullptr, 10) + 1000;
        return send(reply(std::to_string(other), "<ok/>")) && send(reply(r.messageId, inner));
      }
      case DeviceReply::NotificationFirst: return send(notification()) && send(reply(r.messageId, inner));
      case DeviceReply::MalformedXml: return send("<rpc-reply><unclosed>");
      // Never returns true, so the session keeps reading further requests; Drop returns false and
      // the connection ends.
      case DeviceReply::Never: return true;
      case DeviceReply::Drop: return false;
      case DeviceReply::RpcError: return send(reply(r.messageId, errorInner(s, "error")));
      case DeviceReply::RpcWarning: return send(reply(r.messageId, errorInner(s, "warning") + "<ok/>"));
      // Written raw, bypassing Frame, so these bytes go out even in a base 1.0 session.
      case DeviceReply::BadFraming: return writeAll(channel, "\n#0\n");
      case DeviceReply::Oversize: {
        std::string pad(s.oversizeBytes, 'x');
        return send(reply(r.messageId, "<data><big>" + pad + "</big></data>"));
      }
    }
    return true;
  }

  // The order is fixed: the device's hello if scripted, then the client's hello read in base 1.0
  // framing, then requests in the negotiated framing until a read fails or answer returns false.
  void serveNetconf(ssh_channel channel) {
    DeviceScript s = currentScript();
    std::string buffer, message;
    if (s.closeAfterHello) {
      // Takes the client's hello, answers with its own and hangs up at once (the caller sends
      // end of file and closes the channel), so the client sees the close with the hello.
      if (readMessage(channel, &buffer, false, &message)) writeAll(channel, Frame(hello(s), false, false));
      return;
    }
    if (s.sendHello) {
      std::string out = Frame(hello(s), false, false);
      // The notification after the hello is framed as the session will be once both sides
      // have announced base 1.1.
      if (s.helloWithNextMessage) out += Frame(notification(), s.announceBase11, false);
      if (!writeAll(channel, out)) return;
    }
    if (!readMessage(channel, &buffer, false, &message)) return;
    {
      std::lock_guard<std::mutex> g(lock);
      hellos.push_back(message);
    }
    bool chunked = s.announceBase11 && message.find(kBase11) != std::string::npos;
    while (readMessage(channel, &buffer, chunked, &message)) {
      DeviceRequest r = parseRequest(message, chunked);
      {
        std::lock_guard<std::mutex> g(lock);
        requests.push_back(r);
      }
      // The script is fetched again for each request, so setScript between requests changes
      // replies within an open session.
      if (!answer(channel, currentScript(), r, chunked)) return;
    }
  }

  // Returns true only once the user is authenticated. Challenges (pk-ok, interactive prompts)
  // return false without a failure reply; every other outcome falls through to a failure reply
  // that lists the methods offered, where public key is always one.
  bool authenticate(ssh_session session, ssh_message m, const DeviceScript& s) {
    int methods = SSH_AUTH_METHOD_PUBLICKEY | (s.allowPassword ? SSH_AUTH_METHOD_PASSWORD : 0) |
                  (s.allowKbdInt ? SSH_AUTH_METHOD_INTERACTIVE : 0);
    const char* user = ssh_message_auth_user(m);
    // A request without a user name counts as matching.
    bool userOk = user == nullptr || s.user == user;
    switch (ssh_message_subtype(m)) {
      case SSH_AUTH_METHOD_PASSWORD: {
        recordAuth("password");
        const char* pw = ssh_message_auth_password(m);
        if (s.allowPassword && userOk && pw != nullptr && s.password == pw) {
          ssh_message_auth_reply_success(m, 0);
          return true;
        }
        break;
      }
      case SSH_AUTH_METHOD_PUBLICKEY: {
        recordAuth("publickey");
        char* b64 = nullptr;
        if (ssh_pki_export_pubkey_base64(ssh_message_auth_pubkey(m), &b64) == SSH_OK) {
          // An empty authorizedKey matches no key.
          bool match = userOk && !s.authorizedKey.empty() && s.authorizedKey == b64;
          ssh_string_free_char(b64);
          if (match) {
            int state = ssh_message_auth_publickey_state(m);
            // State NONE is the client's probe without a signature: pk-ok tells it to sign, and
            // authentication is not complete yet. Only VALID, a verified signature, succeeds;
            // other states fall through to failure.
            if (state == SSH_PUBLICKEY_STATE_NONE) {
              ssh_message_auth_reply_pk_ok_simple(m);
              return false;
            }
            if (state == SSH_PUBLICKEY_STATE_VALID) {
              ssh_message_auth_reply_success(m, 0);
              return true;
            }
          }
        }
        break;
      }
      case SSH_AUTH_METHOD_INTERACTIVE: {
        if (!s.allowKbdInt) break;
        if (!ssh_message_auth_kbdint_is_response(m)) {
          recordAuth("keyboard-interactive");
          std::vector<std::string> texts;
          std::vector<const char*> prompts;
          std::vector<char> echo;
          // texts is filled completely before any c_str pointer is taken, so no later push_back
          // can move a string that a prompt points at.
          for (int i = 0; i < s.kbdIntPrompts; i++) texts.push_back("Secret " + std::to_string(i + 1) + ": ");
          for (const std::string& t : texts) {
            prompts.push_back(t.c_str());
            echo.push_back(0);
          }
          ssh_message_auth_interactive_request(m, "test device", "answer every prompt",
                                               static_cast<unsigned>(prompts.size()), prompts.data(), echo.data());
          return false;
        }
        // The reply to the prompts arrives as a new message. Each answer must equal the password;
        // with kbdIntPrompts 0 an empty response of zero answers succeeds.
        int n = ssh_userauth_kbdint_getnanswers(session);
        bool ok = n == s.kbdIntPrompts;
        for (int i = 0; ok && i < n; i++) {
          const char* a = ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i));
          ok = a != nullptr && s.password == a;
        }
        if (ok) {
          ssh_message_auth_reply_success(m, 0);
          return true;
        }
        break;
      }
      default: break;
    }
    ssh_message_auth_set_methods(m, methods);
    ssh_message_reply_default(m);
    return false;
  }

  void handleConnection(ssh_session session) {
    long timeout = 10;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_channel channel = nullptr;
    bool authed = false, subsystem = false;
    if (ssh_handle_key_exchange(session) == SSH_OK) {
      DeviceScript s = currentScript();
      ssh_set_auth_methods(session, SSH_AUTH_METHOD_PUBLICKEY | (s.allowPassword ? SSH_AUTH_METHOD_PASSWORD : 0) |
                                        (s.allowKbdInt ? SSH_AUTH_METHOD_INTERACTIVE : 0));
      // Serves SSH messages until the session is authenticated, has a channel and has the netconf
      // subsystem, or until stop or a null message from a closed or failed connection.
      while (!stopping && !(authed && channel != nullptr && subsystem)) {
        ssh_message m = ssh_message_get(session);
        if (m == nullptr) break;
        int type = ssh_message_type(m);
        if (type == SSH_REQUEST_AUTH) {
          if (authenticate(session, m, s)) {
            authed = true;
            owner->m_authenticated++;
          }
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && authed && ssh_message_subtype(m) == SSH_CHANNEL_SESSION) {
          channel = ssh_message_channel_request_open_reply_accept(m);
        } else if (type == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                   strcmp(ssh_message_channel_request_subsystem(m), "netconf") == 0) {
          ssh_message_channel_request_reply_success(m);
          subsystem = true;
        } else {
          ssh_message_reply_default(m);
        }
        ssh_message_free(m);
      }
    }
    if (channel != nullptr && subsystem && !stopping) {
      // m_open counts only sessions inside serveNetconf, which openConnections reports.
      owner->m_open++;
      serveNetconf(channel);
      owner->m_open--;
    }
    if (channel != nullptr) {
      // End of file goes out before the close, so the client sees the stream end on the channel.
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
    // Must run before ssh_disconnect and ssh_free close the socket.
    forgetFd(ssh_get_fd(session));
    ssh_disconnect(session);
    ssh_free(session);
  }

  // A closed descriptor's number is soon reused by other sockets of the process, so it must
  // leave the list before the session closes it.
  void forgetFd(int fd) {
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = 0; i < fds.size(); i++) {
      if (fds[i] == fd) {
        fds.erase(fds.begin() + static_cast<long>(i));
        break;
      }
    }
  }

  void acceptLoop() {
    while (!stopping) {
      pollfd p{ssh_bind_get_fd(bind), POLLIN, 0};
      // The 100 ms poll lets the loop notice stopping without a connection arriving.
      if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
      ssh_session session = ssh_new();
      if (ssh_bind_accept(bind, session) != SSH_OK) {
        ssh_free(session);
        continue;
      }
      owner->m_connections++;
      // The descriptor and the thread are added under the lock. stop joins this thread before
      // taking connectionThreads, so no thread is added after that.
      std::lock_guard<std::mutex> g(lock);
      fds.push_back(ssh_get_fd(session));
      connectionThreads.emplace_back([this, session] { handleConnection(session); });
    }
  }

  // Runs on the accept thread; setns changes the namespace of the calling thread only, so the
  // test's other threads stay where they are.
  bool listen(const std::string& netns, const std::string& address, uint16_t port, std::string* error,
              uint16_t* bound) {
    if (!netns.empty()) {
      std::string path = "/var/run/netns/" + netns;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        *error = "cannot enter network namespace " + netns + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
      }
      close(fd);
    }
    ssh_key hostKey = nullptr;
    // A new Ed25519 host key is made on every start.
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK) {
      *error = "cannot generate host key";
      return false;
    }
    bind = ssh_bind_new();
    unsigned int p = port;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, address.c_str());
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &p);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey);  // the bind owns the key now
    if (ssh_bind_listen(bind) != SSH_OK) {
      *error = std::string("cannot listen: ") + ssh_get_error(bind);
      return false;
    }
    // With port 0 the kernel picks the port; getsockname reads back the bound one for IPv4 or
    // IPv6.
    sockaddr_storage sa{};
    socklen_t len = sizeof(sa);
    getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    return true;
  }
};

TestNetconfDevice::TestNetconfDevice() : m_impl(new Impl()) { m_impl->owner = this; }

TestNetconfDevice::~TestNetconfDevice() { stop(); }

bool TestNetconfDevice::start(const std::string& netns, const std::string& address, uint16_t port,
                              const DeviceScript& script) {
  setScript(script);
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->requests.clear();
    m_impl->hellos.clear();
    m_impl->authMethods.clear();
    // Reset so that a stopped device can run again.
    m_impl->stopping = false;
  }
  m_connections = 0;
  m_authenticated = 0;
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  // ready is captured by reference; start blocks on the future until the thread has set it. m_port
  // and m_error are written before set_value, so the caller sees them once get returns.
  m_impl->acceptThread = std::thread([this, netns, address, port, &ready] {
    uint16_t bound = 0;
    bool ok = m_impl->listen(netns, address, port, &m_error, &bound);
    m_port = bound;
    ready.set_value(ok);
    if (ok) m_impl->acceptLoop();
  });
  // After a failure the thread ends right after set_value, so the join returns promptly; after
  // success it stays in acceptLoop until stop.
  if (!started.get()) {
    m_impl->acceptThread.join();
    return false;
  }
  return true;
}

void TestNetconfDevice::stop() {
  // An unstarted or already stopped device has no joinable thread, so repeated calls, including
  // the destructor's, do nothing.
  if (!m_impl->acceptThread.joinable()) return;
  m_impl->stopping = true;
  // Shutting the sockets down first makes connection threads blocked on reads fail, so the joins
  // below can finish.
  dropConnections();
  m_impl->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    // The threads are taken out under the lock but joined without it, because connection threads
    // take the same lock to record and to forget their descriptors.
    threads.swap(m_impl->connectionThreads);
  }
  for (std::thread& t : threads) t.join();
  // The bind is freed only after every thread using it has ended.
  if (m_impl->bind != nullptr) ssh_bind_free(m_impl->bind);
  m_impl->bind = nullptr;
}

void TestNetconfDevice::setScript(const DeviceScript& script) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->script = script;
}

std::vector<DeviceRequest> TestNetconfDevice::requests() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->requests;
}

std::vector<std::string> TestNetconfDevice::clientHellos() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->hellos;
}

std::vector<std::string> TestNetconfDevice::authMethodsTried() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->authMethods;
}

namespace {

// True once the client's side has acknowledged our end of the connection: its kernel then
// holds the end of file, and a client that looks (even without waiting) sees it.
bool ClientHasTheEnd(int fd) {
  tcp_info info{};
  socklen_t size = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;  // nothing left to wait for
  // FIN_WAIT2 means our FIN was acknowledged; TIME_WAIT and CLOSE mean the connection is already
  // past that point.
  return info.tcpi_state == TCP_FIN_WAIT2 || info.tcpi_state == TCP_TIME_WAIT || info.tcpi_state == TCP_CLOSE;
}

}  // namespace

void TestNetconfDevice::dropConnections() {
  // The lock keeps the descriptors open (a connection forgets its descriptor under it before
  // closing it) until every client has the end of file, bounded by a few seconds.
  std::lock_guard<std::mutex> g(m_impl->lock);
  // SHUT_RDWR sends FIN and ends pending reads on this side, while the descriptor itself stays
  // open.
  for (int fd : m_impl->fds) shutdown(fd, SHUT_RDWR);
  // One 10-second deadline covers all descriptors together, not each one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int fd : m_impl->fds) {
    while (!ClientHasTheEnd(fd) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
