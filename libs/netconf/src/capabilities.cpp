// Capability set: membership and the queries the session asks of the device's capabilities.
#include <cstdlib>
#include <string>

#include "kv_log.h"
#include "netconf_capabilities.h"

namespace {

// True when `capability` is `uri` followed by "?" (parameters may follow).
bool HasParameters(const std::wstring& capability, const std::wstring& uri) {
  // The capability must be longer than the URI so the character after it exists; e.g. uri "urn:a"
  // matches "urn:a?x=1" but neither "urn:a" (containsBase tests equality separately) nor
  // "urn:ab?x".
  return capability.size() > uri.size() && capability.compare(0, uri.size(), uri) == 0 &&
         capability[uri.size()] == L'?';
}

// Calls match(parameter) for each "&"-separated parameter in capability[from..]; stops and
// returns true as soon as match does.
template <typename Match>
bool ForEachParameter(const std::wstring& capability, size_t from, Match match) {
  // "<=" lets a trailing empty parameter be visited: for "a=1&" match sees "a=1" and then "" (from
  // equals size); after the last parameter from becomes size + 1 and the loop ends.
  while (from <= capability.size()) {
    size_t end = capability.find(L'&', from);
    if (end == std::wstring::npos) end = capability.size();
    if (match(capability.substr(from, end - from))) return true;
    from = end + 1;
  }
  return false;
}

}  // namespace

void NETCONF_CapabilitySet::add(const wchar_t* uri) {
  // Duplicates are found with indexOf over the whole list, so each add costs time in proportion to
  // the set's size, and the first occurrence keeps its place.
  if (uri == nullptr || indexOf(uri) >= 0) return;
  StringList::add(uri);
}

void NETCONF_CapabilitySet::addFromUTF8String(const char* uri) {
  wchar_t* wide = WideStringFromUTF8String(uri);
  if (wide == nullptr) return;
  add(wide);
  free(wide);
}

bool NETCONF_CapabilitySet::containsBase(const wchar_t* uri) const {
  if (uri == nullptr) return false;
  std::wstring base(uri);
  for (int i = 0; i < size(); i++) {
    const wchar_t* capability = get(i);
    if (base == capability || HasParameters(capability, base)) return true;
  }
  return false;
}

String NETCONF_CapabilitySet::getParameter(const wchar_t* uri, const wchar_t* name) const {
  if (uri == nullptr || name == nullptr) return String();
  std::wstring base(uri), key(name);
  for (int i = 0; i < size(); i++) {
    std::wstring capability(get(i));
    if (!HasParameters(capability, base)) continue;
    // Only the first capability with parameters for this URI counts.
    String value;
    // A parameter must be longer than the name plus "=", so "p=" never matches and a later
    // "p=second" in the same capability does; "basic" does not match "basic-mode=x" because the
    // character after the name must be "=".
    ForEachParameter(capability, base.size() + 1, [&](const std::wstring& parameter) {
      if (parameter.size() <= key.size() + 1 || parameter.compare(0, key.size(), key) != 0 ||
          parameter[key.size()] != L'=')
        return false;
      value = String(parameter.substr(key.size() + 1));
      return true;
    });
    return value;
  }
  return String();
}

String NETCONF_CapabilitySet::findModule(const wchar_t* module) const {
  if (module == nullptr) return String();
  std::wstring wanted = std::wstring(L"module=") + module;
  for (int i = 0; i < size(); i++) {
    std::wstring capability(get(i));
    size_t question = capability.find(L'?');
    // A "?" as the last character leaves no parameters to compare.
    if (question == std::wstring::npos || question + 1 >= capability.size()) continue;
    if (ForEachParameter(capability, question + 1, [&](const std::wstring& parameter) { return parameter == wanted; }))
      return String(capability);
  }
  return String();
}

NetconfVersion NETCONF_CapabilitySet::getProtocolVersion() const {
  // The L"" prefix makes the concatenated macro literal wide; without base 1.1, including for an
  // empty set, the answer is 1.0.
  return containsBase(L"" NETCONF_BASE_1_1_URI) ? NETCONF_VERSION_1_1 : NETCONF_VERSION_1_0;
}
