// Certificate descriptions and names, on the fixtures of testdata/
// (make_certs.sh), with openssl's own fingerprints as the reference.
#include "images/build/certs.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::certs {
namespace {

std::string fixture(const std::string& name) { return std::string(BUILD_TESTDATA) + "/" + name; }
std::string read(const std::string& name) { return files::ReadFile(fixture(name), files::Confinement::OwnTemporary()).value_or(""); }

// openssl's "sha256 Fingerprint=AA:BB:..." as 64 lowercase digits.
std::string opensslFingerprint(const std::string& file) {
  testing::ProgramOptions opts;
  opts.path = "/usr/bin/openssl";
  opts.args = {"x509", "-in", file, "-noout", "-fingerprint", "-sha256"};
  auto r = testing::RunProgram(opts);
  std::string out;
  for (char c : r.out.substr(r.out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
  return out;
}

TEST(CertsTest, FingerprintsMatchOpenSSL) {
  for (const char* name : {"ca.pem", "leaf.pem", "leaf-renewed.pem", "nocn.pem"}) {
    auto certs = ParseAsCertificates(read(name));
    ASSERT_TRUE(certs.ok()) << name << ": " << certs.error().Message();
    ASSERT_EQ(certs->size(), 1u);
    EXPECT_EQ(certs->front().Fingerprint, opensslFingerprint(fixture(name))) << name;
  }
}

TEST(CertsTest, DescribesEachField) {
  auto certs = ParseAsCertificates(read("key-and-certs.pem"));
  ASSERT_TRUE(certs.ok()) << certs.error().Message();
  ASSERT_EQ(certs->size(), 2u);  // the private key block is skipped
  const Certificate& leaf = (*certs)[0];
  EXPECT_EQ(leaf.SANs, "DNS:api.example.test, DNS:www.example.test, IP:192.0.2.7");
  EXPECT_EQ(leaf.Subject, "CN=Example Leaf,OU=Web,O=Example Org,ST=Oregon,C=US");
  EXPECT_EQ(leaf.Issuer, "CN=Example Root CA 2024,O=Example Org,C=US");
  EXPECT_EQ(leaf.PublicKey, "ECDSA 256-bit");
  EXPECT_EQ(leaf.Serial, "12345");
  EXPECT_EQ(leaf.ExtKeyUsage, "TLS Web Server Authentication, TLS Web Client Authentication");
  EXPECT_EQ(leaf.KeyUsage, "Digital Signature, Key Encipherment");
  EXPECT_EQ(leaf.BasicConstraints, "CA:FALSE");
  EXPECT_EQ(leaf.Expires, "2027-12-16 04:41:56 UTC");
  EXPECT_EQ(leaf.PEM, read("leaf.pem"));
  const Certificate& ca = (*certs)[1];
  EXPECT_EQ(ca.PublicKey, "RSA 2048-bit");
  EXPECT_EQ(ca.BasicConstraints, "CA:TRUE, pathlen:0");
  EXPECT_EQ(ca.KeyUsage, "Certificate Sign, CRL Sign");
  EXPECT_EQ(ca.SANs, "(none)");
  EXPECT_EQ(ca.ExtKeyUsage, "(none)");
  auto nocn = ParseAsCertificates(read("nocn.pem"));
  ASSERT_TRUE(nocn.ok());
  EXPECT_EQ(nocn->front().PublicKey, "Ed25519 256-bit");
  EXPECT_EQ(nocn->front().BasicConstraints, "CA:TRUE");
}

TEST(CertsTest, RefusesInputWithoutCertificates) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {"", "no certificate data provided"},
      {"   \n", "no valid certificates found in input"},
      {read("key-only.pem"), "no valid certificates found in input"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "failed to parse certificate: x509: malformed certificate"},
  };
  for (const Case& c : cases) {
    auto got = ParseAsCertificates(c.input);
    ASSERT_FALSE(got.ok()) << c.input;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(CertsTest, NamesFromCommonNameElseFirstDNSName) {
  auto named = ParseAndName(read("leaf.pem") + read("nocn.pem"));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->Names, (std::vector<std::string>{"Example Leaf", "*.alpha.beta"}));
  EXPECT_EQ(SanitizeCertificateName(named->Names[1]), "alpha-beta");
}

TEST(CertsTest, SanitizesNames) {
  std::pair<std::string, std::string> cases[] = {
      {"Example Root CA 2024", "example-root-ca-2024"}, {"My_Internal-CA", "my_internal-ca"},
      {"!!!", ""},                                      {"", ""},
      {"Ünïcode  Root", "n-code-root"},                {"--a..b--", "a-b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SanitizeCertificateName(in), want) << in;
}

TEST(CertsTest, DeduplicatesWithoutTakingAnInputName) {
  using V = std::vector<std::string>;
  std::pair<V, V> cases[] = {
      {{}, {}},
      {{"a", "a", "b", "a"}, {"a", "a-1", "b", "a-2"}},
      {{"a", "a", "a-1"}, {"a", "a-2", "a-1"}},
      {{"a-1", "a", "a"}, {"a-1", "a", "a-2"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DeduplicateNames(in), want);
}

TEST(CertsTest, DistinguishedNameEscapesAndOrders) {
  X509_NAME* name = X509_NAME_new();
  auto add = [&](const char* field, const char* value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  };
  add("C", "US");
  add("O", "Acme, Inc.");
  add("O", "Second");
  add("CN", " #lead");
  add("emailAddress", "a@b.test");
  add("serialNumber", "42");
  EXPECT_EQ(DistinguishedName(name),
            "SERIALNUMBER=42,CN=\\ #lead,O=Acme\\, Inc.+O=Second,C=US,1.2.840.113549.1.9.1=#0c086140622e74657374");
  X509_NAME_free(name);
}

}  // namespace
}  // namespace zolva::certs
