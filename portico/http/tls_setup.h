#pragma once
// HTTPS for the web server: the server's TLS context from PEM files, and the self-signed
// certificate made at the first start when no files are named. Only TLS 1.2 and 1.3.

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace portico {

// A server context with the certificate chain and key of the two PEM files, refusing
// everything older than TLS 1.2. Throws std::runtime_error naming the file that failed.
std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certificateFile,
                                                                const std::string& keyFile);

struct SelfSignedPair {
  std::string certificateFile;
  std::string keyFile;
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:..."
  bool made = false;        // made now, not found from an earlier start
};

// "portico-cert.pem" and "portico-key.pem" in `folder` (ending in "/"): the ones there, or a
// new pair for this machine's host name, "localhost" and its addresses. The key file is made
// readable by its owner only. Throws std::runtime_error when they cannot be made.
SelfSignedPair EnsureSelfSignedPair(const std::string& folder);

// SHA-256 fingerprint of the first certificate in a PEM file, "AB:CD:..."; throws when unreadable.
std::string CertificateFingerprint(const std::string& certificateFile);

}  // namespace portico
