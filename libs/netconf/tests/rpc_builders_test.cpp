// Request builders: the documents they produce, compared as serialised XML.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "netconf.h"

namespace {

// Tests the request builders, each of which fills a pugixml document with an rpc envelope carrying
// the message-id and the base namespace, plus one operation. Serialise prints the document raw in
// UTF-8, so each expected string is kRpc followed by the operation body. Every builder runs on a
// document that already holds another request, so a passing case also shows the old content is
// replaced. A builder's bool reports whether the XML text it was given (filter, configuration or
// operation) parsed; builders returning nothing are judged by their output alone.
std::string Serialise(const pugi::xml_document& document) {
  std::ostringstream out;
  // format_raw writes no indentation or line breaks between elements.
  document.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// The rpc start tag without its end: bodies go on with ">" or "/>".
const std::string kRpc = "<rpc message-id=\"9\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";

}  // namespace

TEST(NetconfBuilders, GetRequestBytesInEndOfMessageFraming) {
  pugi::xml_document document;
  // With no filter the text is ignored and get stays empty; encoding adds the XML declaration and
  // the 1.0 marker.
  ASSERT_TRUE(NETCONF_BuildGetRequest(document, 5, NETCONF_FILTER_NONE, "<ignored/>"));
  ByteStream out(64);
  NETCONF_EncodeMessage(document, NETCONF_VERSION_1_0, &out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.buffer()), out.size()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rpc message-id=\"5\" "
            "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><get/></rpc>]]>]]>");
}

TEST(NetconfBuilders, Documents) {
  using Build = std::function<bool(pugi::xml_document&)>;
  struct Case {
    const char* name;
    Build build;
    bool result;
    std::string body;  // everything after kRpc; empty: not compared
  } cases[] = {
      {"get, subtree filter with its own namespace",
       [](pugi::xml_document& d) {
         // The filter text is parsed and copied in as elements, so its own namespace stays and the
         // single-quoted attribute comes out double-quoted.
         return NETCONF_BuildGetRequest(d, 9, NETCONF_FILTER_SUBTREE,
                                        "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" a='1'>"
                                        "<interface/></interfaces>");
       },
       true,
       "><get><filter type=\"subtree\"><interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" a=\"1\">"
       "<interface/></interfaces></filter></get></rpc>"},
      {"get, unknown filter type is subtree, two top-level elements",
       [](pugi::xml_document& d) {
         // A filter type outside the enum, here 5, gives a subtree filter, and text with two
         // top-level elements is accepted. In the next cases an empty subtree filter yields an
         // empty filter element and succeeds, while unclosed tags or plain text fail.
         return NETCONF_BuildGetRequest(d, 9, static_cast<NetconfFilterType>(5), "<a/><b/>");
       },
       true, "><get><filter type=\"subtree\"><a/><b/></filter></get></rpc>"},
      {"get, empty subtree filter",
       [](pugi::xml_document& d) { return NETCONF_BuildGetRequest(d, 9, NETCONF_FILTER_SUBTREE, ""); }, true,
       "><get><filter type=\"subtree\"/></get></rpc>"},
      {"get, unclosed subtree filter",
       [](pugi::xml_document& d) { return NETCONF_BuildGetRequest(d, 9, NETCONF_FILTER_SUBTREE, "<a><b></a>"); }, false,
       ""},
      {"get, subtree filter that is plain text",
       [](pugi::xml_document& d) { return NETCONF_BuildGetRequest(d, 9, NETCONF_FILTER_SUBTREE, "text"); }, false, ""},
      {"get, XPath filter with null text",
       [](pugi::xml_document& d) { return NETCONF_BuildGetRequest(d, 9, NETCONF_FILTER_XPATH, nullptr); }, true,
       "><get><filter type=\"xpath\" select=\"\"/></get></rpc>"},
      {"get-config, candidate, XPath filter",
       [](pugi::xml_document& d) {
         // XPath text goes into the select attribute, so its quotes and "&" are escaped there; the
         // null text in the case above gives an empty select.
         return NETCONF_BuildGetConfigRequest(d, 9, NETCONF_DATASTORE_CANDIDATE, NETCONF_FILTER_XPATH,
                                              "/interfaces[name=\"a&b\"]");
       },
       true,
       "><get-config><source><candidate/></source>"
       "<filter type=\"xpath\" select=\"/interfaces[name=&quot;a&amp;b&quot;]\"/></get-config></rpc>"},
      {"get-config, startup, no filter",
       [](pugi::xml_document& d) {
         // With no filter, no filter element is written at all.
         return NETCONF_BuildGetConfigRequest(d, 9, NETCONF_DATASTORE_STARTUP, NETCONF_FILTER_NONE, nullptr);
       },
       true, "><get-config><source><startup/></source></get-config></rpc>"},
      {"edit-config, no options",
       [](pugi::xml_document& d) {
         // Options left unspecified add no elements; the configuration text is parsed into config.
         return NETCONF_BuildEditConfigRequest(d, 9, NETCONF_DATASTORE_RUNNING, "<top><x>1</x></top>",
                                               NETCONF_DEFOP_UNSPECIFIED, NETCONF_TEST_UNSPECIFIED,
                                               NETCONF_ERROPT_UNSPECIFIED);
       },
       true, "><edit-config><target><running/></target><config><top><x>1</x></top></config></edit-config></rpc>"},
      {"edit-config, replace, test-only, rollback-on-error",
       [](pugi::xml_document& d) {
         // Options that are set appear in the fixed order default-operation, test-option,
         // error-option, all before config.
         return NETCONF_BuildEditConfigRequest(d, 9, NETCONF_DATASTORE_CANDIDATE, "<top/>", NETCONF_DEFOP_REPLACE,
                                               NETCONF_TEST_ONLY, NETCONF_ROLLBACK_ON_ERROR);
       },
       true,
       "><edit-config><target><candidate/></target><default-operation>replace</default-operation>"
       "<test-option>test-only</test-option><error-option>rollback-on-error</error-option>"
       "<config><top/></config></edit-config></rpc>"},
      {"edit-config, first options, out-of-range values omitted",
       [](pugi::xml_document& d) {
         // Cast values give: datastore -1 names running, test option 4 writes no element, and
         // error option 2 writes continue-on-error.
         return NETCONF_BuildEditConfigRequest(d, 9, static_cast<NetconfDatastore>(-1), "<top/>", NETCONF_DEFOP_MERGE,
                                               static_cast<NetconfTestOption>(4), static_cast<NetconfErrorOption>(2));
       },
       true,
       "><edit-config><target><running/></target><default-operation>merge</default-operation>"
       "<error-option>continue-on-error</error-option><config><top/></config></edit-config></rpc>"},
      {"edit-config, empty configuration",
       [](pugi::xml_document& d) {
         // An empty configuration makes the call fail, yet the document is still complete, with
         // every option and an empty config element.
         return NETCONF_BuildEditConfigRequest(d, 9, NETCONF_DATASTORE_RUNNING, "", NETCONF_DEFOP_NONE,
                                               NETCONF_TEST_SET, NETCONF_STOP_ON_ERROR);
       },
       false,
       "><edit-config><target><running/></target><default-operation>none</default-operation>"
       "<test-option>set</test-option><error-option>stop-on-error</error-option><config/></edit-config></rpc>"},
      {"edit-config, null configuration",
       [](pugi::xml_document& d) {
         // A null configuration fails the same way, leaving an empty config element.
         return NETCONF_BuildEditConfigRequest(d, 9, NETCONF_DATASTORE_RUNNING, nullptr, NETCONF_DEFOP_UNSPECIFIED,
                                               NETCONF_TEST_THEN_SET, NETCONF_ERROPT_UNSPECIFIED);
       },
       false,
       "><edit-config><target><running/></target><test-option>test-then-set</test-option><config/>"
       "</edit-config></rpc>"},
      {"edit-config, malformed configuration",
       [](pugi::xml_document& d) {
         return NETCONF_BuildEditConfigRequest(d, 9, NETCONF_DATASTORE_RUNNING, "<a>", NETCONF_DEFOP_UNSPECIFIED,
                                               NETCONF_TEST_UNSPECIFIED, NETCONF_ERROPT_UNSPECIFIED);
       },
       false, ""},
      {"lock",
       [](pugi::xml_document& d) {
         // Lock, unlock and validate return nothing; each puts the datastore element under target
         // or, for validate, under source.
         NETCONF_BuildLockRequest(d, 9, NETCONF_DATASTORE_CANDIDATE);
         return true;
       },
       true, "><lock><target><candidate/></target></lock></rpc>"},
      {"unlock",
       [](pugi::xml_document& d) {
         NETCONF_BuildUnlockRequest(d, 9, NETCONF_DATASTORE_RUNNING);
         return true;
       },
       true, "><unlock><target><running/></target></unlock></rpc>"},
      {"validate",
       [](pugi::xml_document& d) {
         NETCONF_BuildValidateRequest(d, 9, NETCONF_DATASTORE_STARTUP);
         return true;
       },
       true, "><validate><source><startup/></source></validate></rpc>"},
      {"commit",
       [](pugi::xml_document& d) {
         // Operations without parameters come out as a single empty element.
         NETCONF_BuildCommitRequest(d, 9);
         return true;
       },
       true, "><commit/></rpc>"},
      {"discard-changes",
       [](pugi::xml_document& d) {
         NETCONF_BuildDiscardChangesRequest(d, 9);
         return true;
       },
       true, "><discard-changes/></rpc>"},
      {"close-session",
       [](pugi::xml_document& d) {
         NETCONF_BuildCloseSessionRequest(d, 9);
         return true;
       },
       true, "><close-session/></rpc>"},
      {"arbitrary operation",
       [](pugi::xml_document& d) {
         // The operation text's XML declaration is dropped and its root element goes directly
         // under rpc. In the cases after this, empty or null text fails and leaves the rpc element
         // empty.
         return NETCONF_BuildRpcRequest(
             d, 9,
             "<?xml version=\"1.0\"?><get-schema xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\">"
             "<identifier>ietf-ip</identifier></get-schema>");
       },
       true,
       "><get-schema xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\"><identifier>ietf-ip</identifier>"
       "</get-schema></rpc>"},
      {"arbitrary operation, empty", [](pugi::xml_document& d) { return NETCONF_BuildRpcRequest(d, 9, ""); }, false,
       "/>"},
      {"arbitrary operation, null", [](pugi::xml_document& d) { return NETCONF_BuildRpcRequest(d, 9, nullptr); }, false,
       "/>"},
      {"arbitrary operation, malformed", [](pugi::xml_document& d) { return NETCONF_BuildRpcRequest(d, 9, "<a></b>"); },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pugi::xml_document document;
    // Whatever the document held before is gone.
    ASSERT_TRUE(NETCONF_BuildGetRequest(document, 1234, NETCONF_FILTER_SUBTREE, "<old/>"));
    EXPECT_EQ(c.build(document), c.result);
    if (c.body.empty()) continue;  // a failed parse leaves a document that must not be sent
    std::string xml = Serialise(document);
    EXPECT_EQ(xml, kRpc + c.body);
  }
}

TEST(NetconfBuilders, EnvelopeAndDatastoreNames) {
  pugi::xml_document document;
  // 4294967295, that is 2^32 - 1, is written in full, and the returned node is the rpc element,
  // the document's first child.
  pugi::xml_node rpc = NETCONF_CreateRpcEnvelope(document, 4294967295u);
  EXPECT_EQ(Serialise(document), "<rpc message-id=\"4294967295\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"/>");
  EXPECT_EQ(rpc, document.first_child());

  EXPECT_STREQ(NETCONF_DatastoreName(NETCONF_DATASTORE_RUNNING), "running");
  EXPECT_STREQ(NETCONF_DatastoreName(NETCONF_DATASTORE_CANDIDATE), "candidate");
  EXPECT_STREQ(NETCONF_DatastoreName(NETCONF_DATASTORE_STARTUP), "startup");
  // A datastore outside the enum, here 7, names running, as -1 does in the edit-config case.
  EXPECT_STREQ(NETCONF_DatastoreName(static_cast<NetconfDatastore>(7)), "running");
}
