#include "sigstore/tlog.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/canonical_json.h"
#include "base/encoding.h"
#include "base/gotext.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore {

using nlohmann::json;

std::string MerkleLeafHash(std::string_view leaf) {
  std::string buf;
  buf.reserve(leaf.size() + 1);
  buf.push_back('\x00');
  buf.append(leaf);
  return ossl::SHA256(buf);
}

std::string MerkleNodeHash(std::string_view left, std::string_view right) {
  std::string buf;
  buf.reserve(left.size() + right.size() + 1);
  buf.push_back('\x01');
  buf.append(left);
  buf.append(right);
  return ossl::SHA256(buf);
}

Result<std::string> RootFromInclusionProof(int64_t index, int64_t tree_size, std::string_view leaf_hash,
                                           const std::vector<std::string>& proof) {
  if (index < 0 || tree_size <= 0 || index >= tree_size) {
    return Errorf("inclusion proof index {} is outside a tree of size {}", index, tree_size);
  }
  uint64_t fn = static_cast<uint64_t>(index), sn = static_cast<uint64_t>(tree_size - 1);
  std::string r(leaf_hash);
  for (const std::string& p : proof) {
    if (p.size() != 32) return NewError("inclusion proof hash has the wrong length");
    if (sn == 0) return NewError("inclusion proof is too long");
    if ((fn & 1) || fn == sn) {
      r = MerkleNodeHash(p, r);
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
  if (sn != 0) return NewError("inclusion proof is too short");
  return r;
}

Result<std::string> SignedEntryTimestampPayload(const TlogEntry& e) {
  json payload = {{"body", encoding::Base64Encode(e.canonicalized_body)},
                  {"integratedTime", e.integrated_time},
                  {"logID", encoding::HexEncode(e.log_id)},
                  {"logIndex", e.log_index}};
  return canonicaljson::Encode(payload);
}

std::string CheckpointKeyHint(std::string_view public_key_der) {
  return ossl::SHA256(public_key_der).substr(0, 4);
}

Result<Checkpoint> VerifyCheckpoint(std::string_view note, const TransparencyLog& log) {
  size_t split = note.find("\n\n");
  if (split == std::string_view::npos) return NewError("checkpoint is not a signed note");
  std::string_view text = note.substr(0, split + 1);
  std::string_view sigs = note.substr(split + 2);
  const std::string hint = CheckpointKeyHint(log.public_key_der);
  static constexpr std::string_view kDash = "\xe2\x80\x94 ";  // U+2014 and a space start each signature line
  // Lines whose key hint names the log's key are tried first; the hint only
  // selects, the signature decides, so the others are tried after.
  std::vector<std::string> preferred, others;
  for (const std::string& line : gotext::Split(sigs, "\n")) {
    // Lines of other signers that cannot be read are theirs to get right.
    if (!gotext::HasPrefix(line, kDash)) continue;
    std::string_view rest = std::string_view(line).substr(kDash.size());
    size_t space = rest.rfind(' ');
    if (space == std::string_view::npos) continue;
    auto raw = encoding::Base64Decode(rest.substr(space + 1));
    if (!raw.ok() || raw->size() < 5) continue;
    (raw->substr(0, 4) == hint ? preferred : others).push_back(raw->substr(4));
  }
  bool verified = false;
  for (const auto* list : {&preferred, &others}) {
    for (const std::string& sig : *list) {
      if (!verified && ossl::VerifyMessage(log.public_key.get(), text, sig).ok()) verified = true;
    }
  }
  if (!verified) return NewError("checkpoint is not signed by the log");
  std::vector<std::string> lines = gotext::Split(text, "\n");
  if (lines.size() < 4) return NewError("checkpoint is missing lines");
  Checkpoint cp;
  cp.origin = lines[0];
  auto [p, ec] = std::from_chars(lines[1].data(), lines[1].data() + lines[1].size(), cp.size);
  if (ec != std::errc() || p != lines[1].data() + lines[1].size()) return NewError("checkpoint tree size is not a number");
  ZOLVA_ASSIGN_OR_RETURN(cp.root_hash, encoding::Base64Decode(lines[2]));
  return cp;
}

Result<TlogEntryCheck> VerifyTlogEntry(const TlogEntry& e, const TrustedRoot& root) {
  const TransparencyLog* log = root.FindTlog(e.log_id);
  if (!log) return WrapText(ErrTlog(), "transparency log entry: log " + encoding::HexEncode(e.log_id) + " is not trusted");
  TlogEntryCheck check;
  check.integrated_time = e.integrated_time;
  if (e.signed_entry_timestamp) {
    ZOLVA_ASSIGN_OR_RETURN(std::string payload, SignedEntryTimestampPayload(e));
    if (!ossl::VerifyMessage(log->public_key.get(), payload, *e.signed_entry_timestamp).ok()) {
      return WrapText(ErrTlog(), "transparency log entry: invalid signed entry timestamp");
    }
    if (!log->valid_for.Contains(e.integrated_time)) {
      return WrapText(ErrTlog(), "transparency log entry: integrated time is outside the log's validity");
    }
    check.promise_verified = true;
  }
  if (e.inclusion_proof) {
    const InclusionProof& p = *e.inclusion_proof;
    auto computed = RootFromInclusionProof(p.log_index, p.tree_size, MerkleLeafHash(e.canonicalized_body), p.hashes);
    if (!computed.ok()) return WrapText(ErrTlog(), "transparency log entry: " + computed.error().Message());
    if (*computed != p.root_hash) return WrapText(ErrTlog(), "transparency log entry: inclusion proof does not lead to the root hash");
    auto cp = VerifyCheckpoint(p.checkpoint, *log);
    if (!cp.ok()) return WrapText(ErrTlog(), "transparency log entry: " + cp.error().Message());
    if (cp->size != p.tree_size || cp->root_hash != p.root_hash) {
      return WrapText(ErrTlog(), "transparency log entry: checkpoint does not match the inclusion proof");
    }
  }
  if (!e.signed_entry_timestamp && !e.inclusion_proof) {
    return WrapText(ErrTlog(), "transparency log entry has neither an inclusion promise nor an inclusion proof");
  }
  return check;
}

namespace {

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

std::string str(const json* j) { return j && j->is_string() ? j->get<std::string>() : std::string(); }

Error bodyMismatch(std::string_view what) {
  return WrapText(ErrTlogBodyMismatch(), fmt::format("{}: {}", ErrTlogBodyMismatch().Message(), what));
}

// The verifier in a log entry is a base64 PEM certificate (or public key).
bool verifierMatches(const std::string& b64, std::string_view certificate_der) {
  auto pem = encoding::Base64DecodeLenient(b64);
  if (!pem.ok()) return false;
  auto cert = ossl::ParseCertificatePEM(*pem);
  if (!cert.ok()) return false;
  return ossl::CertificateDER(cert->get()) == certificate_der;
}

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

Status checkDsse(const json& body, const DsseEnvelope& env, std::string_view cert_der) {
  std::string alg = str(path(body, {"spec", "payloadHash", "algorithm"}));
  std::string value = str(path(body, {"spec", "payloadHash", "value"}));
  if (alg != "sha256" || gotext::ToLower(value) != encoding::HexEncode(ossl::SHA256(env.payload))) {
    return bodyMismatch("payload hash differs");
  }
  const json* sigs = path(body, {"spec", "signatures"});
  if (!sigs || !sigs->is_array() || sigs->size() != env.signatures.size()) return bodyMismatch("signatures differ");
  for (const DsseSignature& s : env.signatures) {
    bool found = false;
    for (const json& js : *sigs) {
      auto logged = encoding::Base64DecodeLenient(str(path(js, {"signature"})));
      if (logged.ok() && *logged == s.sig && verifierMatches(str(path(js, {"verifier"})), cert_der)) found = true;
    }
    if (!found) return bodyMismatch("signatures differ");
  }
  return OkStatus();
}

// Older in-toto entries name the payload's hash and the signers' certificates.
Status checkInToto(const json& body, const DsseEnvelope& env, std::string_view cert_der) {
  std::string alg = str(path(body, {"spec", "content", "payloadHash", "algorithm"}));
  std::string value = str(path(body, {"spec", "content", "payloadHash", "value"}));
  if (alg != "sha256" || gotext::ToLower(value) != encoding::HexEncode(ossl::SHA256(env.payload))) {
    return bodyMismatch("payload hash differs");
  }
  const json* sigs = path(body, {"spec", "content", "envelope", "signatures"});
  if (!sigs || !sigs->is_array()) return bodyMismatch("signatures differ");
  for (const json& js : *sigs) {
    if (verifierMatches(str(path(js, {"publicKey"})), cert_der)) return OkStatus();
  }
  return bodyMismatch("certificate differs");
}

}  // namespace

Status VerifyTlogBody(const TlogEntry& e, const Bundle& bundle, std::string_view cert_der,
                      const MessageSignature* message) {
  if (!message && bundle.message_signature) message = &*bundle.message_signature;
  json body = json::parse(e.canonicalized_body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return bodyMismatch("body is not JSON");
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
  return bodyMismatch(fmt::format("unsupported entry kind {} {} for this content", gotext::Quote(e.kind),
                                  gotext::Quote(e.version)));
}

}  // namespace zolva::sigstore
