// Bounded polling: tests wait for what another thread or process does, never longer than
// they say.
#pragma once

#include <functional>

namespace kvtest {

// Asks `condition` every `stepMs` until it holds (true) or `timeoutMs` have passed (false;
// asked one last time at the deadline).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs = 20);

}  // namespace kvtest
