// Which connections the receiver keeps, and for how long. Every connection has a deadline by
// which it must make its next progress: headers complete within HeaderTimeout of its start, a
// body that keeps arriving at MinUploadRate, the next request within IdleTimeout of an answer.
// A connection past its deadline is dropped. When every slot is taken, the connection that has
// made the least progress for longest gives its slot to a new one, so that no number of slow
// connections keeps a new sender out. A connection whose bytes wait unread has made progress the
// server has not seen yet: it gives way only when all the others near the front do too. When no
// connection can give way (every slot holds a body being handled), the new one is refused.
//
// Bookkeeping only: no sockets and no clock. The caller passes the time, holds one lock around
// every call, and does the socket work for the connections these calls name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct ConnectionRules {
  unsigned int maxConnections;
  int64_t headerTimeoutMs;  // headers of a request; also how far a body may fall behind
  uint64_t minUploadRate;   // bytes per second a body must keep up; 0: no minimum
  int64_t idleTimeoutMs;    // from an answer to the next request
};

enum class ConnectionPhase {
  Headers,     // waiting for (the rest of) a request's headers, or a TLS handshake
  Body,        // headers complete, body arriving
  Processing,  // body complete and being handled: never dropped
  Idle,        // answered, waiting for the next request on the kept-alive connection
};

struct TrackedConnection {
  int fd;
  unsigned int worker;  // the server thread that serves it
  ConnectionPhase phase;
  int64_t deadline;     // milliseconds, on the caller's clock
  bool dropped;         // shut down by us; the server has not closed it yet
  bool answeredBefore;  // at least one request on it was answered
  bool requestStarted;  // the current request's first line arrived
};

class ConnectionTable {
public:
  // `workers`: the number of server threads that connections are shared among.
  ConnectionTable(const ConnectionRules& rules, unsigned int workers)
      : m_rules(rules), m_perWorker(workers == 0 ? 1 : workers, 0) {}

  // Whether the server has yet to read what a connection sent (it is not behind, the server is).
  using UnreadCheck = bool (*)(int fd);

  // A connection accepted at `now`, to be served by `worker`. Null when it is refused. When the
  // table is full, `*victim` is set to the connection that gave up its slot (now marked
  // dropped; the caller shuts it down), else to null. Of the connections furthest behind, those
  // for which `unread` holds are passed over while another of the first few may give way.
  TrackedConnection* admit(int fd, unsigned int worker, int64_t now, TrackedConnection** victim,
                           UnreadCheck unread = nullptr);
  // The server thread with the fewest connections.
  unsigned int quietestWorker() const;

  // Progress of a connection, as the server reports it.
  void requestStarted(TrackedConnection* c, int64_t now);
  void headersComplete(TrackedConnection* c, int64_t now);
  void bodyReceived(TrackedConnection* c, uint64_t bytes, int64_t now);
  void processingStarted(TrackedConnection* c);
  void answered(TrackedConnection* c, int64_t now);

  // Connections not dropped yet whose deadline has passed; they are marked dropped.
  std::vector<TrackedConnection*> overdue(int64_t now);
  // The earliest deadline of a connection not dropped (INT64_MAX when there is none).
  int64_t nextDeadline() const;

  TrackedConnection* find(int fd) const;
  // The server closed the connection: the record is freed.
  void remove(TrackedConnection* c);

  // Connections that hold a slot (not dropped).
  size_t live() const { return m_live; }
  size_t size() const { return m_connections.size(); }
  // Whether a refusal may still be written to a dropped connection: only before its request
  // got past its headers, and not to a kept-alive connection that has not started another.
  static bool mayAnswer(const TrackedConnection& c);

private:
  void drop(TrackedConnection* c);
  int64_t behind(const TrackedConnection& c, int64_t now) const;
  TrackedConnection* furthestBehind(int64_t now, UnreadCheck unread) const;

  ConnectionRules m_rules;
  std::unordered_map<int, std::unique_ptr<TrackedConnection>> m_connections;
  std::vector<unsigned int> m_perWorker;
  size_t m_live = 0;
};
