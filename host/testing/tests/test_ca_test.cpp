/*
 * Checks the test certificate authority helper against openssl's own verify command. Each
 * certificate must verify against the anchor of the CA that signed it, for its intended purpose.
 * It must fail against the other anchor and for the wrong purpose.
 */
#include "test_ca.h"

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

// openssl's own verdict on a certificate of the CA's folder against a trust anchor and a purpose.
bool Verifies(const kvtest::TestCa& ca, const std::string& anchor, const std::string& purpose,
              const std::string& name) {
  // Runs openssl with a 60000 ms limit. Verification counts only when the process exited and
  // returned 0, so a run that did not exit also counts as a failure.
  const kvtest::RunResult r = kvtest::Run(
      {"/usr/bin/openssl", "verify", "-CAfile", anchor, "-purpose", purpose, ca.file(name + ".pem")}, 60000);
  return r.exited && r.exitCode == 0;
}

TEST(TestCaTest, CertificatesChainToTheirSignerAndServeTheirPurpose) {
  kvtest::TestCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  ASSERT_TRUE(ca.addClientCertificate("client", "DNS:client.example"));
  // Has the same host name as "client" but is signed by the unrelated CA, so only the issuer tells
  // the two apart.
  ASSERT_TRUE(ca.addClientCertificate("stranger", "DNS:client.example", kvtest::TestCa::Signer::Unrelated));
  const struct {
    const char* name;
    bool byCa;
    const char* purpose;
    const char* wrongPurpose;
  } cases[] = {
      {"server", true, "sslserver", "sslclient"},
      {"client", true, "sslclient", "sslserver"},
      {"stranger", false, "sslclient", "sslserver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the certificate signed by the unrelated CA, the two anchors swap roles.
    const std::string signer = c.byCa ? ca.caFile() : ca.otherCaFile();
    const std::string other = c.byCa ? ca.otherCaFile() : ca.caFile();
    EXPECT_TRUE(Verifies(ca, signer, c.purpose, c.name));
    EXPECT_FALSE(Verifies(ca, other, c.purpose, c.name));
    EXPECT_FALSE(Verifies(ca, signer, c.wrongPurpose, c.name));
  }
}

}  // namespace
