/*
 * Keeps the receiver's counters and turns them into metric values: reset clears every figure at
 * once, and the handler reads one relaxed figure per call, chosen by the first letter of its
 * argument. The live-connection figure comes from the gate's table, not from a counter.
 */
#include "receiver_stats.h"

#include <initializer_list>

#include <kavori.h>

#include "receiver_gate.h"

ReceiverStats g_receiverStats;

// lastAccepted is a signed atomic, so it cannot share the list of unsigned counters and is cleared
// on its own.
void ReceiverStats::reset() {
  for (std::atomic<uint64_t>* c :
       {&accepted, &authRefused, &tooLarge, &busy, &badBody, &samplesReceived, &samplesPushed, &bytes})
    c->store(0, std::memory_order_relaxed);
  lastAccepted.store(0, std::memory_order_relaxed);
}

static uint64_t Read(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

MetricResult ReceiverStatsHandler(const wchar_t*, const wchar_t* arg, wchar_t* value, ServerSession*) {
  uint64_t v = 0;
  // A null argument counts as letter 0 and falls to Unsupported, like any unknown letter.
  switch (arg != nullptr ? arg[0] : 0) {
    case L'A': v = Read(g_receiverStats.accepted); break;
    case L'U': v = Read(g_receiverStats.authRefused); break;
    case L'L': v = Read(g_receiverStats.tooLarge); break;
    case L'B': v = Read(g_receiverStats.busy); break;
    case L'D': v = Read(g_receiverStats.badBody); break;
    case L'R': v = Read(g_receiverStats.samplesReceived); break;
    case L'P': v = Read(g_receiverStats.samplesPushed); break;
    case L'Y': v = Read(g_receiverStats.bytes); break;
    case L'C': v = GateLiveConnections(); break;
    case L'T': {
      const int64_t last = g_receiverStats.lastAccepted.load(std::memory_order_relaxed);
      // Zero means no request was accepted yet, so it is reported as an error rather than as a
      // time of 0.
      if (last == 0) {
        AgentSetResultReason(L"no request accepted yet");
        return MetricResult::Error;
      }
      v = static_cast<uint64_t>(last);
      break;
    }
    default: return MetricResult::Unsupported;
  }
  IntegerToString(v, value);
  return MetricResult::Success;
}
