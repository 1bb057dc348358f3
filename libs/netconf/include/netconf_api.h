// Export marker of libkvnetconf. The library is built with hidden visibility, so only what is
// marked here forms its interface.
#pragma once

#if defined(_WIN32)
#if defined(LIBKVNETCONF_EXPORTS)
#define NETCONF_API __declspec(dllexport)
#else
#define NETCONF_API __declspec(dllimport)
#endif
#else
#define NETCONF_API __attribute__((visibility("default")))
#endif
