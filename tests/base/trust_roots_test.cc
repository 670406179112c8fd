#include "base/trust_roots.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/idle_deadline.h"
#include "base/pem.h"
#include "fake/registry/fake_registry.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace zolva::trustroots {
namespace {

namespace fs = std::filesystem;

std::string subjectHash(const std::string& pemPath) {
  FILE* f = std::fopen(pemPath.c_str(), "r");
  X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  char hash[16] = "";
  if (x) std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(x));
  X509_free(x);
  return hash;
}

std::string derOf(const std::string& pemText) {
  std::string_view rest;
  std::optional<pem::Block> b = pem::Decode(pemText, &rest);
  return b ? b->Bytes : "";
}

class TrustRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fake::MakeTestCA(dir_.dir("one"), one_, error)) << error;
    ASSERT_TRUE(fake::MakeTestCA(dir_.dir("two"), two_, error)) << error;
  }
  testing::TempDir dir_;
  fake::TestCA one_, two_;
};

// The named file holds the roots, each once, and nothing else is read: its
// certificates, as DER and again as PEM.
TEST_F(TrustRootsTest, ANamedFileHoldsTheRootsEachOnce) {
  const std::string bundle =
      dir_.file("bundle.pem", "a comment\n" + testing::ReadText(one_.ca_cert) + testing::ReadText(two_.ca_cert) + testing::ReadText(one_.ca_cert));
  Result<Roots> roots = Read(Sources{bundle, "", ""});
  ASSERT_TRUE(roots.ok()) << roots.error().Message();
  ASSERT_EQ(roots->certificates.size(), 2u);
  EXPECT_EQ(roots->certificates[0], derOf(testing::ReadText(one_.ca_cert)));
  EXPECT_EQ(roots->certificates[1], derOf(testing::ReadText(two_.ca_cert)));
  EXPECT_EQ(roots->pem, testing::ReadText(one_.ca_cert) + testing::ReadText(two_.ca_cert));
  EXPECT_EQ(roots->named, bundle);
}

// The file is read as OpenSSL reads it for curl: after a byte-order mark,
// and a trusted block for its certificate, without its settings; one
// whose settings refuse it for servers is no root.
TEST_F(TrustRootsTest, AByteOrderMarkAndTrustedBlocksAreReadAsOpenSSLReadsThem) {
  const std::string one = testing::ReadText(one_.ca_cert), two = testing::ReadText(two_.ca_cert);
  const std::string bundle = dir_.file("bom-trusted.pem", "\xEF\xBB\xBF" + one + fake::TrustedForm(two_.ca_cert, true) +
                                                              fake::TrustedForm(one_.server_cert, false));
  Result<Roots> roots = Read(Sources{bundle, "", ""});
  ASSERT_TRUE(roots.ok()) << roots.error().Message();
  ASSERT_EQ(roots->certificates.size(), 2u);
  EXPECT_EQ(roots->certificates[0], derOf(one));
  EXPECT_EQ(roots->certificates[1], derOf(two));
  EXPECT_EQ(roots->pem, one + two);
}

// A file that cannot serve is refused, naming it and where it was named,
// as a setting that cannot be used.
TEST_F(TrustRootsTest, AFileThatCannotServeIsRefusedByName) {
  std::string broken = testing::ReadText(one_.ca_cert);
  broken.replace(broken.find('\n') + 5, 4, "!!!!");
  struct Case {
    const char* what;
    std::string path, said;
  } cases[] = {
      {"missing", dir_.path + "/missing.pem", "No such file"},
      {"empty", dir_.file("empty.pem", ""), "holds no certificate"},
      {"no PEM", dir_.file("garbage.pem", "not a certificate\n"), "holds no certificate"},
      {"a key alone", dir_.file("key.pem", testing::ReadText(one_.server_key)), "holds no certificate"},
      {"a block that does not decode", dir_.file("broken.pem", testing::ReadText(two_.ca_cert) + broken), "does not decode"},
      // Its base64 decodes, to DER that is no certificate.
      {"a block that holds no certificate",
       dir_.file("not-a-certificate.pem", testing::ReadText(two_.ca_cert) +
                                               "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n"),
       "holds a CERTIFICATE block that is no certificate"},
      {"a trusted block that holds no certificate",
       dir_.file("not-a-trusted-certificate.pem",
                 "-----BEGIN TRUSTED CERTIFICATE-----\nMAMCAQA=\n-----END TRUSTED CERTIFICATE-----\n"),
       "holds a TRUSTED CERTIFICATE block that is no certificate"},
      {"a CA refused for servers alone",
       dir_.file("refused.pem", fake::TrustedForm(one_.ca_cert, false)), "holds no certificate trusted for servers"},
      {"a folder", dir_.dir("a-folder"), "a-folder"},
      {"past the cap", dir_.file("large.pem", testing::ReadText(one_.ca_cert) + std::string(kMaxFileBytes, '\n')), "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Roots> roots = Read(Sources{c.path, "", ""});
    ASSERT_FALSE(roots.ok());
    const std::string said = roots.error().Message();
    EXPECT_NE(said.find("SSL_CERT_FILE"), std::string::npos) << said;
    EXPECT_NE(said.find(c.path), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_TRUE(Is(roots.error(), netidle::ErrUnusableSetting()));
  }
  // At the cap itself the file is read.
  const std::string ca = testing::ReadText(one_.ca_cert);
  const std::string atCapFile = dir_.file("at-cap.pem", ca + std::string(kMaxFileBytes - ca.size(), '\n'));
  Result<Roots> atCap = Read(Sources{atCapFile, "", ""});
  EXPECT_TRUE(atCap.ok()) << atCap.error().Message();
}

// The system's roots: its bundle, and of its folder what OpenSSL's lookup
// would find there that the bundle lacks (a file named by its subject's
// hash); nothing twice, nothing under another name.
TEST_F(TrustRootsTest, TheSystemsFolderAddsWhatItsBundleLacks) {
  const std::string bundle = dir_.file("system/ca-certificates.crt", testing::ReadText(one_.ca_cert));
  const std::string folder = dir_.dir("system/certs");
  // The test CAs share a subject: the second of the hash is ".1".
  fs::create_symlink(one_.ca_cert, folder + "/" + subjectHash(one_.ca_cert) + ".0");
  fs::create_symlink(two_.ca_cert, folder + "/" + subjectHash(two_.ca_cert) + ".1");
  // The server's certificate under a name that is not its subject's hash,
  // and under a name that is no hash at all.
  fs::create_symlink(one_.server_cert, folder + "/0badc0de.0");
  fs::create_symlink(one_.server_cert, folder + "/server.pem");
  Result<Roots> roots = Read(Sources{"", bundle, folder});
  ASSERT_TRUE(roots.ok()) << roots.error().Message();
  ASSERT_EQ(roots->certificates.size(), 2u);
  EXPECT_EQ(roots->certificates[0], derOf(testing::ReadText(one_.ca_cert)));
  EXPECT_EQ(roots->certificates[1], derOf(testing::ReadText(two_.ca_cert)));
  EXPECT_EQ(roots->named, "");
  // A system with no folder has its bundle alone; one with no bundle none.
  Result<Roots> bundleAlone = Read(Sources{"", bundle, dir_.path + "/no-folder"});
  ASSERT_TRUE(bundleAlone.ok());
  EXPECT_EQ(bundleAlone->certificates.size(), 1u);
  Result<Roots> none = Read(Sources{"", dir_.path + "/no-bundle", folder});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().Message().find("the system's trust roots"), std::string::npos) << none.error().Message();
}

}  // namespace
}  // namespace zolva::trustroots
