/*
 * Runs the making and loading of the server's self-signed certificate against real files in
 * temporary folders. EnsureSelfSignedPair creates the pair or finds an existing one, and
 * MakeServerTlsContext then has to accept its two files together. The helpers read file modes and
 * certificate names directly, so the results are not judged by the tested code alone.
 */
#include "portico/http/tls_setup.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in name and creates the folder. The destructor deletes it with all its
// content, so a copy of this object would remove the folder under the original.
struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/players-tls-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path); }
  // The slash at the end lets a file name be appended directly.
  std::string Dir() const { return path + "/"; }
  std::string path;
};

// The mask drops the file type and keeps the permission bits, so a private key file gives 0600.
unsigned Mode(const std::string& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

// Each name is followed by a space, so a search for "localhost " cannot match a longer name that
// merely begins that way.
std::string SubjectAltNames(const std::string& certificateFile) {
  FILE* f = std::fopen(certificateFile.c_str(), "r");
  X509* certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  std::string names;
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  // Without the extension sans is null, and the result stays empty.
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS)
      names += std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName))) + " ";
    // Four bytes mean an IPv4 address; IPv6 ones have sixteen and are passed over.
    if (n->type == GEN_IPADD && ASN1_STRING_length(n->d.iPAddress) == 4) {
      const unsigned char* a = ASN1_STRING_get0_data(n->d.iPAddress);
      names += std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]) + " ";
    }
  }
  // OpenSSL hands out the decoded names as an object of their own, so they are freed apart from
  // the certificate.
  GENERAL_NAMES_free(sans);
  X509_free(certificate);
  return names;
}

TEST(TlsSetup, FirstStartMakesAPairWithAPrivateKeyLaterStartsKeepIt) {
  TempFolder tmp;
  const portico::SelfSignedPair made = portico::EnsureSelfSignedPair(tmp.Dir());
  EXPECT_TRUE(made.made);
  EXPECT_EQ(Mode(made.keyFile), 0600u);
  // 32 bytes of two digits each, with 31 colons between them, make 95 characters.
  EXPECT_EQ(made.fingerprint.size(), 32u * 3 - 1);  // SHA-256 as "AB:CD:..."
  EXPECT_EQ(made.fingerprint, portico::CertificateFingerprint(made.certificateFile));
  const std::string names = SubjectAltNames(made.certificateFile);
  EXPECT_NE(names.find("localhost "), std::string::npos) << names;
  EXPECT_NE(names.find("127.0.0.1 "), std::string::npos) << names;
  // The pair serves: key and certificate belong together.
  EXPECT_NO_THROW(portico::MakeServerTlsContext(made.certificateFile, made.keyFile));

  // An unchanged fingerprint matters to clients that have already accepted this certificate.
  const portico::SelfSignedPair again = portico::EnsureSelfSignedPair(tmp.Dir());
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.fingerprint, made.fingerprint);
}

TEST(TlsSetup, RefusesHalfPairsMismatchedKeysAndOldProtocols) {
  TempFolder a, b;
  const auto first = portico::EnsureSelfSignedPair(a.Dir());
  const auto second = portico::EnsureSelfSignedPair(b.Dir());
  // Both files are valid by themselves; only their combination is wrong.
  EXPECT_THROW(portico::MakeServerTlsContext(first.certificateFile, second.keyFile), std::runtime_error);
  EXPECT_THROW(portico::MakeServerTlsContext(first.certificateFile, b.Dir() + "missing.pem"), std::runtime_error);

  fs::remove(second.certificateFile);
  EXPECT_THROW(portico::EnsureSelfSignedPair(b.Dir()), std::runtime_error);  // a lone key is not replaced
  EXPECT_TRUE(fs::exists(second.keyFile));

  auto context = portico::MakeServerTlsContext(first.certificateFile, first.keyFile);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context->native_handle()), TLS1_2_VERSION);
}

}  // namespace
