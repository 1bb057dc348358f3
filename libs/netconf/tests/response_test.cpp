// Replies, their errors and XPath values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "netconf.h"

namespace {

// Tests how NETCONF_Response reads an rpc-reply: its message id, the ok flag, the data element,
// each rpc-error with its fields, success and the joined error text, and how a failed parse clears
// all of them; NETCONF_GetValueByXPath is tested as well. Error builds an rpc-error, optionally
// prefixed, that leaves out its tag or message element when that argument is empty, and Reply
// wraps a body in a base-namespace rpc-reply with message-id 3. Log captures check that each
// rejected reply or XPath expression yields one level 6 line.
bool Parse(NETCONF_Response& response, const std::string& xml) { return response.parse(xml.data(), xml.size()); }

std::string Error(const std::string& severity, const std::string& tag, const std::string& message,
                  const std::string& prefix = "") {
  std::string e = "<" + prefix + "rpc-error><" + prefix + "error-type>application</" + prefix + "error-type>";
  if (!tag.empty()) e += "<" + prefix + "error-tag>" + tag + "</" + prefix + "error-tag>";
  e += "<" + prefix + "error-severity>" + severity + "</" + prefix + "error-severity>";
  if (!message.empty()) e += "<" + prefix + "error-message>" + message + "</" + prefix + "error-message>";
  return e + "</" + prefix + "rpc-error>";
}

std::string Reply(const std::string& body) {
  return "<rpc-reply message-id=\"3\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">" + body + "</rpc-reply>";
}

}  // namespace

TEST(NetconfResponse, Replies) {
  struct Case {
    const char* name;
    std::string xml;
    uint32_t messageId;
    bool ok;
    bool success;
    int errors;
    std::wstring errorText;
    const char* dataName;  // null: no data element
  } cases[] = {
      {"ok", Reply("<ok/>"), 3, true, true, 0, L"", nullptr},
      {"prefixed ok",
       "<nc:rpc-reply xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"3\"><nc:ok/></nc:rpc-reply>", 3,
       true, true, 0, L"", nullptr},
      {"no message id", "<rpc-reply><ok/></rpc-reply>", 0, true, true, 0, L"", nullptr},
      {"data", "<?xml version=\"1.0\"?>\n" + Reply("<data><x/></data>"), 3, false, true, 0, L"", "data"},
      {"prefixed data", "<nc:rpc-reply xmlns:nc=\"n\"><nc:data/></nc:rpc-reply>", 0, false, true, 0, L"", "nc:data"},
      {"warning then error", Reply(Error("warning", "", "w") + Error("error", "", "e")), 3, false, false, 2, L"w; e",
       nullptr},
      {"two warnings", Reply(Error("warning", "t", "w1") + Error("warning", "t", "w2") + "<ok/>"), 3, true, true, 2,
       L"w1; w2", nullptr},
      {"severity is case-sensitive", Reply(Error("Warning", "", "w")), 3, false, false, 1, L"w", nullptr},
      {"tag stands in for a missing message; neither adds nothing",
       Reply(Error("error", "", "") + Error("error", "lock-denied", "") + Error("error", "", "") +
             Error("error", "in-use", "busy")),
       3, false, false, 4, L"lock-denied; busy", nullptr},
      {"prefixed errors", Reply(Error("error", "bad-element", "m", "nc:")), 3, false, false, 1, L"m", nullptr},
      {"errors nested in other elements, not in data",
       Reply("<wrapper><inner>" + Error("error", "", "deep") + "</inner></wrapper><data>" + Error("error", "", "no") +
             "</data>"),
       3, false, false, 1, L"deep", "data"},
  };
  // The table shows the rules: isOk needs an ok element; isSuccess fails on any error whose
  // severity is not exactly "warning"; the error text joins each error's message, or its tag when
  // the message is missing, with "; " and skips errors with neither; errors count at any depth
  // except inside data; a missing message-id reads as 0; elements match by local name whatever
  // their prefix or namespace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NETCONF_Response response;
    // Every reply here parses; the cases differ only in what the accessors report.
    ASSERT_TRUE(Parse(response, c.xml));
    EXPECT_TRUE(response.isParsed());
    EXPECT_EQ(response.getMessageId(), c.messageId);
    EXPECT_EQ(response.isOk(), c.ok);
    EXPECT_EQ(response.isSuccess(), c.success);
    EXPECT_EQ(response.getErrorCount(), c.errors);
    EXPECT_EQ(response.getErrorText().str(), c.errorText);
    // getData keeps the prefix in the element name, as in "nc:data".
    if (c.dataName != nullptr)
      EXPECT_STREQ(response.getData().name(), c.dataName);
    else
      EXPECT_FALSE(response.getData());
  }
}

TEST(NetconfResponse, ErrorFieldsAreTheChildTexts) {
  NETCONF_Response response;
  // The fields are the child texts as written: the spaces around error-path stay, UTF-8 in
  // error-message becomes a wide string, and the second, empty rpc-error still counts, with every
  // field empty.
  ASSERT_TRUE(Parse(response, Reply("<rpc-error><error-type>protocol</error-type><error-tag>missing-element</error-tag>"
                                    "<error-severity>error</error-severity><error-app-tag>app</error-app-tag>"
                                    "<error-path> /a/b </error-path><error-message xml:lang=\"en\">caf\xC3\xA9"
                                    "</error-message><error-info><bad-element>x</bad-element></error-info>"
                                    "</rpc-error><rpc-error/>")));
  ASSERT_EQ(response.getErrorCount(), 2);
  const NETCONF_Error* e = response.getError(0);
  EXPECT_EQ(e->errorType.str(), L"protocol");
  EXPECT_EQ(e->errorTag.str(), L"missing-element");
  EXPECT_EQ(e->errorSeverity.str(), L"error");
  EXPECT_EQ(e->errorAppTag.str(), L"app");
  EXPECT_EQ(e->errorPath.str(), L" /a/b ");
  EXPECT_EQ(e->errorMessage.str(), L"caf\u00e9");
  const NETCONF_Error* empty = response.getError(1);
  EXPECT_TRUE(empty->errorType.isEmpty() && empty->errorTag.isEmpty() && empty->errorSeverity.isEmpty() &&
              empty->errorAppTag.isEmpty() && empty->errorPath.isEmpty() && empty->errorMessage.isEmpty());
  EXPECT_FALSE(response.isSuccess()) << "an error without severity is not a warning";
}

TEST(NetconfResponse, RejectsNonRepliesAndForgetsEarlierContent) {
  struct Case {
    std::string xml;
    std::wstring line;
  } cases[] = {
      {"<hello><capabilities><capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>",
       L"6: NETCONF_Response::parse: rpc-reply element not found"},
      {"<rpc-reply><ok/>", L"6: NETCONF_Response::parse: XML parsing error (Start-end tags mismatch)"},
      {"", L"6: NETCONF_Response::parse: XML parsing error (No document element found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    NETCONF_Response response;
    // Each rejected parse follows a successful one holding data and an error, so the checks below
    // show the old content is cleared.
    ASSERT_TRUE(Parse(response, Reply("<data><v>1</v></data>" + Error("error", "", "old"))));
    kvtest::LogCapture log(L"netconf");
    EXPECT_FALSE(Parse(response, c.xml));
    // The logged reason names the failing step: either no rpc-reply element or the XML parser's
    // message.
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{c.line});
    EXPECT_FALSE(response.isParsed());
    EXPECT_FALSE(response.isOk());
    EXPECT_FALSE(response.isSuccess());
    EXPECT_EQ(response.getMessageId(), 0u);
    EXPECT_EQ(response.getErrorCount(), 0);
    EXPECT_TRUE(response.getErrorText().isEmpty());
    EXPECT_FALSE(response.getData());
    // XPath on the cleared response finds nothing, although the earlier reply held a v element.
    EXPECT_TRUE(response.getValueByXPath("string(//v)").isEmpty());
  }

  NETCONF_Response response;
  ASSERT_TRUE(Parse(response, Reply(Error("error", "", "first"))));
  // A second successful parse replaces the earlier errors rather than adding to them.
  ASSERT_TRUE(Parse(response, Reply("<ok/>")));
  EXPECT_EQ(response.getErrorCount(), 0);
  EXPECT_TRUE(response.isSuccess());
}

TEST(NetconfXPath, Values) {
  pugi::xml_document document;
  ASSERT_TRUE(
      document.load_string("<data><if><name>eth0</name><mtu>1500</mtu></if><if><name>eth1</name><mtu>9000</mtu></if>"
                           "<label>caf\xC3\xA9</label><empty/></data>"));
  // Each result is the XPath value as text: count gives 4, a node-set gives its first node's text
  // (eth0), (1500 + 9000) div 2 gives 5250, a comparison gives true, and an empty or missing node
  // gives an empty string.
  struct Case {
    const char* xpath;
    std::wstring value;
  } cases[] = {
      {"count(/data/*)", L"4"},
      {"/data/if/name", L"eth0"},
      {"/data/if[name='eth1']/mtu", L"9000"},
      {"sum(/data/if/mtu) div 2", L"5250"},
      {"/data/if/mtu > 2000", L"true"},
      {"/data/label", L"caf\u00e9"},
      {"/data/empty", L""},
      {"/data/missing", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(NETCONF_GetValueByXPath(document, c.xpath).str(), c.value) << c.xpath;
  EXPECT_EQ(NETCONF_GetValueByXPath(document.child("data").child("if"), "mtu").str(), L"1500")
      << "relative to the context node";

  NETCONF_Response response;
  ASSERT_TRUE(Parse(response, Reply("<data><v>7</v></data>")));
  // Names match as written in the document; its default namespace plays no part.
  EXPECT_EQ(response.getValueByXPath("/rpc-reply/data/v").str(), L"7");
}

TEST(NetconfXPath, InvalidExpressionsAreLoggedAndEmpty) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string("<data><a/><b/><c/></data>"));
  struct Case {
    const char* xpath;
    const wchar_t* line;
  } cases[] = {
      {"/data/[", L"6: NETCONF_GetValueByXPath: invalid XPath expression \"/data/[\" (Unrecognized node test)"},
      {"", L"6: NETCONF_GetValueByXPath: invalid XPath expression \"\" (Unrecognized node test)"},
      {"count(", L"6: NETCONF_GetValueByXPath: invalid XPath expression \"count(\" (Unrecognized node test)"},
  };
  for (const Case& c : cases) {
    kvtest::LogCapture log(L"netconf");
    // Each bad expression, including the empty one, yields an empty result and one level 6 line
    // that carries the XPath parser's message.
    EXPECT_TRUE(NETCONF_GetValueByXPath(document, c.xpath).isEmpty());
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{c.line}) << c.xpath;
  }
}

TEST(NetconfResponse, DeeplyNestedReplyIsWalkedWithoutRecursion) {
  // Deep enough to overflow the stack of a recursive walk.
  const int depth = 300000;
  std::string xml = "<rpc-reply>";
  for (int i = 0; i < depth; i++) xml += "<a>";
  xml += Error("error", "", "bottom");
  for (int i = 0; i < depth; i++) xml += "</a>";
  xml += "</rpc-reply>";
  NETCONF_Response response;
  // The rpc-error sits under 300000 nested a elements and must still be found and its message
  // read.
  ASSERT_TRUE(Parse(response, xml));
  EXPECT_EQ(response.getErrorText().str(), L"bottom");
}
