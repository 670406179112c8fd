/*
 * Checks the program's half of the device-code sign-in: the code it shows, and how it opens an ID
 * token sealed to its key. The fixture makes a fresh key pair, seals a token to its public half
 * with SealTo, and leaves each test to decrypt that seal, or a damaged copy of it. Exact error
 * texts are compared, so a reworded message fails here.
 */
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "seal.h"
#include "signin/headless/headless.h"

namespace zolva::headless {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// SealTo takes the raw key bytes as a string, not the base64url code.
std::string publicOf(const PrivateKey& key) {
  return std::string(reinterpret_cast<const char*>(key.PublicKey().data()), key.PublicKey().size());
}

TEST(Headless, TheCodeIsTheUnpaddedURLSafePublicKey) {
  std::set<std::string> codes;
  for (int i = 0; i < 20; ++i) {
    Result<PrivateKey> key = GenerateKeyPair();
    ASSERT_TRUE(key.ok()) << key.error().Message();
    // 32 key bytes are 256 bits; at 6 bits a character that takes 43 characters, with no "=" at
    // the end.
    EXPECT_THAT(key->HeadlessCode(), MatchesRegex("[A-Za-z0-9_-]{43}"));
    codes.insert(key->HeadlessCode());
  }
  // Twenty distinct codes show that each call makes a new key.
  EXPECT_EQ(codes.size(), 20u);
}

class Sealed : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<PrivateKey> key = GenerateKeyPair();
    ASSERT_TRUE(key.ok());
    key_ = std::make_unique<PrivateKey>(*key);
    seal_ = testsupport::SealTo(publicOf(*key_), "header.claims.signature");
    // SealTo reports failure through empty fields, so a failed seal stops the test here.
    ASSERT_FALSE(seal_.sealed.empty());
  }
  std::unique_ptr<PrivateKey> key_;
  testsupport::IssuerSeal seal_;
};

TEST_F(Sealed, OpensWithTheProgramsKey) {
  Result<std::string> token = DecryptIDToken(seal_.publicKeyText, seal_.sealed, *key_);
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "header.claims.signature");
}

// Damage to the nonce, the ciphertext or the tag, and a wrong key, give the same message, so the
// error does not tell which part was wrong.
TEST_F(Sealed, AnyChangedByteOrAnotherKeyFailsAuthentication) {
  const std::string authFailed =
      "failed to decrypt id token: failed to decrypt using AES-GCM: cipher: message authentication failed";
  // The seal is 12 bytes of nonce, 23 of ciphertext and 16 of tag, so this makes 51 rounds.
  for (size_t i = 0; i < seal_.sealed.size(); ++i) {
    std::string tampered = seal_.sealed;
    tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
    Result<std::string> got = DecryptIDToken(seal_.publicKeyText, tampered, *key_);
    ASSERT_FALSE(got.ok()) << "byte " << i;
    EXPECT_EQ(got.error().Message(), authFailed) << "byte " << i;
  }
  Result<PrivateKey> other = GenerateKeyPair();
  ASSERT_TRUE(other.ok());
  Result<std::string> wrongKey = DecryptIDToken(seal_.publicKeyText, seal_.sealed, *other);
  ASSERT_FALSE(wrongKey.ok());
  EXPECT_EQ(wrongKey.error().Message(), authFailed);
  // Nonce and tag alone, or less than a tag after the nonce.
  EXPECT_EQ(DecryptIDToken(seal_.publicKeyText, seal_.sealed.substr(0, 20), *key_).error().Message(), authFailed);
}

TEST_F(Sealed, ShortCiphertextsAndBadIssuerKeysAreRefused) {
  // Eleven bytes cannot hold the 12-byte nonce, which has its own message; the 20 bytes tried in
  // the test above get past that check and fail authentication.
  EXPECT_EQ(DecryptIDToken(seal_.publicKeyText, seal_.sealed.substr(0, 11), *key_).error().Message(),
            "failed to decrypt id token: ciphertext too short");
  std::string shortKey = base64::EncodeURL(std::string(31, 'k'), false);
  EXPECT_EQ(DecryptIDToken(shortKey, seal_.sealed, *key_).error().Message(),
            "failed to parse public key: invalid X25519 public key length 31");
  // The issuer's key has to be unpadded base64url, so one added "=" is a decoding error.
  EXPECT_THAT(DecryptIDToken(seal_.publicKeyText + "=", seal_.sealed, *key_).error().Message(),
              StartsWith("failed to parse public key: failed to decode public key: "));
  // The all-zero point has low order: no shared secret exists.
  std::string zero = base64::EncodeURL(std::string(32, '\0'), false);
  EXPECT_THAT(DecryptIDToken(zero, seal_.sealed, *key_).error().Message(), StartsWith("failed to decrypt key: "));
  // Called directly, because the key length is not something a caller of DecryptIDToken can
  // choose.
  EXPECT_EQ(symmetricDecrypt(seal_.sealed, std::string(16, 'k')).error().Message(), "invalid key size 16 != 32");
}

}  // namespace
}  // namespace zolva::headless
