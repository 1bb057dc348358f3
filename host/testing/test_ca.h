// A throw-away certificate authority for TLS tests, made with the openssl command line
// (elliptic-curve keys keep it fast enough to make one per test). It holds:
//   "ca"        the CA that signs every server certificate (caFile())
//   "unrelated" a second CA that signed nothing, to provoke verification failures
//   "server"    a server certificate for 127.0.0.1 and localhost
// and any further server or client certificates a test asks for (client certificates also
// from the unrelated CA, for a client the server must not trust). Files live in a temporary folder
// that goes with the object.
#pragma once

#include <string>

#include "temp_dir.h"

namespace kvtest {

class TestCa {
public:
  TestCa();
  bool ok() const { return m_ok; }
  const std::string& dir() const { return m_dir.path(); }
  std::string caFile() const { return m_dir.file("ca.pem"); }
  std::string otherCaFile() const { return m_dir.file("unrelated.pem"); }
  // The path of a file in the CA's folder ("server.pem", "client.key").
  std::string file(const std::string& name) const { return m_dir.file(name); }

  // Makes "<name>.pem" and "<name>.key", signed by the CA, for the given subjectAltName
  // ("IP:127.0.0.1,DNS:localhost", "DNS:other.example"). An RSA key (2048 bits) instead of an
  // elliptic-curve one lets a client offer RSA key exchange, which needs an RSA certificate.
  enum class KeyType { Ec, Rsa };
  bool addServerCertificate(const std::string& name, const std::string& altNames, KeyType keyType = KeyType::Ec);
  // Makes "<name>.pem" and "<name>.key" for TLS client authentication ("DNS:client.example"),
  // signed by the CA or by the unrelated CA.
  enum class Signer { Ca, Unrelated };
  bool addClientCertificate(const std::string& name, const std::string& altNames, Signer signer = Signer::Ca);
  std::string certificate(const std::string& name) const;  // PEM text of "<name>.pem"
  std::string key(const std::string& name) const;          // PEM text of "<name>.key"
  // The "server" certificate and key.
  const std::string& certPem() const { return m_certPem; }
  const std::string& keyPem() const { return m_keyPem; }

private:
  bool makeCa(const std::string& name, const std::string& commonName);
  bool addCertificate(const std::string& name, const std::string& altNames, const std::string& usage,
                      const std::string& signer, KeyType keyType = KeyType::Ec);

  TempDir m_dir{"kv-test-ca"};
  bool m_ok = false;
  std::string m_certPem, m_keyPem;
};

}  // namespace kvtest
