// Capability sets and the hello exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "netconf.h"

namespace {

// Copies the list in order so a whole set can be compared against an expected vector in one
// assertion.
std::vector<std::wstring> Contents(const StringList& list) {
  std::vector<std::wstring> values;
  for (int i = 0; i < list.size(); i++) values.emplace_back(list.get(i));
  return values;
}

bool Parse(NETCONF_CapabilitySet& set, const std::string& xml, uint32_t* sessionId) {
  return set.parseHelloMessage(xml.data(), xml.size(), sessionId);
}

// Uses 1.0 framing, so the returned bytes end with "]]>]]>".
std::string EncodeHello(const NETCONF_CapabilitySet* set) {
  pugi::xml_document document;
  NETCONF_BuildHelloMessage(document, set);
  ByteStream out(64);
  NETCONF_EncodeMessage(document, NETCONF_VERSION_1_0, &out);
  return std::string(reinterpret_cast<const char*>(out.buffer()), out.size());
}

// Goes through add, so repeated URIs collapse to the first.
NETCONF_CapabilitySet SetOf(const std::vector<const wchar_t*>& uris) {
  NETCONF_CapabilitySet set;
  for (const wchar_t* uri : uris) set.add(uri);
  return set;
}

}  // namespace

TEST(NetconfHello, ParsesDeviceHellos) {
  // The cases cover unprefixed and prefixed elements with whitespace between them; a list where
  // empty capabilities, another element and a comment are skipped, spaces are kept and a repeat is
  // dropped; and UTF-8 text with an entity, where a non-numeric session-id reads as 0.
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::wstring> capabilities;
    uint32_t sessionId;
  } cases[] = {
      {"unprefixed",
       "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
       "<capability>urn:ietf:params:netconf:base:1.1</capability>"
       "<capability>urn:example:a?module=a</capability></capabilities><session-id>42</session-id></hello>",
       {L"urn:ietf:params:netconf:base:1.1", L"urn:example:a?module=a"},
       42},
      {"prefixed",
       "<?xml version=\"1.0\"?>\n<nc:hello xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n <nc:capabilities>\n"
       "  <nc:capability>urn:ietf:params:netconf:base:1.1</nc:capability>\n"
       "  <nc:capability>urn:example:a?module=a</nc:capability>\n </nc:capabilities>\n"
       " <nc:session-id>42</nc:session-id>\n</nc:hello>",
       {L"urn:ietf:params:netconf:base:1.1", L"urn:example:a?module=a"},
       42},
      {"duplicates, empty, spaces and other children",
       "<hello><capabilities><capability>urn:x</capability><capability/><capability></capability>"
       "<capability> urn:y </capability><other>urn:z</other><!-- urn:c --><capability>urn:x</capability>"
       "</capabilities></hello>",
       {L"urn:x", L" urn:y "},
       0},
      {"non-ASCII text and entities",
       "<hello><capabilities><capability>urn:caf\xC3\xA9?a=1&amp;b=2</capability></capabilities>"
       "<session-id>x</session-id></hello>",
       {L"urn:caf\u00e9?a=1&b=2"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set starts with urn:old and sessionId with 99, so each case shows that a successful
    // parse replaces the set and writes the id.
    NETCONF_CapabilitySet set = SetOf({L"urn:old"});
    uint32_t sessionId = 99;
    ASSERT_TRUE(Parse(set, c.xml, &sessionId));
    EXPECT_EQ(Contents(set), c.capabilities);
    EXPECT_EQ(sessionId, c.sessionId);
    // A second parse of the same text with no sessionId pointer must succeed as well.
    EXPECT_TRUE(Parse(set, c.xml, nullptr));
  }
}

TEST(NetconfHello, RejectsWhatIsNotAHelloAndKeepsTheSet) {
  struct Case {
    std::string xml;
    std::wstring line;
  } cases[] = {
      {"<hello><capabilities>",
       L"6: NETCONF_CapabilitySet::parseHelloMessage: XML parsing error (Start-end tags mismatch)"},
      {"", L"6: NETCONF_CapabilitySet::parseHelloMessage: XML parsing error (No document element found)"},
      {"<rpc-reply message-id=\"1\"><ok/></rpc-reply>",
       L"6: NETCONF_CapabilitySet::parseHelloMessage: hello element not found"},
      {"<hello><session-id>1</session-id></hello>",
       L"6: NETCONF_CapabilitySet::parseHelloMessage: capabilities element not found"},
      {"<x><hello><capabilities/></hello></x>",
       L"6: NETCONF_CapabilitySet::parseHelloMessage: hello element not found"},
  };
  // Each failure leaves the prior contents and the id untouched, because the checks come before
  // clear; the last case fails because hello is looked for only among the document's direct
  // children.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    kvtest::LogCapture log(L"netconf");
    NETCONF_CapabilitySet set = SetOf({L"urn:kept"});
    uint32_t sessionId = 7;
    EXPECT_FALSE(Parse(set, c.xml, &sessionId));
    EXPECT_EQ(Contents(set), std::vector<std::wstring>{L"urn:kept"});
    EXPECT_EQ(sessionId, 7u);
    // Exactly one line is expected, prefixed with the level 6 the parser logs at.
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{c.line});
  }
}

TEST(NetconfCapabilities, AddKeepsFirstOccurrenceOnly) {
  NETCONF_CapabilitySet set;
  set.add(L"urn:a");
  set.addFromUTF8String("urn:b");
  // Repeats are dropped whether given wide or as UTF-8, but the comparison is case-sensitive, so
  // URN:A becomes a new entry.
  set.add(L"urn:a");
  set.addFromUTF8String("urn:a");
  set.add(L"URN:A");
  EXPECT_EQ(Contents(set), (std::vector<std::wstring>{L"urn:a", L"urn:b", L"URN:A"}));
}

TEST(NetconfCapabilities, ProtocolVersionAndBaseLookup) {
  struct Case {
    std::vector<const wchar_t*> uris;
    NetconfVersion version;
  } cases[] = {
      {{L"urn:ietf:params:netconf:base:1.0", L"urn:ietf:params:netconf:base:1.1"}, NETCONF_VERSION_1_1},
      {{L"urn:ietf:params:netconf:base:1.1?foo=bar"}, NETCONF_VERSION_1_1},
      {{L"urn:ietf:params:netconf:base:1.10"}, NETCONF_VERSION_1_0},
      {{L"urn:ietf:params:netconf:base:1.1x?foo"}, NETCONF_VERSION_1_0},
      {{L"urn:ietf:params:netconf:base:1.0"}, NETCONF_VERSION_1_0},
      {{}, NETCONF_VERSION_1_0},
  };
  // "1.10" and "1.1x?foo" do not count as base 1.1 because the character after the URI is neither
  // the end nor "?", while "1.1?foo=bar" does; no capabilities gives 1.0.
  for (const Case& c : cases) {
    NETCONF_CapabilitySet set = SetOf(c.uris);
    EXPECT_EQ(set.getProtocolVersion(), c.version) << (c.uris.empty() ? L"(none)" : c.uris[0]);
  }
  NETCONF_CapabilitySet set = SetOf({L"urn:ietf:params:netconf:capability:candidate:1.0?x=1"});
  EXPECT_TRUE(set.containsBase(L"urn:ietf:params:netconf:capability:candidate:1.0"));
  // A mere prefix of the URI does not count: after ":1" comes "." rather than "?".
  EXPECT_FALSE(set.containsBase(L"urn:ietf:params:netconf:capability:candidate:1"));
  EXPECT_FALSE(set.containsBase(nullptr));
}

TEST(NetconfCapabilities, GetParameter) {
  const wchar_t* wd = L"urn:ietf:params:netconf:capability:with-defaults:1.0";
  // The first entry has "x" after the URI and the second has no parameters, so the third is the
  // one getParameter reads.
  NETCONF_CapabilitySet set = SetOf({L"urn:ietf:params:netconf:capability:with-defaults:1.0x?basic-mode=wrong",
                                     L"urn:ietf:params:netconf:capability:with-defaults:1.0",
                                     L"urn:ietf:params:netconf:capability:with-defaults:1.0?basic-mode=explicit&"
                                     L"also-supported=report-all&empty=&e=x",
                                     L"urn:ietf:params:netconf:capability:with-defaults:1.0?later=yes",
                                     L"urn:example:bare?", L"urn:example:dup?p=&p=second"});
  // Traced: "empty=" is skipped for having nothing after "=", so empty yields ""; "basic" fails
  // because "-" follows it; "urn:example:bare?" has only an empty parameter; and in "p=&p=second"
  // the first p is skipped, leaving "second".
  struct Case {
    const wchar_t* uri;
    const wchar_t* name;
    const wchar_t* value;
  } cases[] = {
      {wd, L"basic-mode", L"explicit"},
      {wd, L"also-supported", L"report-all"},
      {wd, L"later", L""},  // only the first capability with parameters counts
      {wd, L"empty", L""},
      {wd, L"e", L"x"},
      {wd, L"basic", L""},
      {wd, L"missing", L""},
      {L"urn:example:bare", L"p", L""},
      {L"urn:example:dup", L"p", L"second"},
      {L"urn:example:none", L"p", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(set.getParameter(c.uri, c.name).str(), c.value) << c.uri << L" " << c.name;
}

TEST(NetconfCapabilities, FindModule) {
  const wchar_t* interfaces = L"urn:ietf:params:xml:ns:yang:ietf-interfaces?module=ietf-interfaces&revision=2018-02-20";
  // urn:a? has nothing after "?", and urn:b carries its module as the second parameter, showing
  // that position does not matter.
  NETCONF_CapabilitySet set =
      SetOf({L"urn:a?", L"urn:b?revision=1&module=ietf-ip", interfaces, L"urn:c?module=ietf-interfaces-ext"});
  struct Case {
    const wchar_t* module;
    const wchar_t* uri;
  } cases[] = {
      {L"ietf-interfaces", interfaces},
      {L"ietf-interface", L""},
      {L"ietf-ip", L"urn:b?revision=1&module=ietf-ip"},
      {L"ietf-interfaces-ext", L"urn:c?module=ietf-interfaces-ext"},
      {L"", L""},
  };
  // Parameters are compared whole, so "ietf-interface" matches nothing and "ietf-interfaces-ext"
  // finds only urn:c; an empty name matches nothing because no parameter is exactly "module=".
  for (const Case& c : cases) EXPECT_EQ(set.findModule(c.module).str(), c.uri) << c.module;
}

TEST(NetconfHello, AgentHelloBytes) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
      "<capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>"
      "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
  // Without a set the hello holds only the two base URIs, after the declaration and before the 1.0
  // end marker.
  EXPECT_EQ(EncodeHello(nullptr), expected);

  // Base URIs given in the set are not repeated; others follow in set order.
  NETCONF_CapabilitySet set =
      SetOf({L"urn:ietf:params:netconf:base:1.1", L"urn:x:caf\u00e9", L"urn:ietf:params:netconf:base:1.0", L"urn:y"});
  std::string withSet = EncodeHello(&set);
  EXPECT_EQ(withSet, expected.substr(0, expected.find("</capabilities>")) +
                         "<capability>urn:x:caf\xC3\xA9</capability><capability>urn:y</capability>"
                         "</capabilities></hello>]]>]]>");

  // What the agent sends parses back into the same capabilities.
  NETCONF_CapabilitySet parsed;
  // size - 6 drops the "]]>]]>" marker, leaving only the XML for the parser.
  ASSERT_TRUE(parsed.parseHelloMessage(withSet.data(), withSet.size() - 6, nullptr));
  // The base URIs come back first because the builder always writes them first.
  EXPECT_EQ(Contents(parsed),
            (std::vector<std::wstring>{L"urn:ietf:params:netconf:base:1.0", L"urn:ietf:params:netconf:base:1.1",
                                       L"urn:x:caf\u00e9", L"urn:y"}));
}

TEST(NetconfXmlLookup, LocalNamesIgnorePrefixesOnly) {
  pugi::xml_document document;
  // Below r come a processing instruction and a comment, neither of which counts, then a name with
  // two colons, and "ok" and "data" each with and without a prefix.
  ASSERT_TRUE(document.load_string("<r><?ok x?><!--ok--><a:b:ok/><ok>1</ok><nc:data/><data>2</data></r>"));
  pugi::xml_node root = document.first_child();
  // Only the text up to the first colon is dropped.
  EXPECT_STREQ(NETCONF_LocalName(root.first_element_by_path("a:b:ok")), "b:ok");
  EXPECT_STREQ(NETCONF_LocalName(pugi::xml_node()), "");
  EXPECT_STREQ(NETCONF_FindChildByLocalName(root, "ok").text().get(), "1");
  // The first element whose local name matches wins, whether prefixed or not.
  EXPECT_STREQ(NETCONF_FindChildByLocalName(root, "data").name(), "nc:data");
  EXPECT_FALSE(NETCONF_FindChildByLocalName(root, "r"));
  // The document's only child is r, so an ok element two levels down is not found.
  EXPECT_FALSE(NETCONF_FindChildByLocalName(document, "ok")) << "only direct children are searched";
  EXPECT_FALSE(NETCONF_FindChildByLocalName(root, nullptr));
}
