/*
 * Turns the JSON of the four TUF roles into structs and checks signatures, lengths and hashes. The
 * Parse functions share parseDocument, which checks the common envelope and keeps the canonical
 * form of the signed part, then read their own members. Parsing proves nothing about origin: a
 * caller has to pass the result to VerifyRole with a root before relying on it. CheckHashes ties
 * raw bytes to the description held in another, already verified document.
 */
#include "sigstore/tuf_metadata.h"

#include <set>

#include "base/canonical_json.h"
#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/rfc3339.h"
#include "base/json_bounded.h"
#include "sigstore/openssl_util.h"

namespace zolva::sigstore::tuf {

namespace {

using nlohmann::json;

// Absent and wrongly typed members both give an empty string; for keytype, parseKey then reports
// an unsupported type.
std::string stringMember(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fills out as it goes, so after an error out may be half set and must not be used.
Result<json> parseDocument(std::string_view bytes, std::string_view want_type, Signed& out) {
  json doc = boundedjson::ParseOrDiscarded(bytes);
  if (doc.is_discarded() || !doc.is_object()) return Errorf("{} metadata is not a JSON object", want_type);
  auto sig_it = doc.find("signatures");
  auto signed_it = doc.find("signed");
  if (signed_it == doc.end() || !signed_it->is_object() || sig_it == doc.end() || !sig_it->is_array()) {
    return Errorf("{} metadata lacks \"signed\" or \"signatures\"", want_type);
  }
  const json& s = *signed_it;
  auto type = s.find("_type");
  // Roles may share keys, so a valid signature alone would let a snapshot pass as a timestamp; the
  // type inside the signed part prevents that.
  if (type == s.end() || !type->is_string() || type->get<std::string>() != want_type) {
    return Errorf("metadata is not of type {}", gotext::Quote(want_type));
  }
  out.type = std::string(want_type);
  auto spec = s.find("spec_version");
  // "1.0.31" passes, while "2.0" and a bare "1" do not.
  if (spec == s.end() || !spec->is_string() || !gotext::HasPrefix(spec->get<std::string>(), "1.")) {
    return Errorf("{} metadata has an unsupported spec_version", want_type);
  }
  auto version = s.find("version");
  if (version == s.end() || !version->is_number_integer() || version->get<int64_t>() < 1) {
    return Errorf("{} metadata has no valid version", want_type);
  }
  out.version = version->get<int64_t>();
  auto expires = s.find("expires");
  if (expires == s.end() || !expires->is_string()) return Errorf("{} metadata has no expiry", want_type);
  ZOLVA_ASSIGN_OR_RETURN(out.expires, rfc3339::Parse(expires->get<std::string>()));
  // Signatures cover this canonical encoding, not the file's bytes, so whitespace and member order
  // in the file do not affect them.
  auto canonical = canonicaljson::Encode(s);
  if (!canonical.ok()) return Wrapf(canonical.error(), "{} metadata", want_type);
  out.canonical = std::move(*canonical);
  for (const json& sig : *sig_it) {
    // A malformed entry is skipped, not fatal: the other signatures may still reach the threshold
    // in VerifyRole.
    if (!sig.is_object()) continue;
    auto keyid = sig.find("keyid");
    auto value = sig.find("sig");
    if (keyid == sig.end() || value == sig.end() || !keyid->is_string() || !value->is_string()) continue;
    auto raw = encoding::HexDecode(value->get<std::string>());
    if (!raw.ok()) continue;  // an unreadable signature counts for nothing
    out.signatures.emplace_back(keyid->get<std::string>(), std::move(*raw));
  }
  // Returns a copy, as s refers into doc, which ends with this function.
  return s;
}

Result<std::map<std::string, std::string>> parseHashes(const json& obj) {
  std::map<std::string, std::string> out;
  auto it = obj.find("hashes");
  // No hashes member is valid and gives an empty map; whether that is enough is decided by the
  // require_hash argument of CheckHashes.
  if (it == obj.end()) return out;
  if (!it->is_object()) return NewError("hashes: want an object");
  for (auto h = it->begin(); h != it->end(); ++h) {
    if (!h->is_string()) return NewError("hashes: want hexadecimal strings");
    ZOLVA_ASSIGN_OR_RETURN(std::string raw, encoding::HexDecode(h->get<std::string>()));
    // Kept as raw bytes, so "ab01" becomes two bytes that can be compared directly with a computed
    // digest.
    out[h.key()] = std::move(raw);
  }
  return out;
}

Result<MetaFile> parseMetaFile(const json& j) {
  if (!j.is_object()) return NewError("meta entry: want an object");
  MetaFile m;
  auto v = j.find("version");
  if (v == j.end() || !v->is_number_integer()) return NewError("meta entry has no version");
  m.version = v->get<int64_t>();
  // An absent length leaves the optional empty, and the client then falls back to its own limit; a
  // negative or non-integer one is an error.
  if (auto l = j.find("length"); l != j.end()) {
    if (!l->is_number_integer() || l->get<int64_t>() < 0) return NewError("meta entry has a bad length");
    m.length = l->get<int64_t>();
  }
  ZOLVA_ASSIGN_OR_RETURN(m.hashes, parseHashes(j));
  return m;
}

Result<Key> parseKey(const json& j) {
  Key k;
  if (!j.is_object()) return NewError("key: want an object");
  k.keytype = stringMember(j, "keytype");
  // Recorded only; the way the key is read below depends on keytype alone.
  k.scheme = stringMember(j, "scheme");
  auto val = j.find("keyval");
  if (val == j.end() || !val->is_object() || !val->contains("public") || !(*val)["public"].is_string()) {
    return NewError("key has no public value");
  }
  const std::string pub = (*val)["public"].get<std::string>();
  // Ed25519 keys come as hexadecimal raw bytes, the other types as PEM. OpenSSL returns null
  // unless there are exactly 32 bytes, that is 64 hexadecimal digits.
  if (k.keytype == "ed25519") {
    ZOLVA_ASSIGN_OR_RETURN(std::string raw, encoding::HexDecode(pub));
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    if (!key) return NewError("bad ed25519 key");
    k.public_key.reset(key, EVP_PKEY_free);
  } else if (k.keytype == "ecdsa" || k.keytype == "ecdsa-sha2-nistp256" || k.keytype == "rsa") {
    ZOLVA_ASSIGN_OR_RETURN(auto key, ossl::ParsePublicKeyPEM(pub));
    k.public_key = ossl::Share(std::move(key));
  } else {
    // ParseRoot treats this as a reason to leave the key out, not to refuse the root.
    return Errorf("unsupported key type {}", gotext::Quote(k.keytype));
  }
  return k;
}

}  // namespace

Result<RootMetadata> ParseRoot(std::string_view bytes) {
  RootMetadata r;
  ZOLVA_ASSIGN_OR_RETURN(json s, parseDocument(bytes, "root", r.signed_part));
  auto consistent = s.find("consistent_snapshot");
  // Absent or not a boolean means false, and the client then asks for names without version or
  // hash prefixes.
  r.consistent_snapshot = consistent != s.end() && consistent->is_boolean() && consistent->get<bool>();
  auto keys = s.find("keys");
  auto roles = s.find("roles");
  if (keys == s.end() || !keys->is_object() || roles == s.end() || !roles->is_object()) {
    return NewError("root metadata lacks keys or roles");
  }
  for (auto it = keys->begin(); it != keys->end(); ++it) {
    // Keys of unknown types are kept out; they cannot count towards a threshold.
    auto key = parseKey(*it);
    if (key.ok()) r.keys[it.key()] = std::move(*key);
  }
  // All four roles are required, since the client looks each of them up; other roles in the file
  // are not read.
  for (const char* name : {"root", "timestamp", "snapshot", "targets"}) {
    auto it = roles->find(name);
    if (it == roles->end() || !it->is_object()) return Errorf("root metadata lacks the {} role", name);
    Role role;
    auto th = it->find("threshold");
    // A threshold of 0 would let a document without signatures pass VerifyRole.
    if (th == it->end() || !th->is_number_integer() || th->get<int64_t>() < 1) {
      return Errorf("role {} has no valid threshold", name);
    }
    role.threshold = th->get<int>();
    auto ids = it->find("keyids");
    if (ids == it->end() || !ids->is_array()) return Errorf("role {} has no keyids", name);
    for (const json& id : *ids) {
      // An id may name a key that was left out above; VerifyRole skips such ids.
      if (id.is_string()) role.keyids.push_back(id.get<std::string>());
    }
    r.roles[name] = std::move(role);
  }
  return r;
}

Result<TimestampMetadata> ParseTimestamp(std::string_view bytes) {
  TimestampMetadata t;
  ZOLVA_ASSIGN_OR_RETURN(json s, parseDocument(bytes, "timestamp", t.signed_part));
  auto meta = s.find("meta");
  if (meta == s.end() || !meta->is_object() || !meta->contains("snapshot.json")) {
    return NewError("timestamp metadata does not name snapshot.json");
  }
  ZOLVA_ASSIGN_OR_RETURN(t.snapshot, parseMetaFile((*meta)["snapshot.json"]));
  return t;
}

Result<SnapshotMetadata> ParseSnapshot(std::string_view bytes) {
  SnapshotMetadata sn;
  ZOLVA_ASSIGN_OR_RETURN(json s, parseDocument(bytes, "snapshot", sn.signed_part));
  auto meta = s.find("meta");
  if (meta == s.end() || !meta->is_object()) return NewError("snapshot metadata has no meta");
  // Every entry is read, not just targets.json, because the rollback check compares them all; one
  // bad entry fails the whole snapshot.
  for (auto it = meta->begin(); it != meta->end(); ++it) {
    ZOLVA_ASSIGN_OR_RETURN(MetaFile m, parseMetaFile(*it));
    sn.meta[it.key()] = std::move(m);
  }
  // The client reads this entry with at(), which would throw if it were missing.
  if (!sn.meta.count("targets.json")) return NewError("snapshot metadata does not name targets.json");
  return sn;
}

Result<TargetsMetadata> ParseTargets(std::string_view bytes) {
  TargetsMetadata t;
  ZOLVA_ASSIGN_OR_RETURN(json s, parseDocument(bytes, "targets", t.signed_part));
  auto targets = s.find("targets");
  if (targets == s.end() || !targets->is_object()) return NewError("targets metadata has no targets");
  for (auto it = targets->begin(); it != targets->end(); ++it) {
    if (!it->is_object()) return Errorf("target {}: want an object", gotext::Quote(it.key()));
    TargetFile f;
    auto l = it->find("length");
    // Mandatory here, unlike in snapshot entries, because the client uses it as the download limit
    // for the target.
    if (l == it->end() || !l->is_number_integer() || l->get<int64_t>() < 0) {
      return Errorf("target {} has no valid length", gotext::Quote(it.key()));
    }
    f.length = l->get<int64_t>();
    auto hashes = parseHashes(*it);
    if (!hashes.ok()) return Wrapf(hashes.error(), "target {}", gotext::Quote(it.key()));
    // May be empty at this point; such a target fails later, when the client demands a checked
    // hash.
    f.hashes = std::move(*hashes);
    t.targets[it.key()] = std::move(f);
  }
  return t;
}

// The keys and threshold come from the root passed in, not from doc. For a new root the client
// calls this twice, once with the old root and once with the new one itself.
Status VerifyRole(const Signed& doc, const RootMetadata& root, const std::string& role_name) {
  auto role_it = root.roles.find(role_name);
  if (role_it == root.roles.end()) return Errorf("root metadata has no {} role", role_name);
  const Role& role = role_it->second;
  std::set<std::string> allowed(role.keyids.begin(), role.keyids.end());
  std::set<std::string> counted;
  for (const auto& [keyid, sig] : doc.signatures) {
    // An id counts once. With threshold 2, valid signatures by A, A and B count as 2 and pass,
    // while A and A count as 1 and fail. Only a valid signature marks the id as counted, so a bad
    // one by A does not block a good one after it.
    if (!allowed.count(keyid) || counted.count(keyid)) continue;
    auto key = root.keys.find(keyid);
    if (key == root.keys.end()) continue;
    if (ossl::VerifyMessage(key->second.public_key.get(), doc.canonical, sig).ok()) counted.insert(keyid);
  }
  if (static_cast<int>(counted.size()) < role.threshold) {
    return Errorf("{} metadata: {} valid signatures of the {} role, threshold {}", doc.type, counted.size(),
                  role_name, role.threshold);
  }
  return OkStatus();
}

// The length is compared first, before any digest is computed; an empty optional skips that
// comparison.
Status CheckHashes(std::string_view data, std::optional<int64_t> length,
                   const std::map<std::string, std::string>& hashes, bool require_hash) {
  if (length && static_cast<int64_t>(data.size()) != *length) {
    return Errorf("length {} differs from the expected {}", data.size(), *length);
  }
  bool checked = false;
  for (const auto& [alg, want] : hashes) {
    auto got = ossl::Digest(alg, data);
    if (!got.ok()) continue;  // algorithms we do not know are passed over
    // Every algorithm that can be computed must match; one good hash does not excuse a wrong one.
    if (*got != want) return Errorf("{} hash differs from the expected one", alg);
    checked = true;
  }
  // If the map is empty or lists only unknown algorithms, nothing was compared: that fails for
  // targets, where require_hash is true, and passes for metadata, which carries signatures of its
  // own.
  if (require_hash && !checked) return NewError("no hash of a supported algorithm to check");
  return OkStatus();
}

}  // namespace zolva::sigstore::tuf
