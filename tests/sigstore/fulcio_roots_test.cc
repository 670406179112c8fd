/*
 * Checks how Fulcio certificates are sorted into root and intermediate pools, from PEM text and
 * from a trusted root, and what the process-wide pools do when the file named in
 * SIGSTORE_ROOT_FILE can't be read.
 */
#include "sigstore/fulcio_roots.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "sigstore/settings.h"
#include "test_pki.h"

namespace zolva::sigstore {
namespace {

TEST(FulcioRootsTest, PEMFileSplitsRootsFromIntermediates) {
  testpki::TestPki pki;
  auto both = FulcioPoolsFromPEM(pki.CertificateAuthorityPEM());
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(both->roots.size(), 1u);
  ASSERT_TRUE(both->intermediates.has_value());
  EXPECT_EQ(both->intermediates->size(), 1u);
  // A file of one self-signed certificate: one root and no intermediate pool.
  std::string pem = pki.CertificateAuthorityPEM();
  // The end marker has 25 characters, so +26 also skips its newline and lands on the second block,
  // the self-signed root; this relies on the intermediate coming first.
  auto roots_only = FulcioPoolsFromPEM(pem.substr(pem.find("-----END CERTIFICATE-----") + 26));
  ASSERT_TRUE(roots_only.ok()) << roots_only.error().Message();
  EXPECT_EQ(roots_only->roots.size(), 1u);
  EXPECT_FALSE(roots_only->intermediates.has_value());
  EXPECT_FALSE(FulcioPoolsFromPEM("no certificates").ok());
  auto from_root = FulcioPoolsFromTrustedRoot(*ParseTrustedRoot(pki.TrustedRootJSON()));
  ASSERT_TRUE(from_root.ok());
  EXPECT_EQ(from_root->roots.size(), 1u);
}

// The process-wide pools are computed once, so this is the one test of them.
TEST(FulcioRootsTest, UnreadableRootFileFailsForTheProcessAndIsLogged) {
  TrustSettings saved = CurrentTrustSettings();
  TrustSettings s = saved;
  std::vector<std::string> logged;
  s.log_info = [&](std::string_view msg, std::string_view key, std::string_view value) {
    logged.push_back(std::string(msg) + " " + std::string(key) + "=" + std::string(value));
  };
  // Must come before the first pool call below, since that call fixes the result and does the
  // logging.
  SetTrustSettings(s);
  ::setenv("SIGSTORE_ROOT_FILE", "/nonexistent/zolva-roots.pem", 1);
  auto roots = FulcioRootCerts(Context::Background());
  auto intermediates = FulcioIntermediateCerts(Context::Background());
  ::unsetenv("SIGSTORE_ROOT_FILE");
  // Restored before the asserts: a failed ASSERT returns at once, and the settings would keep a
  // callback that refers to the dead local vector.
  SetTrustSettings(saved);
  ASSERT_FALSE(roots.ok());
  EXPECT_EQ(roots.error().Message().rfind("error reading root PEM file: ", 0), 0u) << roots.error().Message();
  ASSERT_FALSE(intermediates.ok());
  EXPECT_EQ(intermediates.error().Message(), roots.error().Message());
  // Two calls but one line: the second reuses the first one's outcome.
  EXPECT_EQ(logged, std::vector<std::string>{"using Fulcio roots from SIGSTORE_ROOT_FILE path=/nonexistent/zolva-roots.pem"});
}

}  // namespace
}  // namespace zolva::sigstore
