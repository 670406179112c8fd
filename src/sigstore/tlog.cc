/*
 * Checks a transparency-log entry in two independent steps that a caller combines. VerifyTlogEntry
 * shows that a trusted log vouches for the entry, through a signed entry timestamp, an inclusion
 * proof or both; VerifyTlogBody shows that the logged body describes this bundle and certificate.
 * Both steps read the same canonicalized_body: the signed timestamp and the Merkle leaf hash cover
 * its bytes, and the body checks parse them. One step without the other proves little, since a
 * genuine entry may belong to another bundle and a matching body may never have been logged.
 */
#include "sigstore/tlog.h"

#include <algorithm>
#include <charconv>

#include "base/canonical_json.h"
#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "sigstore/dsse.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore {

using nlohmann::json;

// The zero byte in front of a leaf, against 0x01 in front of a node, keeps the two kinds of hash
// apart, so an inner node's input cannot be presented as a leaf. push_back is used because
// appending the literal as a C string would add nothing.
std::string MerkleLeafHash(std::string_view leaf) {
  std::string buf;
  buf.reserve(leaf.size() + 1);
  buf.push_back('\x00');
  buf.append(leaf);
  return ossl::SHA256(buf);
}

// The order of the arguments matters: swapping left and right gives a different hash, so callers
// must know on which side the sibling lies.
std::string MerkleNodeHash(std::string_view left, std::string_view right) {
  std::string buf;
  buf.reserve(left.size() + right.size() + 1);
  buf.push_back('\x01');
  buf.append(left);
  buf.append(right);
  return ossl::SHA256(buf);
}

// Climbs from the leaf to the root, combining one sibling hash per proof element. For index 2 in a
// tree of 3, fn and sn both start at 2; the single sibling is the node over leaves 0 and 1, it
// goes on the left, and both counters reach 0. A tree of size 1 takes an empty proof and its root
// is the leaf hash itself. The result proves nothing until the caller compares it with a signed
// root.
Result<std::string> RootFromInclusionProof(int64_t index, int64_t tree_size, std::string_view leaf_hash,
                                           const std::vector<std::string>& proof) {
  if (index < 0 || tree_size <= 0 || index >= tree_size) {
    return Errorf("inclusion proof index {} is outside a tree of size {}", index, tree_size);
  }
  // fn is the position of the current node on its level and sn that of the last node there. The
  // range check above makes both conversions to unsigned lossless.
  uint64_t fn = static_cast<uint64_t>(index), sn = static_cast<uint64_t>(tree_size - 1);
  std::string r(leaf_hash);
  for (const std::string& p : proof) {
    if (p.size() != 32) return NewError("inclusion proof hash has the wrong length");
    if (sn == 0) return NewError("inclusion proof is too long");
    // An odd position has its sibling on the left. So does the last node of a level when it is
    // even, because its next sibling appears only some levels further up.
    if ((fn & 1) || fn == sn) {
      r = MerkleNodeHash(p, r);
      // Skips the levels on which the last node has no sibling and moves up unchanged. With fn =
      // sn = 4, two shifts bring both to 1, and the shift after the branch brings them to 0.
      while (!(fn & 1) && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      r = MerkleNodeHash(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  // A nonzero sn means that the climb stopped below the root, so r is only the hash of a subtree.
  if (sn != 0) return NewError("inclusion proof is too short");
  return r;
}

// The signature covers exact bytes, so the fields are rebuilt under the log's own names and
// encoded canonically. Changing a key, the base64 of the body or the hex of the log id would make
// genuine timestamps fail.
Result<std::string> SignedEntryTimestampPayload(const TlogEntry& e) {
  json payload = {{"body", encoding::Base64Encode(e.canonicalized_body)},
                  {"integratedTime", e.integrated_time},
                  {"logID", encoding::HexEncode(e.log_id)},
                  {"logIndex", e.log_index}};
  return canonicaljson::Encode(payload);
}

// The hint only selects a signature line. Four bytes can collide, so the signature itself still
// has to verify.
std::string CheckpointKeyHint(std::string_view public_key_der) {
  return ossl::SHA256(public_key_der).substr(0, 4);
}

std::string Ed25519CheckpointKeyID(std::string_view name, std::string_view raw_key) {
  std::string buf(name);
  buf += "\n\x01";
  buf.append(raw_key);
  return ossl::SHA256(buf);
}

Result<Checkpoint> VerifyCheckpoint(std::string_view note, const TransparencyLog& log) {
  if (!log.public_key) return Errorf("the key of log {} cannot be used: {}", log.base_url, log.key_error);
  size_t split = note.find("\n\n");
  if (split == std::string_view::npos) return NewError("checkpoint is not a signed note");
  // The signed text includes the newline that ends its last line, but not the blank line after it;
  // leaving that newline out would break the signature.
  std::string_view text = note.substr(0, split + 1);
  std::string_view sigs = note.substr(split + 2);
  const std::string_view hint = log.KeyHint();
  static constexpr std::string_view kDash = "\xe2\x80\x94 ";  // U+2014 and a space start each signature line
  // Only a line whose key hint names the log's key counts; the others are
  // co-signatures of witnesses or lines of other logs, theirs to get right.
  bool verified = false;
  for (const std::string& line : gotext::Split(sigs, "\n")) {
    if (verified) break;
    if (!gotext::HasPrefix(line, kDash)) continue;
    std::string_view rest = std::string_view(line).substr(kDash.size());
    size_t space = rest.rfind(' ');
    if (space == std::string_view::npos) continue;
    auto raw = encoding::Base64Decode(rest.substr(space + 1));
    // The decoded value is the 4-byte key hint followed by the signature, so at least 5 bytes are
    // needed. Lines that fail here are passed over instead of failing the note.
    if (!raw.ok() || raw->size() < 5 || std::string_view(*raw).substr(0, 4) != hint) continue;
    verified = ossl::VerifyMessage(log.public_key.get(), text, std::string_view(*raw).substr(4), log.hash_algorithm).ok();
  }
  if (!verified) return NewError("checkpoint is not signed by the log");
  std::vector<std::string> lines = gotext::Split(text, "\n");
  // The text ends in a newline, so origin, size and root hash split into four pieces, the last one
  // empty. Further lines are permitted and ignored.
  if (lines.size() < 4) return NewError("checkpoint is missing lines");
  Checkpoint cp;
  cp.origin = lines[0];
  auto [p, ec] = std::from_chars(lines[1].data(), lines[1].data() + lines[1].size(), cp.size);
  // The whole line must be the number: "12x" stops before the end and is refused, as is a value
  // too large for int64_t. The sign test is needed because from_chars accepts a minus.
  if (ec != std::errc() || p != lines[1].data() + lines[1].size() || cp.size <= 0) {
    return NewError("checkpoint tree size is not a number");
  }
  ZOLVA_ASSIGN_OR_RETURN(cp.root_hash, encoding::Base64Decode(lines[2]));
  return cp;
}

bool IsNewerGenerationEntry(const TlogEntry& e) {
  return e.version == "0.0.2" && (e.kind == "hashedrekord" || e.kind == "dsse");
}

// An entry that carries both a signed timestamp and a proof must pass both checks; a good one does
// not make up for a bad one. promise_verified is set by the signed timestamp alone, so an entry
// with just a proof reports a time that the log has not signed here.
Result<TlogEntryCheck> VerifyTlogEntry(const TlogEntry& e, const TrustedRoot& root) {
  const TransparencyLog* log = root.FindTlog(e.log_id);
  if (!log) return WrapText(ErrTlog(), "transparency log entry: log " + encoding::HexEncode(e.log_id) + " is not trusted");
  if (!log->public_key) {
    return WrapText(ErrTlog(), fmt::format("transparency log entry: the key of log {} cannot be used: {}", log->base_url,
                                           log->key_error));
  }
  TlogEntryCheck check;
  check.log_validity = log->valid_for;
  // The newer log generation keeps no time of its own: its entries carry
  // none that may be trusted, and a signed timestamp supplies the time.
  const bool newer = IsNewerGenerationEntry(e);
  check.integrated_time = newer ? 0 : e.integrated_time;
  if (e.signed_entry_timestamp) {
    if (newer) return WrapText(ErrTlog(), "transparency log entry: entries of this kind carry no signed entry timestamp");
    ZOLVA_ASSIGN_OR_RETURN(std::string payload, SignedEntryTimestampPayload(e));
    if (!ossl::VerifyMessage(log->public_key.get(), payload, *e.signed_entry_timestamp, log->hash_algorithm).ok()) {
      return WrapText(ErrTlog(), "transparency log entry: invalid signed entry timestamp");
    }
    // The time is compared after the signature check because until then it is merely a claim.
    // Being inside the signed payload, it cannot be changed without breaking that signature.
    if (!log->valid_for.Contains(e.integrated_time)) {
      return WrapText(ErrTlog(), "transparency log entry: integrated time is outside the log's validity");
    }
    check.promise_verified = true;
  }
  if (e.inclusion_proof) {
    const InclusionProof& p = *e.inclusion_proof;
    auto cp = VerifyCheckpoint(p.checkpoint, *log);
    if (!cp.ok()) return WrapText(ErrTlog(), "transparency log entry: " + cp.error().Message());
    // The tree size and root come from the signed checkpoint; the proof's
    // own copies are compared where the older generation states them.
    if (!newer && (cp->size != p.tree_size || cp->root_hash != p.root_hash)) {
      return WrapText(ErrTlog(), "transparency log entry: checkpoint does not match the inclusion proof");
    }
    // The older generation takes the leaf's position from the proof, the newer from the entry
    // itself. The size is the checkpoint's in both cases, so the log's signature fixes the shape
    // of the tree.
    const int64_t index = newer ? e.log_index : p.log_index;
    auto computed = RootFromInclusionProof(index, cp->size, MerkleLeafHash(e.canonicalized_body), p.hashes);
    if (!computed.ok()) return WrapText(ErrTlog(), "transparency log entry: " + computed.error().Message());
    if (*computed != cp->root_hash) {
      return WrapText(ErrTlog(), "transparency log entry: inclusion proof does not lead to the checkpoint's root hash");
    }
  } else if (newer) {
    return WrapText(ErrTlog(), "transparency log entry: entries of this kind need an inclusion proof");
  }
  // Just older entries can get here with neither, since newer ones without a proof were refused
  // above.
  if (!e.signed_entry_timestamp && !e.inclusion_proof) {
    return WrapText(ErrTlog(), "transparency log entry has neither an inclusion promise nor an inclusion proof");
  }
  return check;
}

namespace {

// Follows object keys downwards and gives null as soon as a step is missing or is not an object;
// arrays are not entered. The result points into j and is valid only while that document lives
// unchanged.
const json* path(const json& j, std::initializer_list<const char*> keys) {
  const json* cur = &j;
  for (const char* k : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// A null pointer, a missing field and a value of another type all become empty text, so path's
// result can be passed in without a test.
std::string str(const json* j) { return j && j->is_string() ? j->get<std::string>() : std::string(); }

Error bodyMismatch(std::string_view what) {
  return WrapText(ErrTlogBodyMismatch(), fmt::format("{}: {}", ErrTlogBodyMismatch().Message(), what));
}

// The verifier in a log entry is a base64 PEM certificate (or public key).
bool verifierMatches(const std::string& b64, std::string_view certificate_der) {
  // Comparing the DER rather than the text makes differences in PEM line breaks irrelevant.
  // Anything that does not parse as a certificate, a bare public key included, gives no match.
  auto pem = encoding::Base64DecodeLenient(b64);
  if (!pem.ok()) return false;
  auto cert = ossl::ParseCertificatePEM(*pem);
  if (!cert.ok()) return false;
  return ossl::CertificateDER(cert->get()) == certificate_der;
}

// The logged digest is hex and the bundle's is raw bytes, so the bundle's is encoded for the
// comparison and the logged one is lowered first to accept capital digits. The algorithm name must
// match exactly.
Status checkHashedRekord(const json& body, const MessageSignature& ms, std::string_view cert_der) {
  std::string alg = str(path(body, {"spec", "data", "hash", "algorithm"}));
  std::string value = str(path(body, {"spec", "data", "hash", "value"}));
  if (alg != ms.digest_algorithm || gotext::ToLower(value) != encoding::HexEncode(ms.digest)) {
    return bodyMismatch("digest differs");
  }
  auto sig = encoding::Base64DecodeLenient(str(path(body, {"spec", "signature", "content"})));
  if (!sig.ok() || *sig != ms.signature) return bodyMismatch("signature differs");
  if (!verifierMatches(str(path(body, {"spec", "signature", "publicKey", "content"})), cert_der)) {
    return bodyMismatch("certificate differs");
  }
  return OkStatus();
}

// The hash is taken over the decoded payload alone, not over the pre-authentication encoding that
// the signatures cover.
Status checkDsse(const json& body, const DsseEnvelope& env, std::string_view cert_der) {
  std::string alg = str(path(body, {"spec", "payloadHash", "algorithm"}));
  std::string value = str(path(body, {"spec", "payloadHash", "value"}));
  if (alg != "sha256" || gotext::ToLower(value) != encoding::HexEncode(ossl::SHA256(env.payload))) {
    return bodyMismatch("payload hash differs");
  }
  const json* sigs = path(body, {"spec", "signatures"});
  // Equal counts come first: without them, an entry with three logged signatures would pass for an
  // envelope that holds just two of them.
  if (!sigs || !sigs->is_array() || sigs->size() != env.signatures.size()) return bodyMismatch("signatures differ");
  for (const DsseSignature& s : env.signatures) {
    bool found = false;
    for (const json& js : *sigs) {
      auto logged = encoding::Base64DecodeLenient(str(path(js, {"signature"})));
      // Signature and certificate must match within the same logged element; a match split over
      // two elements does not count.
      if (logged.ok() && *logged == s.sig && verifierMatches(str(path(js, {"verifier"})), cert_der)) found = true;
    }
    if (!found) return bodyMismatch("signatures differ");
  }
  return OkStatus();
}

// The log keeps the envelope's base64 signature text, itself in base64;
// a signature encoded once is read too.
bool loggedSignatureIs(const std::string& logged, std::string_view sig) {
  auto once = encoding::Base64DecodeLenient(logged);
  if (!once.ok()) return false;
  if (*once == sig) return true;
  auto twice = encoding::Base64DecodeLenient(*once);
  return twice.ok() && *twice == sig;
}

// Older in-toto entries log the envelope itself: its payload's hash and its
// signatures (base64 of the base64 signature text) with their certificates.
// Every signature of the bundle's envelope must be a logged one.
Status checkInToto(const json& body, const DsseEnvelope& env, std::string_view cert_der) {
  std::string alg = str(path(body, {"spec", "content", "payloadHash", "algorithm"}));
  std::string value = str(path(body, {"spec", "content", "payloadHash", "value"}));
  if (alg != "sha256" || gotext::ToLower(value) != encoding::HexEncode(ossl::SHA256(env.payload))) {
    return bodyMismatch("payload hash differs");
  }
  const json* sigs = path(body, {"spec", "content", "envelope", "signatures"});
  if (!sigs || !sigs->is_array() || sigs->size() != env.signatures.size()) return bodyMismatch("signatures differ");
  bool certificate_found = false;
  for (const DsseSignature& s : env.signatures) {
    bool found = false;
    // The loop goes on after a match, because the same signature may be logged again and the later
    // copy may be the one that carries the certificate.
    for (const json& js : *sigs) {
      if (!loggedSignatureIs(str(path(js, {"sig"})), s.sig)) continue;
      found = true;
      if (verifierMatches(str(path(js, {"publicKey"})), cert_der)) certificate_found = true;
    }
    if (!found) return bodyMismatch("signatures differ");
  }
  // One matching signature with this certificate is enough here, whereas checkDsse asks for the
  // certificate beside every signature.
  if (!certificate_found) return bodyMismatch("certificate differs");
  return OkStatus();
}

// The newer generation's bodies: protobuf JSON, either name spelling.
const json* v002Spec(const json& body, std::initializer_list<const char*> names) {
  // The names are tried in the caller's order, and one whose value is not an object is passed over
  // in favour of the next spelling.
  const json* spec = path(body, {"spec"});
  if (!spec || !spec->is_object()) return nullptr;
  for (const char* n : names) {
    if (auto it = spec->find(n); it != spec->end() && it->is_object()) return &*it;
  }
  return nullptr;
}

// Accepts a null j, so lookups can be chained and tested once at the end. The camel-case name wins
// when both are present, even if its value is JSON null.
const json* field(const json* j, const char* camel, const char* snake) {
  if (!j || !j->is_object()) return nullptr;
  if (auto it = j->find(camel); it != j->end()) return &*it;
  if (auto it = j->find(snake); it != j->end()) return &*it;
  return nullptr;
}

// Missing and undecodable values both come back empty. A caller whose expected value could be
// empty too must rule that out first, or absence would count as a match.
std::string bytesOf(const json* j) {
  auto b = encoding::Base64DecodeLenient(str(j));
  return b.ok() ? *b : std::string();
}

std::string hashName(const std::string& enum_name) { return HashAlgorithmName(enum_name).value_or(""); }

// A logged signature with its verifier, the signing certificate in DER.
bool v002SignatureMatches(const json& sig, std::string_view signature, std::string_view cert_der) {
  // The emptiness tests on signature and cert_der are what stop an absent field, read as empty
  // bytes, from equalling an empty expected value.
  if (bytesOf(field(&sig, "content", "content")) != signature || signature.empty()) return false;
  const json* verifier = field(&sig, "verifier", "verifier");
  const json* cert = field(verifier, "x509Certificate", "x509_certificate");
  return !cert_der.empty() && bytesOf(field(cert, "rawBytes", "raw_bytes")) == cert_der;
}

// A hashed record of the newer generation: the digest that was signed (of
// the artifact, or of a DSSE envelope's pre-authentication encoding), the
// signature and the certificate.
Status checkHashedRekordV002(const json& body, std::string_view digest_algorithm, std::string_view digest,
                             std::string_view signature, std::string_view cert_der) {
  const json* spec = v002Spec(body, {"hashedRekordV002", "hashed_rekord_v002", "hashedRekordV0_0_2",
                                     "hashed_rekord_v0_0_2"});
  if (!spec) return bodyMismatch("body has no hashed record");
  const json* data = field(spec, "data", "data");
  if (hashName(str(field(data, "algorithm", "algorithm"))) != digest_algorithm ||
      bytesOf(field(data, "digest", "digest")) != digest) {
    return bodyMismatch("digest differs");
  }
  const json* sig = field(spec, "signature", "signature");
  // The signature is compared here by itself so that the error can tell a wrong signature from a
  // wrong certificate; the call below compares it again together with the certificate.
  if (!sig || bytesOf(field(sig, "content", "content")) != signature) return bodyMismatch("signature differs");
  if (!v002SignatureMatches(*sig, signature, cert_der)) return bodyMismatch("certificate differs");
  return OkStatus();
}

// Unlike the older dsse check, this one hashes the payload with whatever algorithm the entry
// names, provided that hashName knows it.
Status checkDsseV002(const json& body, const DsseEnvelope& env, std::string_view cert_der) {
  const json* spec = v002Spec(body, {"dsseV002", "dsse_v002", "dsseV0_0_2", "dsse_v0_0_2"});
  if (!spec) return bodyMismatch("body has no DSSE record");
  const json* hash = field(spec, "payloadHash", "payload_hash");
  std::string alg = hashName(str(field(hash, "algorithm", "algorithm")));
  // An unknown algorithm becomes an error result and ends as a payload mismatch, without asking
  // Digest for a nameless hash.
  auto want = alg.empty() ? zolva::Result<std::string>(NewError("unknown")) : ossl::Digest(alg, env.payload);
  if (!want.ok() || bytesOf(field(hash, "digest", "digest")) != *want) return bodyMismatch("payload hash differs");
  const json* sigs = field(spec, "signatures", "signatures");
  if (!sigs || !sigs->is_array() || sigs->size() != env.signatures.size()) return bodyMismatch("signatures differ");
  for (const DsseSignature& s : env.signatures) {
    bool found = std::any_of(sigs->begin(), sigs->end(),
                             [&](const json& js) { return v002SignatureMatches(js, s.sig, cert_der); });
    if (!found) return bodyMismatch("signatures differ");
  }
  return OkStatus();
}

}  // namespace

// Picks the check from kind, version and the content at hand. A message takes precedence over an
// envelope for hashedrekord 0.0.2, so the order of those two branches matters.
Status VerifyTlogBody(const TlogEntry& e, const Bundle& bundle, std::string_view cert_der,
                      const MessageSignature* message) {
  if (!message && bundle.message_signature) message = &*bundle.message_signature;
  json body = boundedjson::ParseOrDiscarded(e.canonicalized_body);
  if (body.is_discarded() || !body.is_object()) return bodyMismatch("body is not JSON");
  // The entry's kind and version select the check below, but the body is what the log committed
  // to. Requiring them to agree keeps a body from being read under the rules of another type.
  if (str(path(body, {"kind"})) != e.kind || str(path(body, {"apiVersion"})) != e.version) {
    return bodyMismatch("kind or version differs");
  }
  if (e.kind == "hashedrekord" && e.version == "0.0.1" && message) {
    return checkHashedRekord(body, *message, cert_der);
  }
  if (e.kind == "dsse" && e.version == "0.0.1" && bundle.dsse_envelope) {
    return checkDsse(body, *bundle.dsse_envelope, cert_der);
  }
  if (e.kind == "intoto" && e.version == "0.0.2" && bundle.dsse_envelope) {
    return checkInToto(body, *bundle.dsse_envelope, cert_der);
  }
  if (e.kind == "hashedrekord" && e.version == "0.0.2" && message) {
    return checkHashedRekordV002(body, message->digest_algorithm, message->digest, message->signature, cert_der);
  }
  if (e.kind == "hashedrekord" && e.version == "0.0.2" && bundle.dsse_envelope) {
    // The newer log records an envelope as a hashed record of its
    // pre-authentication encoding, signed by its one signature.
    const DsseEnvelope& env = *bundle.dsse_envelope;
    // The hashed record has room for one signature, so an envelope with two could not be fully
    // covered and is refused.
    if (env.signatures.size() != 1) return bodyMismatch("signatures differ");
    return checkHashedRekordV002(body, "sha256", ossl::SHA256(PAE(env.payload_type, env.payload)),
                                 env.signatures[0].sig, cert_der);
  }
  if (e.kind == "dsse" && e.version == "0.0.2" && bundle.dsse_envelope) {
    return checkDsseV002(body, *bundle.dsse_envelope, cert_der);
  }
  // Known kinds arrive here too when the bundle lacks the matching content, such as a dsse entry
  // for a bundle with just a message signature.
  return bodyMismatch(fmt::format("unsupported entry kind {} {} for this content", gotext::Quote(e.kind),
                                  gotext::Quote(e.version)));
}

}  // namespace zolva::sigstore
