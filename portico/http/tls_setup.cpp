/*
 * Builds the server's TLS context from two PEM files, and can first create a self-signed pair in a
 * folder. EnsureSelfSignedPair looks for both files, has MakePair write them when neither exists,
 * and then reads the fingerprint back from the certificate on disk. MakeServerTlsContext works on
 * its own from the two paths, so a pair has to exist before it is called. Failures leave as
 * std::runtime_error, and those raised after an OpenSSL call go through Fail, which adds the
 * library's reason. No state is kept between calls apart from OpenSSL's own error queue.
 */
#include "portico/http/tls_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace portico {
namespace {

constexpr const char* kCertificateName = "portico-cert.pem";
constexpr const char* kKeyName = "portico-key.pem";
constexpr long kValidDays = 3650;

// One deleter with an overload for each C type. unique_ptr calls it for non-null pointers only, so
// fclose never gets a null FILE.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(FILE* f) const { std::fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Reports the oldest error in OpenSSL's queue and then empties the queue, so that a later failure
// is not blamed on a leftover entry. With an empty queue the message is `what` alone.
[[noreturn]] void Fail(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(what + (code != 0 ? std::string(": ") + reason : std::string()));
}

// Follows symbolic links, and counts every stat failure as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string HexFingerprint(const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) Fail("certificate digest");
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Two digits a byte, high half first: 0xAB gives "A" (10) and "B" (11). The 32 bytes of SHA-256
  // become 64 digits and 31 colons, 95 characters.
  for (unsigned i = 0; i < length; ++i) {
    if (i) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The names a browser or player on the network may reach this machine by.
std::string SubjectAltNames() {
  std::set<std::string> names = {"DNS:localhost", "IP:127.0.0.1", "IP:0:0:0:0:0:0:0:1"};
  char host[256] = {};
  // The buffer is zeroed and its last byte is never offered, so a name cut at 255 characters still
  // ends in a null.
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
    names.insert(std::string("DNS:") + host);
    // A host "den" is listed as "den" and "den.local"; "den.example.org" has a dot already and is
    // listed only as it is.
    if (std::string(host).find('.') == std::string::npos) names.insert(std::string("DNS:") + host + ".local");
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // getifaddrs may list an interface without an address, so the pointer is tested before its
      // family is read.
      if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;  // needs a zone, which a certificate cannot name
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      } else {
        continue;
      }
      names.insert(std::string("IP:") + text);
    }
    freeifaddrs(list);
  }
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  return joined;
}

// `value` is in the syntax of OpenSSL's configuration files, where a leading "critical," marks the
// extension as critical. The certificate stands as both issuer and subject because it signs
// itself. X509_add_ext stores a copy, so the extension made here is freed on return.
void AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(certificate, ext.get(), -1) != 1) Fail("certificate extension " + value);
}

// Creates `path` for writing with `mode`; fails when it exists (never follows a planted link).
Owned<FILE> CreateExclusive(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // The umask can only take bits away at open: 0644 under a umask of 077 would come out as 0600.
  fchmod(fd, mode);  // whatever the umask
  // On success the FILE owns the descriptor and fclose closes both; on failure the descriptor is
  // still ours to close.
  FILE* f = fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path);
  }
  return Owned<FILE>(f);
}

void MakePair(const std::string& certificateFile, const std::string& keyFile) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) Fail("key generation");
  Owned<X509> certificate(X509_new());
  if (!certificate) Fail("certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("random serial");
  // ASN.1 integers are signed, so the top bit is cleared: a first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Valid from an hour ago, so that a client whose clock runs a little behind accepts a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  // 3650 days are 315,360,000 seconds, which fits even a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidDays * 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  char host[256] = "portico";
  gethostname(host, sizeof host - 1);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const std::string common = std::string("Portico on ") + host;
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(certificate.get(), name);
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  // Signing is all the key has to do: the ECDHE key exchange uses keys of its own.
  AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  // "hash" is computed from the certificate's public key, so X509_set_pubkey has to come before
  // this.
  AddExtension(certificate.get(), NID_subject_key_identifier, "hash");
  AddExtension(certificate.get(), NID_subject_alt_name, SubjectAltNames());
  // The signature covers all the fields and extensions, so anything set after this would make it
  // invalid.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) Fail("certificate signature");

  // The key first, readable by its owner only; a half-made pair is removed.
  try {
    {
      Owned<FILE> out = CreateExclusive(keyFile, 0600);
      if (PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) Fail("writing " + keyFile);
      // Free ignores what fclose returns, so buffered data is forced out here, where a full disk
      // can still be reported.
      if (std::fflush(out.get()) != 0) throw std::runtime_error("writing " + keyFile);
    }
    Owned<FILE> out = CreateExclusive(certificateFile, 0644);
    if (PEM_write_X509(out.get(), certificate.get()) != 1) Fail("writing " + certificateFile);
    if (std::fflush(out.get()) != 0) throw std::runtime_error("writing " + certificateFile);
  } catch (...) {
    ::unlink(keyFile.c_str());
    ::unlink(certificateFile.c_str());
    throw;
  }
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certificateFile,
                                                                const std::string& keyFile) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  // With the server's preference set, the order of the cipher lists below decides; otherwise the
  // client's order would.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use |
                       SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) Fail("TLS 1.2 minimum");
  // Forward secrecy and authenticated encryption only, the faster AES-128 first: a stream of
  // several Mbit/s per player is encrypted on the same core that serves every page.
  if (SSL_CTX_set_ciphersuites(context->native_handle(),
                               "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384") != 1 ||
      SSL_CTX_set_cipher_list(context->native_handle(),
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384") != 1)
    Fail("cipher choice");
  // The file holds the server's own certificate first, then any intermediate ones up towards the
  // root.
  if (SSL_CTX_use_certificate_chain_file(context->native_handle(), certificateFile.c_str()) != 1)
    Fail("certificate " + certificateFile);
  if (SSL_CTX_use_PrivateKey_file(context->native_handle(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    Fail("key " + keyFile);
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) Fail("key " + keyFile + " does not match the certificate");
  return context;
}

SelfSignedPair EnsureSelfSignedPair(const std::string& folder) {
  SelfSignedPair pair;
  pair.certificateFile = folder + kCertificateName;
  pair.keyFile = folder + kKeyName;
  const bool haveCertificate = Exists(pair.certificateFile), haveKey = Exists(pair.keyFile);
  // One file alone cannot be completed: a new key would not match the old certificate, nor a new
  // certificate the old key.
  if (haveCertificate != haveKey)
    throw std::runtime_error("only one of " + pair.certificateFile + " and " + pair.keyFile +
                             " exists: remove it to have a new pair made");
  if (!haveCertificate) {
    MakePair(pair.certificateFile, pair.keyFile);
    pair.made = true;
  }
  // Read from the file in both cases, so a certificate that exists but cannot be parsed fails
  // here.
  pair.fingerprint = CertificateFingerprint(pair.certificateFile);
  return pair;
}

std::string CertificateFingerprint(const std::string& certificateFile) {
  Owned<FILE> in(std::fopen(certificateFile.c_str(), "r"));
  if (!in) throw std::runtime_error("cannot read " + certificateFile);
  Owned<X509> certificate(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
  // PEM_read_X509 skips PEM blocks of other kinds, and returns null when it finds no certificate.
  if (!certificate) Fail("certificate " + certificateFile);
  return HexFingerprint(certificate.get());
}

}  // namespace portico
