// How the last attempt to open a NETCONF session with each device (login, address and port)
// ended, so that a failing device is reported once per change of its state instead of at every
// attempt: a new failure reason as a warning, the same reason again at debug level 6, the
// first success after failures as information.
#pragma once

#include <string>

// `device` is "login@address:port"; an empty `failure` means the session was opened.
void ReportConnectionOutcome(const std::wstring& device, const std::wstring& failure);
void ClearConnectionStates();  // module shutdown, tests
