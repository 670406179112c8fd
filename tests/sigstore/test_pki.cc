/*
 * Builds certificate authorities, transparency logs and a timestamp authority in memory with
 * OpenSSL, and signs artifacts with them to make bundles and a matching trusted root. The
 * long-lived keys are made once per TestPki; Sign then makes a new key and leaf certificate,
 * signs, encodes the log body and passes it to entry, which adds the entry timestamp or the Merkle
 * proof with its checkpoint. The legacy forms repack what Sign returns. Faults requested in
 * SignOptions are applied where the affected value is made, leaving the other parts valid. The
 * time of a timestamp travels through a file-level variable shared between instances.
 */
#include "test_pki.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/ct.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include "base/canonical_json.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/rfc3339.h"
#include "sigstore/certificate.h"
#include "sigstore/dsse.h"
#include "sigstore/openssl_util.h"
#include "sigstore/tlog.h"

namespace zolva::testpki {

namespace ossl = sigstore::ossl;
using encoding::Base64Encode;
using encoding::HexEncode;
using nlohmann::json;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The key must be the one certified by cert: issuedBy takes the issuer name from the parent's cert
// and signs with the parent's key.
struct Authority {
  ossl::PKey key;
  ossl::X509Ptr cert;
};

struct Log {
  ossl::PKey key;
  std::string der;
  std::string id;    // the log id, also the checkpoint key id
  std::string name;  // the checkpoint origin and key name
};

namespace {

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + ossl::LastError()); }

ossl::PKey newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) die("generating key");
  return ossl::PKey(k);
}

ossl::PKey newEd25519Key() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!k) die("generating Ed25519 key");
  return ossl::PKey(k);
}

// Signs a whole message. Ed25519 hashes internally and must be given no digest, while the EC keys
// use SHA-256. The one-shot EVP_DigestSign is used because Ed25519 has no streaming form.
std::string sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, ossl::Deleter> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  const EVP_MD* md = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1) die("sign init");
  // With a null buffer this only reports the largest possible signature size.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) die("sign");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) die("sign");
  // A DER-encoded ECDSA signature varies in length, at most 72 bytes for P-256, so the buffer is
  // cut to what was really written.
  sig.resize(len);
  return sig;
}

// Signs a digest that is already computed, without hashing it again. Names other than sha512 and
// sha384 select SHA-256, and the digest passed in must have the length of the selected hash.
std::string signDigest(EVP_PKEY* key, std::string_view alg, std::string_view digest) {
  std::unique_ptr<EVP_PKEY_CTX, ossl::Deleter> ctx(EVP_PKEY_CTX_new(key, nullptr));
  const EVP_MD* md = alg == "sha512" ? EVP_sha512() : alg == "sha384" ? EVP_sha384() : EVP_sha256();
  if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) die("sign init");
  size_t len = 0;
  EVP_PKEY_sign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  std::string sig(len, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) != 1) die("sign digest");
  sig.resize(len);
  return sig;
}

// Builds an extension from OpenSSL's configuration syntax. The context supplies the keys: "hash"
// reads the public key of cert, and "keyid:always" reads the subject key identifier of issuer, so
// both must be in place before the call.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) die(std::string("extension ") + value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Puts data into the extension's OCTET STRING exactly as given. A caller whose extension needs an
// inner DER value must encode it first, as leaf does with utf8StringDER for one of the two issuer
// extensions.
void addRawExt(X509* cert, const char* oid, std::string_view data) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, os);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(os);
  ASN1_OBJECT_free(obj);
}

std::string utf8StringDER(std::string_view s) {
  ASN1_UTF8STRING* u = ASN1_UTF8STRING_new();
  ASN1_STRING_set(u, s.data(), static_cast<int>(s.size()));
  unsigned char* out = nullptr;
  // A null output pointer makes OpenSSL allocate the buffer, which is why it is released with
  // OPENSSL_free. As an example, "abc" encodes to the bytes 0c 03 61 62 63.
  int n = i2d_ASN1_UTF8STRING(u, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  ASN1_UTF8STRING_free(u);
  return der;
}

// Returns a certificate that is not yet signed: the caller sets the issuer name, adds extensions
// and signs last. An empty cn leaves the subject empty, as leaf wants, since its identity is in
// the subject alternative name.
ossl::X509Ptr newCert(EVP_PKEY* key, const std::string& cn, int64_t not_before, int64_t not_after, long serial) {
  ossl::X509Ptr cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(not_before));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(not_after));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!cn.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zolva test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  }
  return cert;
}

Authority selfSigned(const std::string& cn, int64_t now) {
  Authority a{newKey(), nullptr};
  // Ten years on either side of now leaves room for the narrower five-year window of certificates
  // from issuedBy, and for signing times set in the past.
  a.cert = newCert(a.key.get(), cn, now - 10 * 365 * 86400LL, now + 10 * 365 * 86400LL, 1);
  X509_set_issuer_name(a.cert.get(), X509_get_subject_name(a.cert.get()));
  addExt(a.cert.get(), a.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(a.cert.get(), a.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Certificates issued later copy this identifier into their authority key identifier, so it has
  // to exist before issuedBy runs.
  addExt(a.cert.get(), a.cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes after the last change because the signature covers the names, dates and
  // extensions. X509_sign returns the signature size, so zero or less is a failure.
  if (X509_sign(a.cert.get(), a.key.get(), EVP_sha256()) <= 0) die("signing root");
  return a;
}

// Issues a certificate under parent. With ca set, pathlen:0 lets it sign end-entity certificates
// but no further authorities; otherwise it may only make digital signatures. A null eku omits the
// extended key usage extension.
Authority issuedBy(const Authority& parent, const std::string& cn, int64_t now, bool ca, const char* eku) {
  Authority a{newKey(), nullptr};
  a.cert = newCert(a.key.get(), cn, now - 5 * 365 * 86400LL, now + 5 * 365 * 86400LL, 2);
  X509_set_issuer_name(a.cert.get(), X509_get_subject_name(parent.cert.get()));
  addExt(a.cert.get(), parent.cert.get(), NID_basic_constraints, ca ? "critical,CA:TRUE,pathlen:0" : "critical,CA:FALSE");
  addExt(a.cert.get(), parent.cert.get(), NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (eku) addExt(a.cert.get(), parent.cert.get(), NID_ext_key_usage, eku);
  addExt(a.cert.get(), parent.cert.get(), NID_subject_key_identifier, "hash");
  addExt(a.cert.get(), parent.cert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(a.cert.get(), parent.key.get(), EVP_sha256()) <= 0) die("signing certificate");
  return a;
}

Log newLog(std::string name = "rekor.zolva.test") {
  Log l{newKey(), "", "", std::move(name)};
  l.der = ossl::PublicKeyDER(l.key.get());
  // The id depends on the key alone, so two logs with the same name still have different ids.
  l.id = ossl::SHA256(l.der);
  return l;
}

// A log of the newer generation: named by its signed-note key id.
Log newEd25519Log(std::string name) {
  Log l{newEd25519Key(), "", "", std::move(name)};
  l.der = ossl::PublicKeyDER(l.key.get());
  // The DER form of an Ed25519 public key ends with the 32 raw key bytes, and the key id is
  // computed from these and the name. The name must therefore be set before this line.
  l.id = sigstore::Ed25519CheckpointKeyID(l.name, l.der.substr(l.der.size() - 32));
  return l;
}

// The signature object shared by both entry kinds of the newer log. The key type can be fixed
// because Sign gets its keys from newKey, which makes P-256 keys.
json v002Signature(std::string_view signature, std::string_view cert_der) {
  return {{"content", Base64Encode(signature)},
          {"verifier", {{"keyDetails", "PKIX_ECDSA_P256_SHA_256"},
                        {"x509Certificate", {{"rawBytes", Base64Encode(cert_der)}}}}}};
}

// RFC 6962 tree hash and audit path over leaf hashes.
std::string treeHash(const std::vector<std::string>& leaves, size_t lo, size_t hi) {
  // A single leaf is its own tree hash. The range must hold at least one leaf.
  if (hi - lo == 1) return leaves[lo];
  // k becomes the largest power of two below the number of leaves, so the left subtree is full:
  // five leaves split into 4 and 1, and four into 2 and 2.
  size_t k = 1;
  while (k * 2 < hi - lo) k *= 2;
  return sigstore::MerkleNodeHash(treeHash(leaves, lo, lo + k), treeHash(leaves, lo + k, hi));
}

// Appends the sibling hashes that lead from leaf m to the root, where m counts from lo. Each
// sibling is pushed after the recursion, so the order runs from the leaf upwards. For leaf 3 of
// five, out receives leaf 2, then the hash of leaves 0 and 1, then leaf 4.
void auditPath(const std::vector<std::string>& leaves, size_t m, size_t lo, size_t hi, std::vector<std::string>& out) {
  if (hi - lo == 1) return;
  size_t k = 1;
  while (k * 2 < hi - lo) k *= 2;
  if (m < k) {
    auditPath(leaves, m, lo, lo + k, out);
    out.push_back(treeHash(leaves, lo + k, hi));
  } else {
    // The index is shifted by k because the right half starts at lo + k.
    auditPath(leaves, m - k, lo + k, hi, out);
    out.push_back(treeHash(leaves, lo, lo + k));
  }
}

// Set by timestamp just before it creates a response and read back by timeCb during that call.
int64_t g_ts_time = 0;
ASN1_INTEGER* serialCb(TS_RESP_CTX*, void*) {
  ASN1_INTEGER* s = ASN1_INTEGER_new();
  // The serial is the same for each timestamp. OpenSSL takes over the returned integer and frees
  // it.
  ASN1_INTEGER_set(s, 42);
  return s;
}
int timeCb(TS_RESP_CTX*, void*, long* sec, long* usec) {
  *sec = static_cast<long>(g_ts_time);
  *usec = 0;
  // A return of 1 tells OpenSSL that the time was supplied.
  return 1;
}

}  // namespace

// Members are initialised in the order declared, so created comes first and each root precedes the
// certificate it issues. The foreign logs repeat the names of the listed ones but have their own
// keys, so only key and id tell them apart.
struct TestPki::Impl {
  int64_t created = NowSeconds();
  Authority root = selfSigned("zolva test root", created);
  Authority intermediate = issuedBy(root, "zolva test intermediate", created, true, nullptr);
  Authority tsa_root = selfSigned("zolva test tsa root", created);
  Authority tsa = issuedBy(tsa_root, "zolva test tsa", created, false, "critical,timeStamping");
  Log rekor = newLog();
  Log rekor2 = newEd25519Log("log2025-1.rekor.zolva.test");
  Log foreign = newLog();
  Log foreign2 = newEd25519Log("log2025-1.rekor.zolva.test");
  Log witness = newEd25519Log("witness.zolva.test");
  Log ctlog = newLog("ctfe.zolva.test");

  ossl::X509Ptr leaf(EVP_PKEY* key, const SignOptions& o, int64_t at) const;
  std::string timestamp(std::string_view signature, int64_t at, bool embed_certificate) const;
  sigstore::TlogEntry entry(const std::string& body, int64_t at, const SignOptions& o, std::string_view version) const;
  std::string checkpoint(const Log& log, const sigstore::InclusionProof& p, const SignOptions& o) const;
};

ossl::X509Ptr TestPki::Impl::leaf(EVP_PKEY* key, const SignOptions& o, int64_t at) const {
  // The validity starts one second before the requested offset. With at = 1000 and the default
  // options, the certificate runs from 999 to 1599.
  int64_t nb = at + o.cert_not_before - 1;
  ossl::X509Ptr cert = newCert(key, "", nb, nb + o.cert_lifetime, 77);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(intermediate.cert.get()));
  X509* ca = intermediate.cert.get();
  addExt(cert.get(), ca, NID_key_usage, "critical,digitalSignature");
  addExt(cert.get(), ca, NID_ext_key_usage, "codeSigning");
  addExt(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
  bool email = o.san.find('@') != std::string::npos && o.san.find("://") == std::string::npos;
  // The value is parsed as a comma-separated list, so o.san must not contain a comma.
  addExt(cert.get(), ca, NID_subject_alt_name, ((email ? "critical,email:" : "critical,URI:") + o.san).c_str());
  // The issuer is stored twice: as bare text under the first identifier and as a DER UTF8String
  // under the second.
  addRawExt(cert.get(), sigstore::kOIDIssuerV1, o.issuer);
  addRawExt(cert.get(), sigstore::kOIDIssuerV2, utf8StringDER(o.issuer));
  // Signing here also fills in the signature algorithm inside the part that gets signed. The SCT
  // below must cover that field, so this step cannot be left until the end.
  if (X509_sign(cert.get(), intermediate.key.get(), EVP_sha256()) <= 0) die("signing leaf");
  if (!o.with_sct) return cert;

  // The SCT signs the certificate as it is without the SCT list itself.
  unsigned char* tbs = nullptr;
  // Encodes the to-be-signed part afresh from the current fields. It must run before the SCT list
  // is added, since a verifier removes that list before checking the SCT.
  int tbs_len = i2d_re_X509_tbs(cert.get(), &tbs);
  std::string issuer_key_der;
  {
    unsigned char* p = nullptr;
    // The SCT binds the issuer through the hash of its public key in DER form, and the issuer of
    // the leaf is the intermediate.
    int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(intermediate.cert.get()), &p);
    issuer_key_der.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
  }
  // SCT times are in milliseconds, while at is in seconds.
  uint64_t ts_ms = static_cast<uint64_t>(at) * 1000;
  std::string signed_data;
  signed_data.push_back(0);  // v1
  signed_data.push_back(0);  // certificate_timestamp
  // Writes the time as eight bytes, most significant first.
  for (int i = 7; i >= 0; --i) signed_data.push_back(static_cast<char>((ts_ms >> (8 * i)) & 0xff));
  signed_data.push_back(0);
  signed_data.push_back(1);  // precert_entry
  signed_data += ossl::SHA256(issuer_key_der);
  // The certificate length takes three bytes, most significant first: 700 bytes are written as 00
  // 02 bc.
  signed_data.push_back(static_cast<char>((tbs_len >> 16) & 0xff));
  signed_data.push_back(static_cast<char>((tbs_len >> 8) & 0xff));
  signed_data.push_back(static_cast<char>(tbs_len & 0xff));
  signed_data.append(reinterpret_cast<char*>(tbs), static_cast<size_t>(tbs_len));
  signed_data.push_back(0);
  signed_data.push_back(0);  // no extensions
  OPENSSL_free(tbs);
  std::string sig = sign(ctlog.key.get(), signed_data);

  // Version, entry type and time repeat the values signed above. A difference in one of them would
  // make the signature fail, because a verifier rebuilds the signed data from these fields.
  SCT* sct = SCT_new();
  SCT_set_version(sct, SCT_VERSION_V1);
  SCT_set_log_entry_type(sct, CT_LOG_ENTRY_TYPE_PRECERT);
  SCT_set1_log_id(sct, reinterpret_cast<const unsigned char*>(ctlog.id.data()), ctlog.id.size());
  SCT_set_timestamp(sct, ts_ms);
  SCT_set_signature_nid(sct, NID_ecdsa_with_SHA256);
  SCT_set1_signature(sct, reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
  STACK_OF(SCT)* list = sk_SCT_new_null();
  sk_SCT_push(list, sct);
  // The list is encoded into the certificate here, so it can be freed afterwards; SCT_LIST_free
  // also frees the SCT pushed into it.
  X509_add1_ext_i2d(cert.get(), NID_ct_precert_scts, list, 0, 0);
  SCT_LIST_free(list);
  // The new extension changed the signed content, so the first signature no longer fits and is
  // replaced.
  if (X509_sign(cert.get(), intermediate.key.get(), EVP_sha256()) <= 0) die("signing leaf");
  return cert;
}

// Makes an RFC 3161 response over the SHA-256 of the signature bytes, not over the artifact. It
// plays both sides: it builds a request, then answers it with the test authority's key.
std::string TestPki::Impl::timestamp(std::string_view signature, int64_t at, bool embed_certificate) const {
  TS_REQ* req = TS_REQ_new();
  TS_REQ_set_version(req, 1);
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  TS_MSG_IMPRINT_set_algo(imprint, alg);
  std::string digest = ossl::SHA256(signature);
  TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(digest.data()), static_cast<int>(digest.size()));
  // The request keeps its own copy of the imprint, as the imprint does of the algorithm, so both
  // originals are freed below.
  TS_REQ_set_msg_imprint(req, imprint);
  // This flag in the request decides whether the response carries the signer's certificate.
  TS_REQ_set_cert_req(req, embed_certificate ? 1 : 0);
  X509_ALGOR_free(alg);
  TS_MSG_IMPRINT_free(imprint);
  // TS_RESP_create_response reads an encoded request from a BIO, hence the detour through memory.
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_TS_REQ_bio(bio, req);
  TS_REQ_free(req);

  TS_RESP_CTX* ctx = TS_RESP_CTX_new();
  TS_RESP_CTX_set_signer_cert(ctx, tsa.cert.get());
  TS_RESP_CTX_set_signer_key(ctx, tsa.key.get());
  TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256());
  ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.57264.99.1", 1);
  TS_RESP_CTX_set_def_policy(ctx, policy);
  ASN1_OBJECT_free(policy);
  // Requests whose imprint uses a hash not added here would be refused.
  TS_RESP_CTX_add_md(ctx, EVP_sha256());
  TS_RESP_CTX_set_serial_cb(ctx, serialCb, nullptr);
  // Must be set before the response is created, because timeCb reads it from within that call.
  g_ts_time = at;
  TS_RESP_CTX_set_time_cb(ctx, timeCb, nullptr);
  TS_RESP* resp = TS_RESP_create_response(ctx, bio);
  BIO_free(bio);
  TS_RESP_CTX_free(ctx);
  if (!resp) die("timestamp response");
  unsigned char* out = nullptr;
  int n = i2d_TS_RESP(resp, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  TS_RESP_free(resp);
  return der;
}

// Writes a signed note: three lines of text with log name, tree size and root hash, then a blank
// line and the signature lines. The signatures cover the text with its last newline, but not the
// blank line.
std::string TestPki::Impl::checkpoint(const Log& log, const sigstore::InclusionProof& p, const SignOptions& o) const {
  const std::string text = log.name + "\n" + std::to_string(p.tree_size) + "\n" + Base64Encode(p.root_hash) + "\n";
  std::string lines;
  auto line = [&lines](const std::string& name, const std::string& hint, const std::string& sig) {
    // The escaped bytes are an em dash in UTF-8, which opens a signature line. The four-byte key
    // hint and the signature are joined before the base64 encoding.
    lines += "\xe2\x80\x94 " + name + " " + Base64Encode(hint + sig) + "\n";
  };
  // Witnesses sign first here, so the log's own line is not simply the first.
  for (int i = 0; i < o.cosignatures; ++i) line(witness.name, witness.id.substr(0, 4), sign(witness.key.get(), text));
  std::string hint = log.id.substr(0, 4);
  // Only the hint changes, so the signature would still verify if the line were matched by name
  // alone.
  if (o.wrong_key_hint) hint[0] ^= 0x01;
  std::string sig = sign(log.key.get(), text);
  if (o.corrupt_checkpoint) sig.back() ^= 0x01;
  if (o.log_signature_twice) {
    // The damaged copy goes first under the same name and hint, so a reader that stops at the
    // first matching line fails, while one that tries both succeeds.
    std::string bad = sig;
    bad[bad.size() / 2] ^= 0x01;
    line(log.name, hint, bad);
  }
  line(log.name, hint, sig);
  return text + "\n" + lines;
}

sigstore::TlogEntry TestPki::Impl::entry(const std::string& body, int64_t at, const SignOptions& o,
                                         std::string_view version) const {
  // Two choices pick the log: its generation, and whether the trusted root lists it.
  const Log& log = o.newer_log ? (o.foreign_log ? foreign2 : rekor2) : (o.foreign_log ? foreign : rekor);
  sigstore::TlogEntry e;
  json parsed = json::parse(body);
  e.kind = parsed["kind"].get<std::string>();
  e.version = parsed["apiVersion"].get<std::string>();
  e.canonicalized_body = body;
  e.log_id = log.id;
  // The newer log states no time of its own; Sign adds a timestamp for such entries instead.
  e.integrated_time = o.newer_log ? 0 : at;
  e.log_index = 3;
  if (!o.newer_log) {
    // The signed payload is built from e, so body, log id, time and index must already be filled
    // in.
    std::string set = sign(log.key.get(), *sigstore::SignedEntryTimestampPayload(e));
    if (o.corrupt_set) set[set.size() / 2] ^= 0x01;
    e.signed_entry_timestamp = set;
  }
  // Older entries in version 0.1 bundles carry only the signed entry timestamp. In later versions
  // they carry both proofs, and newer entries have the inclusion proof whatever the version.
  if (version != "0.1" || o.newer_log) {
    // A small log of five entries, ours the fourth.
    std::vector<std::string> leaves;
    for (int i = 0; i < 5; ++i) leaves.push_back(sigstore::MerkleLeafHash("other entry " + std::to_string(i)));
    // Position 3 has to agree with both log_index fields and with the index given to auditPath, or
    // the proof would lead to a different root.
    leaves[3] = sigstore::MerkleLeafHash(body);
    sigstore::InclusionProof p;
    p.log_index = 3;
    p.tree_size = 5;
    p.root_hash = treeHash(leaves, 0, leaves.size());
    auditPath(leaves, 3, 0, leaves.size(), p.hashes);
    // The checkpoint signs the tree size and root hash, so it is made after both are set.
    p.checkpoint = checkpoint(log, p, o);
    e.inclusion_proof = std::move(p);
  }
  return e;
}

TestPki::TestPki() : impl_(std::make_unique<Impl>()) {}
TestPki::~TestPki() = default;

std::string TestPki::TrustedRootJSON() const {
  auto logJson = [](const Log& l, int64_t start) {
    const bool ed25519 = EVP_PKEY_get_id(l.key.get()) == EVP_PKEY_ED25519;
    return json{{"baseUrl", "https://" + l.name},
                {"hashAlgorithm", "SHA2_256"},
                {"publicKey", {{"rawBytes", Base64Encode(l.der)},
                               {"keyDetails", ed25519 ? "PKIX_ED25519" : "PKIX_ECDSA_P256_SHA_256"},
                               {"validFor", {{"start", rfc3339::FormatUTC(start)}}}}},
                {"logId", {{"keyId", Base64Encode(l.id)}}}};
  };
  // The chain is listed from the issuing certificate to the root. The pointers are borrowed and
  // used only during the call.
  auto caJson = [](std::vector<X509*> chain, int64_t start) {
    json certs = json::array();
    for (X509* c : chain) certs.push_back({{"rawBytes", Base64Encode(ossl::CertificateDER(c))}});
    return json{{"subject", {{"organization", "zolva test"}, {"commonName", "zolva test"}}},
                {"uri", "http://127.0.0.1/ca"},
                {"certChain", {{"certificates", certs}}},
                {"validFor", {{"start", rfc3339::FormatUTC(start)}}}};
  };
  // Validity starts a year before this object was created and has no end, so signing times up to a
  // year back are still covered.
  const int64_t start = impl_->created - 365 * 86400LL;
  json doc = {{"mediaType", std::string(sigstore::kTrustedRootMediaType)},
              {"tlogs", json::array({logJson(impl_->rekor, start), logJson(impl_->rekor2, start)})},
              {"certificateAuthorities",
               json::array({caJson({impl_->intermediate.cert.get(), impl_->root.cert.get()}, start)})},
              {"ctlogs", json::array({logJson(impl_->ctlog, start)})},
              {"timestampAuthorities", json::array({caJson({impl_->tsa.cert.get(), impl_->tsa_root.cert.get()}, start)})}};
  return doc.dump(2);
}

std::string TestPki::CertificateAuthorityPEM() const {
  return ossl::CertificatePEM(impl_->intermediate.cert.get()) + ossl::CertificatePEM(impl_->root.cert.get());
}

std::string TestPki::Statement(std::string_view artifact, std::string_view predicate_type) const {
  // The subject digest is the hex SHA-256 of the artifact, and the predicate is left as an empty
  // object.
  json st = {{"_type", "https://in-toto.io/Statement/v1"},
             {"subject", json::array({{{"name", "artifact"}, {"digest", {{"sha256", HexEncode(ossl::SHA256(artifact))}}}}})},
             {"predicateType", std::string(predicate_type)},
             {"predicate", json::object()}};
  return st.dump();
}

sigstore::Bundle TestPki::Sign(std::string_view artifact, const SignOptions& o) const {
  // Zero stands for the current time, so the epoch itself cannot be requested.
  const int64_t at = o.signing_time ? o.signing_time : NowSeconds();
  ossl::PKey key = newKey();
  ossl::X509Ptr cert = impl_->leaf(key.get(), o, at);
  const std::string cert_pem_b64 = Base64Encode(ossl::CertificatePEM(cert.get()));

  sigstore::Bundle b;
  b.media_type = o.version == "0.1" ? sigstore::kBundleMediaType01
                 : o.version == "0.2" ? sigstore::kBundleMediaType02 : sigstore::kBundleMediaType03;
  b.version = *sigstore::ParseBundleMediaType(b.media_type);
  b.material.certificates.push_back(ossl::CertificateDER(cert.get()));
  // Version 0.3 bundles hold the leaf alone; the others also hold the intermediate and, on
  // request, the root.
  if (o.version != "0.3") b.material.certificates.push_back(ossl::CertificateDER(impl_->intermediate.cert.get()));
  if (o.version != "0.3" && o.chain_includes_root) {
    b.material.certificates.push_back(ossl::CertificateDER(impl_->root.cert.get()));
  }
  const std::string cert_der = b.material.certificates[0];

  std::string body;
  std::string signature;
  // The extra character changes only the digest written to the log. The signature still covers the
  // real artifact, so the entry is well formed but belongs to something else.
  const std::string logged_artifact = o.body_for_other_artifact ? std::string(artifact) + "!" : std::string(artifact);
  if (o.dsse) {
    sigstore::DsseEnvelope env;
    env.payload_type = std::string(sigstore::kInTotoPayloadType);
    env.payload = o.statement.empty() ? Statement(artifact, o.predicate_type) : o.statement;
    // The signature covers the pre-authentication encoding, which binds the payload type together
    // with the payload.
    signature = sign(key.get(), sigstore::PAE(env.payload_type, env.payload));
    env.signatures.push_back({signature, ""});
    const std::string logged_payload = o.body_for_other_artifact ? env.payload + " " : env.payload;
    json jb;
    if (o.newer_log && o.dsse_entry_kind == "hashedrekord") {
      // This kind records the digest of the encoding that was signed, whereas the dsse kinds below
      // record the digest of the bare payload.
      const std::string pae_digest = ossl::SHA256(sigstore::PAE(env.payload_type, logged_payload));
      jb = {{"apiVersion", "0.0.2"},
            {"kind", "hashedrekord"},
            {"spec", {{"hashedRekordV002", {{"data", {{"algorithm", "SHA2_256"}, {"digest", Base64Encode(pae_digest)}}},
                                            {"signature", v002Signature(signature, cert_der)}}}}}};
    } else if (o.newer_log) {
      jb = {{"apiVersion", "0.0.2"},
            {"kind", "dsse"},
            {"spec", {{"dsseV002", {{"payloadHash", {{"algorithm", "SHA2_256"},
                                                     {"digest", Base64Encode(ossl::SHA256(logged_payload))}}},
                                    {"signatures", json::array({v002Signature(signature, cert_der)})}}}}}};
    } else if (o.dsse_entry_kind == "intoto") {
      // The intoto kind holds the signature encoded in base64 twice, and the certificate as base64
      // of its PEM text.
      json envelope = {{"payloadType", env.payload_type},
                       {"signatures", json::array({{{"sig", Base64Encode(Base64Encode(signature))},
                                                    {"publicKey", cert_pem_b64}}})}};
      jb = {{"apiVersion", "0.0.2"},
            {"kind", "intoto"},
            {"spec", {{"content", {{"envelope", envelope},
                                   {"hash", {{"algorithm", "sha256"}, {"value", HexEncode(ossl::SHA256(env.payload))}}},
                                   {"payloadHash", {{"algorithm", "sha256"},
                                                    {"value", HexEncode(ossl::SHA256(logged_payload))}}}}}}}};
    } else {
      jb = {{"apiVersion", "0.0.1"},
            {"kind", "dsse"},
            {"spec", {{"envelopeHash", {{"algorithm", "sha256"}, {"value", HexEncode(ossl::SHA256(env.payload))}}},
                      {"payloadHash", {{"algorithm", "sha256"}, {"value", HexEncode(ossl::SHA256(logged_payload))}}},
                      {"signatures", json::array({{{"signature", Base64Encode(signature)}, {"verifier", cert_pem_b64}}})}}}};
    }
    // The log hashes and signs these exact bytes, so the JSON is put into canonical form before
    // entry receives it.
    body = *canonicaljson::Encode(jb);
    // A second signature by the same key verifies too, but is not the logged one.
    if (o.resign_envelope) env.signatures[0].sig = signature = sign(key.get(), sigstore::PAE(env.payload_type, env.payload));
    b.dsse_envelope = std::move(env);
  } else {
    // The digest is computed once and used both for signing and for the optional digest field, so
    // the two agree.
    std::string digest = *ossl::Digest(o.digest_algorithm, artifact);
    signature = signDigest(key.get(), o.digest_algorithm, digest);
    sigstore::MessageSignature ms;
    if (o.state_digest) {
      ms.digest_algorithm = o.digest_algorithm;
      ms.digest = digest;
    }
    ms.signature = signature;
    const std::string logged_digest = *ossl::Digest(o.digest_algorithm, logged_artifact);
    json jb;
    if (o.newer_log) {
      jb = {{"apiVersion", "0.0.2"},
            {"kind", "hashedrekord"},
            {"spec", {{"hashedRekordV002", {{"data", {{"algorithm", sigstore::HashAlgorithmEnum(o.digest_algorithm)},
                                                      {"digest", Base64Encode(logged_digest)}}},
                                            {"signature", v002Signature(signature, cert_der)}}}}}};
    } else {
      jb = {{"apiVersion", "0.0.1"},
            {"kind", "hashedrekord"},
            {"spec", {{"data", {{"hash", {{"algorithm", o.digest_algorithm}, {"value", HexEncode(logged_digest)}}}}},
                      {"signature", {{"content", Base64Encode(signature)}, {"publicKey", {{"content", cert_pem_b64}}}}}}}};
    }
    body = *canonicaljson::Encode(jb);
    b.message_signature = std::move(ms);
  }
  // The integrated time is the signing time plus the delay; with the defaults that is 5 seconds
  // into a certificate that lasts 600.
  if (o.with_tlog) b.material.tlog_entries.push_back(impl_->entry(body, at + o.integrated_delay, o, o.version));
  // The timestamp covers the final signature and is dated one second after signing.
  if (o.with_timestamp || o.newer_log) {
    b.material.rfc3161_timestamps.push_back(impl_->timestamp(signature, at + 1, o.timestamp_embeds_certificate));
  }
  return b;
}

// Signs as a version 0.1 DSSE bundle and splits the result into its legacy parts. The options must
// keep with_tlog set and newer_log unset, because the first log entry and its signed entry
// timestamp are read without a check.
TestPki::LegacyAttestation TestPki::SignLegacyAttestation(std::string_view statement, const SignOptions& opts) const {
  SignOptions o = opts;
  o.version = "0.1";
  o.dsse = true;
  o.statement = std::string(statement);
  // The artifact is empty because the given statement replaces the generated one; an empty
  // statement would bring the generated one back.
  sigstore::Bundle b = Sign("", o);
  const sigstore::DsseEnvelope& env = *b.dsse_envelope;
  LegacyAttestation out;
  out.envelope_json = json{{"payloadType", env.payload_type},
                           {"payload", Base64Encode(env.payload)},
                           {"signatures", json::array({{{"keyid", ""}, {"sig", Base64Encode(env.signatures[0].sig)}}})}}
                          .dump();
  out.certificate_pem = ossl::CertificatePEM(ossl::ParseCertificateDER(b.material.certificates[0])->get());
  out.chain_pem = ossl::CertificatePEM(impl_->intermediate.cert.get()) + ossl::CertificatePEM(impl_->root.cert.get());
  const sigstore::TlogEntry& e = b.material.tlog_entries[0];
  out.bundle_json = json{{"SignedEntryTimestamp", Base64Encode(*e.signed_entry_timestamp)},
                         {"Payload", {{"body", Base64Encode(e.canonicalized_body)},
                                      {"integratedTime", e.integrated_time},
                                      {"logIndex", e.log_index},
                                      {"logID", HexEncode(e.log_id)}}}}
                        .dump();
  return out;
}

// Forces a version 0.1 message signature and rewrites it in the older layout. newer_log must stay
// unset when an entry is logged, since such entries have no signed entry timestamp to copy.
std::string TestPki::LegacyBundleJSON(std::string_view artifact, const SignOptions& opts) const {
  SignOptions o = opts;
  o.version = "0.1";
  o.dsse = false;
  sigstore::Bundle b = Sign(artifact, o);
  auto cert = ossl::ParseCertificateDER(b.material.certificates[0]);
  json doc = {{"base64Signature", Base64Encode(b.message_signature->signature)},
              {"cert", Base64Encode(ossl::CertificatePEM(cert->get()))}};
  // Without a log entry the rekorBundle field is left out altogether.
  if (!b.material.tlog_entries.empty()) {
    const sigstore::TlogEntry& e = b.material.tlog_entries[0];
    doc["rekorBundle"] = {{"SignedEntryTimestamp", Base64Encode(*e.signed_entry_timestamp)},
                          {"Payload", {{"body", Base64Encode(e.canonicalized_body)},
                                       {"integratedTime", e.integrated_time},
                                       {"logIndex", e.log_index},
                                       {"logID", HexEncode(e.log_id)}}}};
  }
  return doc.dump();
}

}  // namespace zolva::testpki
