// What the remote-write receiver did, for the health metrics "Prometheus.Receiver.*": requests
// by outcome, samples, bytes, connections and the time of the last accepted request. Counted
// on the receiver's threads with relaxed atomics (each figure stands alone; a reader may see
// one request in some counters and not yet in others) and read by handlers on agent threads.
#pragma once

#include <atomic>
#include <cstdint>

#include <kv_agent.h>

struct ReceiverStats {
  std::atomic<uint64_t> accepted{0};         // answered 200 (204 for remote write 2.0)
  std::atomic<uint64_t> authRefused{0};      // refused for credentials or client certificate (401, 403)
  std::atomic<uint64_t> tooLarge{0};         // body over MaxRequestSize (413)
  std::atomic<uint64_t> busy{0};             // 503 Server busy: memory budget or connection slots
  std::atomic<uint64_t> badBody{0};          // body empty, not snappy or not a WriteRequest (400), or another
                                             // message or encoding (415)
  std::atomic<uint64_t> samplesReceived{0};  // samples in accepted requests
  std::atomic<uint64_t> samplesPushed{0};    // of them, pushed to the agent through a mapping
  std::atomic<uint64_t> bytes{0};            // body bytes read, as sent (compressed)
  std::atomic<int64_t> lastAccepted{0};      // UNIX seconds of the last accepted request; 0 none

  void reset();  // every figure back to zero (the module's state cleared)
  static void add(std::atomic<uint64_t>& counter, uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }
};

extern ReceiverStats g_receiverStats;

// Counts an answer by its status among the outcomes watched (others are not counted).
void CountReceiverAnswer(unsigned int status);

// Handler of "Prometheus.Receiver.*": the argument letter selects the figure.
MetricResult ReceiverStatsHandler(const wchar_t* metric, const wchar_t* arg, wchar_t* value, ServerSession* session);
