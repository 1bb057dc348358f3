// The gate on POSIX sockets: a listening socket, poll() on it and on a wake-up pipe, accept4()
// and shutdown(). The table's lock is held around every socket call on a connection the servers
// own: a server closes a socket only after its close notification has removed the connection
// from the table under that lock, so a number in the table is never a reused descriptor.
#include "receiver_gate.h"
#include "receiver_stats.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "page_memory.h"
#include "prometheus_module.h"

namespace {

const char BUSY_ANSWER[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
    "Server busy";
constexpr int TICK_MS = 250;               // longest sleep between two looks at the deadlines
constexpr int ACCEPTS_PER_TICK = 1024;     // then the deadlines get a look even under a flood
constexpr uint64_t SUMMARY_EVERY_MS = 10000;

Mutex s_lock;
std::unique_ptr<ConnectionTable> s_table;
std::vector<struct MHD_Daemon*> s_servers;
bool s_tls = false;
int s_listenFd = -1;
int s_wake[2] = {-1, -1};
int s_spareFd = -1;  // given up for a moment to accept and refuse when out of descriptors
KvThread* s_thread = nullptr;
std::atomic<bool> s_stopping{false};
std::atomic<bool> s_trimWanted{false};

// Counted and logged as a summary: a flood must not become a flood of log lines.
struct GateCounts {
  unsigned int late = 0, yielded = 0, refused = 0;
  uint64_t since = 0;
} s_counts;

int64_t Now() { return static_cast<int64_t>(GetMonotonicClockMs()); }

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Room for the connections in the open-file limit; raised (up to the hard limit) when short.
void EnsureDescriptorRoom(unsigned int maxConnections) {
  struct rlimit limit;
  rlim_t needed = 2 * static_cast<rlim_t>(maxConnections) + 256;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  rlim_t raised = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
  rlim_t before = limit.rlim_cur;
  limit.rlim_cur = raised;
  if (raised > before && setrlimit(RLIMIT_NOFILE, &limit) == 0)
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 3, L"Open-file limit raised from %u to %u for MaxConnections",
                    static_cast<unsigned int>(before), static_cast<unsigned int>(raised));
  if (raised < needed)
    kvlog_write_tag(KVLOG_WARNING, PROMETHEUS_DEBUG_TAG,
                    L"MaxConnections %u needs an open-file limit of %u, the process may have %u: connections "
                    L"over that are refused",
                    maxConnections, static_cast<unsigned int>(needed), static_cast<unsigned int>(raised));
}

// A refusal that a sender retries, written while the socket is still ours alone; what the
// sender already sent is read first, so that closing does not reset the connection before
// the answer is read.
void RefuseNewcomer(int fd) {
  char scratch[4096];
  for (int i = 0; i < 16 && recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; i++) {
  }
  if (!s_tls) (void)!send(fd, BUSY_ANSWER, sizeof(BUSY_ANSWER) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  close(fd);
}

// Under s_lock: bytes the connection sent that its server has not read yet (it is busy).
bool HasUnreadBytes(int fd) {
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// Under s_lock: the server notices the shut-down socket and closes it.
void ShutDown(const TrackedConnection& c) {
  if (!s_tls && ConnectionTable::mayAnswer(c))
    (void)!send(c.fd, BUSY_ANSWER, sizeof(BUSY_ANSWER) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(c.fd, SHUT_RDWR);
}

void Admit(int fd, const struct sockaddr* peer, socklen_t length) {
  TrackedConnection* victim = nullptr;
  TrackedConnection* admitted;
  unsigned int worker;
  {
    LockGuard guard(s_lock);
    worker = s_table->quietestWorker();
    admitted = s_table->admit(fd, worker, Now(), &victim, HasUnreadBytes);
    if (victim != nullptr) {
      ShutDown(*victim);
      s_counts.yielded++;
    }
  }
  if (admitted == nullptr) {
    RefuseNewcomer(fd);
    s_counts.refused++;
    ReceiverStats::add(g_receiverStats.busy);
    return;
  }
  // The server owns (and on failure has closed) the socket from here on.
  if (MHD_add_connection(s_servers[worker], fd, peer, length) != MHD_YES) {
    LockGuard guard(s_lock);
    if (s_table->find(fd) == admitted) s_table->remove(admitted);
  }
}

// Out of descriptors: the spare one makes room to take the next connection off the queue and
// refuse it, instead of leaving it (and every one behind it) waiting there.
// False when there is no spare either (the whole system is out of descriptors).
bool RefuseWithSpareDescriptor() {
  if (s_spareFd < 0) s_spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (s_spareFd < 0) return false;
  CloseFd(&s_spareFd);
  int fd = accept4(s_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    RefuseNewcomer(fd);
    s_counts.refused++;
    ReceiverStats::add(g_receiverStats.busy);
  }
  s_spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

void AcceptWaiting() {
  for (int i = 0; i < ACCEPTS_PER_TICK; i++) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    int fd = accept4(s_listenFd, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, reinterpret_cast<const struct sockaddr*>(&peer), length);
    } else if (errno == EMFILE || errno == ENFILE) {
      if (!RefuseWithSpareDescriptor()) {
        // Nothing can be taken off the queue now: wait a little instead of spinning on it.
        struct pollfd wake = {s_wake[0], POLLIN, 0};
        poll(&wake, 1, 50);
        return;
      }
    } else if (errno != EINTR && errno != ECONNABORTED) {
      return;  // EAGAIN: the queue is empty
    }
  }
}

void DropLate() {
  LockGuard guard(s_lock);
  for (TrackedConnection* c : s_table->overdue(Now())) {
    ShutDown(*c);
    s_counts.late++;
  }
}

void LogSummary() {
  uint64_t now = GetMonotonicClockMs();
  if (now - s_counts.since < SUMMARY_EVERY_MS) return;
  if (s_counts.late + s_counts.yielded + s_counts.refused > 0)
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5,
                    L"Connections in the last %u s: %u dropped as too slow, %u gave up their slot to a new one, "
                    L"%u refused (server busy)",
                    static_cast<unsigned int>((now - s_counts.since) / 1000), s_counts.late, s_counts.yielded,
                    s_counts.refused);
  s_counts = GateCounts{0, 0, 0, now};
}

int PollTimeout() {
  int64_t next;
  {
    LockGuard guard(s_lock);
    next = s_table->nextDeadline();
  }
  int64_t wait = next == INT64_MAX ? TICK_MS : next - Now() + 1;
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait, TICK_MS)));
}

void RunGate() {
  s_counts.since = GetMonotonicClockMs();
  while (!s_stopping.load()) {
    struct pollfd fds[2] = {{s_listenFd, POLLIN, 0}, {s_wake[0], POLLIN, 0}};
    if (poll(fds, 2, PollTimeout()) < 0 && errno != EINTR) break;
    if (s_stopping.load()) break;
    if (fds[0].revents & POLLIN) AcceptWaiting();
    DropLate();
    LogSummary();
    if (s_trimWanted.exchange(false)) ReturnFreeHeapMemory();
  }
}

// The server's word on a connection: started (the table learns which record it is) or closed
// (the record goes, before the server closes the socket).
void NotifyConnection(void* closure, struct MHD_Connection* connection, void** socketContext,
                      enum MHD_ConnectionNotificationCode code) {
  (void)closure;
  const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  int fd = info != nullptr ? info->connect_fd : -1;
  LockGuard guard(s_lock);
  if (s_table == nullptr) return;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *socketContext = s_table->find(fd);
    return;
  }
  auto* c = static_cast<TrackedConnection*>(*socketContext);
  if (c == nullptr) c = s_table->find(fd);
  if (c != nullptr) s_table->remove(c);
  *socketContext = nullptr;
}

// Called when a request's first line is in: on a kept-alive connection, its headers are timed
// from here.
void* NotifyRequestLine(void* closure, const char* uri, struct MHD_Connection* connection) {
  (void)closure;
  (void)uri;
  TrackedConnection* c = GateConnectionOf(connection);
  if (c != nullptr) {
    LockGuard guard(s_lock);
    s_table->requestStarted(c, Now());
  }
  return nullptr;
}

}  // namespace

bool OpenGate(const struct sockaddr* address, socklen_t length, uint16_t port, unsigned int maxConnections,
              std::string* cause) {
  EnsureDescriptorRoom(maxConnections);
  s_listenFd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  if (s_listenFd < 0) {
    *cause = std::string("Cannot create a socket: ") + strerror(errno);
    return false;
  }
  setsockopt(s_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (address->sa_family == AF_INET6) setsockopt(s_listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  if (bind(s_listenFd, address, length) != 0 || listen(s_listenFd, SOMAXCONN) != 0) {
    *cause = "Failed to bind to port " + std::to_string(port) + ": " + strerror(errno);
    CloseFd(&s_listenFd);
    return false;
  }
  return true;
}

unsigned int GateServerConnectionLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
    return INT_MAX;
  return static_cast<unsigned int>(limit.rlim_cur);
}

const struct MHD_OptionItem* GateServerOptions() {
  static const struct MHD_OptionItem options[] = {
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(NotifyConnection), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(NotifyRequestLine), nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  return options;
}

bool StartGate(const std::vector<struct MHD_Daemon*>& servers, const ConnectionRules& rules, bool tls) {
  {
    LockGuard guard(s_lock);
    s_table = std::make_unique<ConnectionTable>(rules, static_cast<unsigned int>(servers.size()));
  }
  s_servers = servers;
  s_tls = tls;
  s_stopping = false;
  s_spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (pipe2(s_wake, O_CLOEXEC) != 0) return false;
  s_thread = ThreadCreateEx(RunGate);
  return s_thread != nullptr;
}

void StopGate() {
  s_stopping = true;
  if (s_wake[1] >= 0) (void)!write(s_wake[1], "x", 1);
  ThreadJoin(s_thread);
  s_thread = nullptr;
  CloseFd(&s_listenFd);
  CloseFd(&s_wake[0]);
  CloseFd(&s_wake[1]);
  CloseFd(&s_spareFd);
}

void CloseGate() {
  LockGuard guard(s_lock);
  s_table.reset();
  s_servers.clear();
}

TrackedConnection* GateConnectionOf(struct MHD_Connection* connection) {
  const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<TrackedConnection*>(info->socket_context) : nullptr;
}

void GateHeadersComplete(TrackedConnection* connection) {
  if (connection == nullptr) return;
  LockGuard guard(s_lock);
  s_table->headersComplete(connection, Now());
}

void GateBodyReceived(TrackedConnection* connection, uint64_t bytes) {
  if (connection == nullptr) return;
  LockGuard guard(s_lock);
  s_table->bodyReceived(connection, bytes, Now());
}

void GateProcessingStarted(TrackedConnection* connection) {
  if (connection == nullptr) return;
  LockGuard guard(s_lock);
  s_table->processingStarted(connection);
}

void GateAnswered(TrackedConnection* connection) {
  if (connection == nullptr) return;
  LockGuard guard(s_lock);
  s_table->answered(connection, Now());
}

void GateReturnMemorySoon() { s_trimWanted = true; }

size_t GateLiveConnections() {
  LockGuard guard(s_lock);
  return s_table != nullptr ? s_table->live() : 0;
}
