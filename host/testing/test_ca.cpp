/*
 * Builds a throw-away CA by running the openssl command: the constructor makes two self-signed CAs
 * and a "server" certificate in a temporary folder, then loads the server's PEM texts. Each
 * further certificate gets a fresh key and request, which the chosen CA signs using a generated
 * extension file. Every step reads files an earlier step wrote, so ok() turns false as soon as any
 * openssl run or file read fails.
 */
#include "test_ca.h"

#include "child_process.h"

namespace kvtest {

namespace {

constexpr int kOpensslTimeoutMs = 60000;

// Success needs a normal exit with code 0; a time-out or a signal counts as failure.
bool Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  const RunResult r = Run(args, kOpensslTimeoutMs);
  return r.exited && r.exitCode == 0;
}

const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
const std::vector<std::string> kNewRsaKey = {"-newkey", "rsa:2048", "-nodes"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TestCa::TestCa() {
  // The order matters: the server certificate is signed with ca.pem and ca.key, which the first
  // makeCa writes.
  m_ok = m_dir.ok() && makeCa("ca", "Test CA") && makeCa("unrelated", "Unrelated Test CA") &&
         addServerCertificate("server", "IP:127.0.0.1,DNS:localhost");
  if (!m_ok) return;
  m_certPem = certificate("server");
  m_keyPem = key("server");
  // A certificate or key file that cannot be read also makes ok() false.
  m_ok = !m_certPem.empty() && !m_keyPem.empty();
}

bool TestCa::makeCa(const std::string& name, const std::string& commonName) {
  // Self-signed P-256 key without a passphrase (-nodes), valid two days, marked as a CA that may
  // sign certificates.
  return Openssl(
      Concat({"req", "-x509"},
             Concat(kNewKey, {"-keyout", m_dir.file(name + ".key"), "-out", m_dir.file(name + ".pem"), "-days", "2",
                              "-subj", "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                              "keyUsage=critical,keyCertSign,cRLSign"})));
}

bool TestCa::addServerCertificate(const std::string& name, const std::string& altNames, KeyType keyType) {
  return addCertificate(name, altNames, "serverAuth", "ca", keyType);
}

bool TestCa::addClientCertificate(const std::string& name, const std::string& altNames, Signer signer) {
  // Signer::Unrelated selects the "unrelated" files, which the server does not trust.
  return addCertificate(name, altNames, "clientAuth", signer == Signer::Ca ? "ca" : "unrelated");
}

bool TestCa::addCertificate(const std::string& name, const std::string& altNames, const std::string& usage,
                            const std::string& signer, KeyType keyType) {
  const std::string base = m_dir.file(name);
  // The extension file sets the names, non-CA status and usage; only RSA keys also get
  // keyEncipherment, which RSA key exchange needs.
  if (!WriteFile(base + ".ext", "subjectAltName=" + altNames +
                                    "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature" +
                                    (keyType == KeyType::Rsa ? ",keyEncipherment" : "") +
                                    "\n"
                                    "extendedKeyUsage=" +
                                    usage + "\n"))
    return false;
  // A key and signing request first, then the signature; -CAcreateserial writes a serial file next
  // to the CA's files.
  return Openssl(Concat({"req"},
                        Concat(keyType == KeyType::Rsa ? kNewRsaKey : kNewKey, {"-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name}))) &&
         Openssl({"x509", "-req", "-in", base + ".csr", "-CA", m_dir.file(signer + ".pem"), "-CAkey",
                  m_dir.file(signer + ".key"), "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile",
                  base + ".ext"});
}

// Both readers return "" when the file is missing.
std::string TestCa::certificate(const std::string& name) const { return ReadFile(m_dir.file(name + ".pem")); }

std::string TestCa::key(const std::string& name) const { return ReadFile(m_dir.file(name + ".key")); }

}  // namespace kvtest
