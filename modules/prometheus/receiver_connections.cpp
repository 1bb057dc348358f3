#include "receiver_connections.h"

#include <algorithm>

namespace {

constexpr int64_t NEVER = INT64_MAX;
// Connections looked at, furthest behind first, for one that may give way: a few is enough to
// step over those the server is still to read, and bounds the work of one admission.
constexpr size_t CANDIDATES = 16;

}  // namespace

TrackedConnection* ConnectionTable::admit(int fd, unsigned int worker, int64_t now, TrackedConnection** victim,
                                          UnreadCheck unread) {
  *victim = nullptr;
  if (m_live >= m_rules.maxConnections) {
    TrackedConnection* candidate = furthestBehind(now, unread);
    if (candidate == nullptr) return nullptr;
    drop(candidate);
    *victim = candidate;
  }
  auto c = std::make_unique<TrackedConnection>(
      TrackedConnection{fd, worker, ConnectionPhase::Headers, now + m_rules.headerTimeoutMs, false, false, false});
  TrackedConnection* added = c.get();
  m_connections[fd] = std::move(c);
  m_perWorker[worker]++;
  m_live++;
  return added;
}

unsigned int ConnectionTable::quietestWorker() const {
  unsigned int best = 0;
  for (unsigned int w = 1; w < m_perWorker.size(); w++)
    if (m_perWorker[w] < m_perWorker[best]) best = w;
  return best;
}

void ConnectionTable::requestStarted(TrackedConnection* c, int64_t now) {
  c->requestStarted = true;
  // The first request's headers are timed from the connection's start; a later one from its
  // first line, since a kept-alive connection may rightly sit idle before it.
  if (c->phase == ConnectionPhase::Idle) {
    c->phase = ConnectionPhase::Headers;
    if (!c->dropped) c->deadline = now + m_rules.headerTimeoutMs;
  }
}

void ConnectionTable::headersComplete(TrackedConnection* c, int64_t now) {
  c->phase = ConnectionPhase::Body;
  if (c->dropped) return;
  c->deadline = m_rules.minUploadRate == 0 ? NEVER : now + m_rules.headerTimeoutMs;
}

// Every byte buys 1/minUploadRate seconds, but no sender can bank more than one header time
// ahead: a fast start followed by a trickle is dropped like a trickle.
void ConnectionTable::bodyReceived(TrackedConnection* c, uint64_t bytes, int64_t now) {
  if (c->dropped || c->deadline == NEVER) return;
  const int64_t cap = now + m_rules.headerTimeoutMs;
  if (c->deadline >= cap) return;
  const uint64_t creditMs = bytes * 1000 / m_rules.minUploadRate;
  const uint64_t room = static_cast<uint64_t>(cap - c->deadline);
  c->deadline = creditMs >= room ? cap : c->deadline + static_cast<int64_t>(creditMs);
}

void ConnectionTable::processingStarted(TrackedConnection* c) {
  c->phase = ConnectionPhase::Processing;
  if (!c->dropped) c->deadline = NEVER;
}

void ConnectionTable::answered(TrackedConnection* c, int64_t now) {
  c->phase = ConnectionPhase::Idle;
  c->answeredBefore = true;
  c->requestStarted = false;
  if (!c->dropped) c->deadline = now + m_rules.idleTimeoutMs;
}

std::vector<TrackedConnection*> ConnectionTable::overdue(int64_t now) {
  std::vector<TrackedConnection*> late;
  for (auto& entry : m_connections) {
    TrackedConnection* c = entry.second.get();
    if (!c->dropped && c->deadline <= now) {
      drop(c);
      late.push_back(c);
    }
  }
  return late;
}

int64_t ConnectionTable::nextDeadline() const {
  int64_t next = NEVER;
  for (const auto& entry : m_connections)
    if (!entry.second->dropped) next = std::min(next, entry.second->deadline);
  return next;
}

TrackedConnection* ConnectionTable::find(int fd) const {
  auto it = m_connections.find(fd);
  return it == m_connections.end() ? nullptr : it->second.get();
}

void ConnectionTable::remove(TrackedConnection* c) {
  if (!c->dropped) drop(c);
  m_perWorker[c->worker]--;
  m_connections.erase(c->fd);
}

bool ConnectionTable::mayAnswer(const TrackedConnection& c) {
  return c.phase == ConnectionPhase::Headers && (!c.answeredBefore || c.requestStarted);
}

void ConnectionTable::drop(TrackedConnection* c) {
  c->dropped = true;
  m_live--;
}

// How long a connection has gone without the progress expected of it: the time since its
// request started to arrive, since its answer, or by which its body lags behind the minimum
// rate (a body that keeps up lags only by the time since its last chunk).
int64_t ConnectionTable::behind(const TrackedConnection& c, int64_t now) const {
  if (c.deadline == NEVER) return INT64_MIN;
  return now + (c.phase == ConnectionPhase::Idle ? m_rules.idleTimeoutMs : m_rules.headerTimeoutMs) - c.deadline;
}

// The connection that has made the least progress for longest, of those that may give way (a
// body being handled may not; one whose bytes wait unread only when all the others do), or null.
TrackedConnection* ConnectionTable::furthestBehind(int64_t now, UnreadCheck unread) const {
  // The CANDIDATES connections furthest behind, furthest first.
  std::pair<int64_t, TrackedConnection*> top[CANDIDATES];
  size_t count = 0;
  for (const auto& entry : m_connections) {
    TrackedConnection* c = entry.second.get();
    if (c->dropped || c->phase == ConnectionPhase::Processing) continue;
    std::pair<int64_t, TrackedConnection*> item{behind(*c, now), c};
    if (count == CANDIDATES && item.first <= top[count - 1].first) continue;
    size_t i = count < CANDIDATES ? count++ : count - 1;
    for (; i > 0 && top[i - 1].first < item.first; i--) top[i] = top[i - 1];
    top[i] = item;
  }
  for (size_t i = 0; i < count; i++)
    if (unread == nullptr || !unread(top[i].second->fd)) return top[i].second;
  // The server is behind on all of them: the one furthest behind still gives way, so that the
  // newcomer is not shut out by a flood the server has yet to read.
  return count > 0 ? top[0].second : nullptr;
}
