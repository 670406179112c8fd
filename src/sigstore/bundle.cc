/*
 * Translates Sigstore bundles between protobuf JSON and the Bundle struct. ParseBundle works from
 * the top down: the media type gives the version, small field readers fill in the material and the
 * signed content, and ValidateBundle then applies the rules that depend on the version.
 * BundleToJSON goes the other way and writes only the lowerCamel names. Base64 is decoded and
 * encoded at this boundary, so the byte fields of the structs hold raw bytes. The field readers
 * treat absent values as empty or zero, which leaves it to later checks to say which ones are
 * required.
 */
#include "sigstore/bundle.h"

#include <charconv>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::sigstore {

namespace {

using nlohmann::json;

// Protobuf JSON accepts the lowerCamel name and the original field name.
const json* member(const json& obj, std::string_view camel, std::string_view snake = {}) {
  // Null counts as absent, as protobuf JSON has it, so {"logIndex": null, "log_index": "5"} yields
  // "5". A value that is not an object has no members either, which lets callers look into nested
  // values without testing their type first.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(camel);
  if (it != obj.end() && !it->is_null()) return &*it;
  if (!snake.empty()) {
    it = obj.find(snake);
    if (it != obj.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// An absent field is an empty string, the protobuf default, but a field of the wrong type is an
// error. The message uses the lowerCamel name even when the other spelling was read.
Result<std::string> stringField(const json& obj, std::string_view camel, std::string_view snake = {}) {
  const json* v = member(obj, camel, snake);
  if (!v) return std::string();
  if (!v->is_string()) return Errorf("{}: want a string", camel);
  return v->get<std::string>();
}

Result<std::string> bytesField(const json& obj, std::string_view camel, std::string_view snake = {}) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, stringField(obj, camel, snake));
  auto bytes = encoding::Base64DecodeLenient(text);
  if (!bytes.ok()) return Wrapf(bytes.error(), "{}", camel);
  return bytes;
}

// int64 travels as a decimal string in protobuf JSON; numbers are accepted too.
Result<int64_t> int64Field(const json& obj, std::string_view camel, std::string_view snake = {}) {
  const json* v = member(obj, camel, snake);
  if (!v) return int64_t{0};
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    int64_t out = 0;
    // The whole string must be consumed: "42" gives 42, while "42x", "" and "+42" fail, as does a
    // number outside the int64 range. JSON numbers with a fraction or exponent end in the same
    // error.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && p == s.data() + s.size()) return out;
  }
  return Errorf("{}: want an integer", camel);
}

Result<InclusionProof> parseInclusionProof(const json& p) {
  InclusionProof proof;
  ZOLVA_ASSIGN_OR_RETURN(proof.log_index, int64Field(p, "logIndex", "log_index"));
  ZOLVA_ASSIGN_OR_RETURN(proof.root_hash, bytesField(p, "rootHash", "root_hash"));
  ZOLVA_ASSIGN_OR_RETURN(proof.tree_size, int64Field(p, "treeSize", "tree_size"));
  // An absent list is left empty, but one element that is not a string fails the proof; skipping
  // it would shift the remaining hashes, whose order the inclusion check relies on.
  if (const json* hs = member(p, "hashes")) {
    if (!hs->is_array()) return NewError("hashes: want a list");
    for (const json& h : *hs) {
      if (!h.is_string()) return NewError("hashes: want strings");
      ZOLVA_ASSIGN_OR_RETURN(std::string bytes, encoding::Base64DecodeLenient(h.get<std::string>()));
      proof.hashes.push_back(std::move(bytes));
    }
  }
  if (const json* cp = member(p, "checkpoint")) {
    ZOLVA_ASSIGN_OR_RETURN(proof.checkpoint, stringField(*cp, "envelope"));
  }
  return proof;
}

// Reads the entry without judging it: missing numbers become 0 and missing text stays empty.
// ValidateBundle refuses entries that lack a log id, kind, version or body.
Result<TlogEntry> parseTlogEntry(const json& e) {
  if (!e.is_object()) return NewError("transparency log entry: want an object");
  TlogEntry entry;
  ZOLVA_ASSIGN_OR_RETURN(entry.log_index, int64Field(e, "logIndex", "log_index"));
  if (const json* id = member(e, "logId", "log_id")) {
    ZOLVA_ASSIGN_OR_RETURN(entry.log_id, bytesField(*id, "keyId", "key_id"));
  }
  if (const json* kv = member(e, "kindVersion", "kind_version")) {
    ZOLVA_ASSIGN_OR_RETURN(entry.kind, stringField(*kv, "kind"));
    ZOLVA_ASSIGN_OR_RETURN(entry.version, stringField(*kv, "version"));
  }
  ZOLVA_ASSIGN_OR_RETURN(entry.integrated_time, int64Field(e, "integratedTime", "integrated_time"));
  // The optional timestamp stays unset when there is no promise, which is what ValidateBundle
  // tests for version 0.1 bundles.
  if (const json* promise = member(e, "inclusionPromise", "inclusion_promise")) {
    ZOLVA_ASSIGN_OR_RETURN(std::string set, bytesField(*promise, "signedEntryTimestamp", "signed_entry_timestamp"));
    entry.signed_entry_timestamp = std::move(set);
  }
  if (const json* proof = member(e, "inclusionProof", "inclusion_proof")) {
    auto parsed = parseInclusionProof(*proof);
    if (!parsed.ok()) return Wrap(parsed.error(), "inclusion proof");
    entry.inclusion_proof = std::move(*parsed);
  }
  ZOLVA_ASSIGN_OR_RETURN(entry.canonicalized_body, bytesField(e, "canonicalizedBody", "canonicalized_body"));
  return entry;
}

// Takes the first kind of material it finds: chain, single certificate, then public key; later
// kinds are not looked at once one matches. Certificates are kept in the order given. Log entries
// and timestamps are optional and are read for every kind.
Status parseMaterial(const json& m, VerificationMaterial& out) {
  if (const json* chain = member(m, "x509CertificateChain", "x509_certificate_chain")) {
    const json* certs = member(*chain, "certificates");
    if (!certs || !certs->is_array()) return NewError("x509CertificateChain: want certificates");
    for (const json& c : *certs) {
      ZOLVA_ASSIGN_OR_RETURN(std::string der, bytesField(c, "rawBytes", "raw_bytes"));
      out.certificates.push_back(std::move(der));
    }
    // An empty list has to be caught here, because finding the chain member already ruled out the
    // other two kinds.
    if (out.certificates.empty()) return NewError("x509CertificateChain: no certificates");
  } else if (const json* cert = member(m, "certificate")) {
    ZOLVA_ASSIGN_OR_RETURN(std::string der, bytesField(*cert, "rawBytes", "raw_bytes"));
    if (der.empty()) return NewError("certificate: empty");
    out.certificates.push_back(std::move(der));
  } else if (const json* key = member(m, "publicKey", "public_key")) {
    // The bundle carries only a hint naming the key, not the key itself. The flag records that a
    // key was meant, even if the hint is empty, so ValidateBundle can accept material without
    // certificates.
    out.is_public_key = true;
    ZOLVA_ASSIGN_OR_RETURN(out.public_key_hint, stringField(*key, "hint"));
  } else {
    return NewError("verification material has no certificate or public key");
  }
  if (const json* entries = member(m, "tlogEntries", "tlog_entries")) {
    if (!entries->is_array()) return NewError("tlogEntries: want a list");
    for (const json& e : *entries) {
      ZOLVA_ASSIGN_OR_RETURN(TlogEntry entry, parseTlogEntry(e));
      out.tlog_entries.push_back(std::move(entry));
    }
  }
  if (const json* tvd = member(m, "timestampVerificationData", "timestamp_verification_data")) {
    if (const json* ts = member(*tvd, "rfc3161Timestamps", "rfc3161_timestamps")) {
      if (!ts->is_array()) return NewError("rfc3161Timestamps: want a list");
      for (const json& t : *ts) {
        ZOLVA_ASSIGN_OR_RETURN(std::string der, bytesField(t, "signedTimestamp", "signed_timestamp"));
        out.rfc3161_timestamps.push_back(std::move(der));
      }
    }
  }
  return OkStatus();
}

// The digest is optional, but once messageDigest is present its algorithm must be one
// HashAlgorithmName knows; a missing algorithm reads as empty text and is refused.
Result<MessageSignature> parseMessageSignature(const json& m) {
  MessageSignature ms;
  if (const json* md = member(m, "messageDigest", "message_digest")) {
    ZOLVA_ASSIGN_OR_RETURN(std::string alg, stringField(*md, "algorithm"));
    ZOLVA_ASSIGN_OR_RETURN(ms.digest_algorithm, HashAlgorithmName(alg));
    ZOLVA_ASSIGN_OR_RETURN(ms.digest, bytesField(*md, "digest"));
  }
  ZOLVA_ASSIGN_OR_RETURN(ms.signature, bytesField(m, "signature"));
  return ms;
}

// The payload is decoded here, so users such as PAE get the signed bytes and not their base64
// form. Missing signatures leave the list empty, and ValidateBundle reports that.
Result<DsseEnvelope> parseEnvelope(const json& d) {
  DsseEnvelope env;
  ZOLVA_ASSIGN_OR_RETURN(env.payload_type, stringField(d, "payloadType", "payload_type"));
  ZOLVA_ASSIGN_OR_RETURN(env.payload, bytesField(d, "payload"));
  if (const json* sigs = member(d, "signatures")) {
    if (!sigs->is_array()) return NewError("signatures: want a list");
    for (const json& s : *sigs) {
      DsseSignature sig;
      ZOLVA_ASSIGN_OR_RETURN(sig.sig, bytesField(s, "sig"));
      ZOLVA_ASSIGN_OR_RETURN(sig.keyid, stringField(s, "keyid"));
      env.signatures.push_back(std::move(sig));
    }
  }
  return env;
}

}  // namespace

Result<std::string> HashAlgorithmName(std::string_view enum_name) {
  if (enum_name == "SHA2_256") return std::string("sha256");
  if (enum_name == "SHA2_384") return std::string("sha384");
  if (enum_name == "SHA2_512") return std::string("sha512");
  return Errorf("unsupported hash algorithm {}", gotext::Quote(enum_name));
}

// The reverse of HashAlgorithmName for the three names it yields. Every other name falls to
// SHA2_256, so the caller has to deal with an empty name beforehand, as BundleToJSON does.
std::string HashAlgorithmEnum(std::string_view name) {
  if (name == "sha384") return "SHA2_384";
  if (name == "sha512") return "SHA2_512";
  return "SHA2_256";
}

// Accepts two spellings. The older ends in ";version=0.2", leaving "0.2" once the prefix is cut;
// the newer is "bundle.v0.3+json", which leaves "0.3+json" and then "0.3".
Result<BundleVersion> ParseBundleMediaType(std::string_view mt) {
  std::string_view rest;
  if (gotext::HasPrefix(mt, "application/vnd.dev.sigstore.bundle+json;version=")) {
    rest = mt.substr(std::string_view("application/vnd.dev.sigstore.bundle+json;version=").size());
  } else if (gotext::HasPrefix(mt, "application/vnd.dev.sigstore.bundle.v") && gotext::HasSuffix(mt, "+json")) {
    rest = mt.substr(std::string_view("application/vnd.dev.sigstore.bundle.v").size());
    // Drops the five characters of "+json". The prefix ends in "v" and the suffix begins with "+",
    // so they cannot overlap and rest always has those five characters.
    rest.remove_suffix(5);
  } else {
    return Errorf("unsupported bundle media type {}", gotext::Quote(mt));
  }
  BundleVersion v;
  auto dot = rest.find('.');
  if (dot == std::string_view::npos) return Errorf("unsupported bundle media type {}", gotext::Quote(mt));
  // Requires the whole text to be a number. For "0.3.1" the split at the first dot leaves "3.1" as
  // the minor part; reading stops at its dot and the media type is refused.
  auto parse = [](std::string_view s, int& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
  };
  if (!parse(rest.substr(0, dot), v.major) || !parse(rest.substr(dot + 1), v.minor)) {
    return Errorf("unsupported bundle media type {}", gotext::Quote(mt));
  }
  // Admits 0.1, 0.2 and 0.3 only. A newer version is refused outright, since the checks in
  // ValidateBundle know nothing of its rules.
  if (v.major != 0 || v.minor < 1 || v.minor > 3) {
    return Errorf("unsupported bundle version {}.{}", v.major, v.minor);
  }
  return v;
}

// Works out the version from the media type and does not rely on b.version, so a bundle put
// together in code is judged by the type it declares.
Status ValidateBundle(const Bundle& b) {
  ZOLVA_ASSIGN_OR_RETURN(BundleVersion v, ParseBundleMediaType(b.media_type));
  // The two flags are equal when both contents are present or both are missing, so one comparison
  // covers both errors.
  if (b.message_signature.has_value() == b.dsse_envelope.has_value()) {
    return NewError("bundle must hold exactly one of a message signature and a DSSE envelope");
  }
  const VerificationMaterial& m = b.material;
  if (m.certificates.empty() && !m.is_public_key) return NewError("bundle has no verification material");
  // Counts certificates and not the JSON form, so a 0.3 bundle written as a chain with one
  // certificate still passes.
  if (v.AtLeast(0, 3) && m.certificates.size() > 1) {
    return NewError("bundles of version 0.3 carry a single certificate, not a chain");
  }
  for (const TlogEntry& e : m.tlog_entries) {
    if (e.log_id.empty()) return NewError("transparency log entry has no log id");
    if (e.kind.empty() || e.version.empty()) return NewError("transparency log entry has no kind and version");
    if (e.canonicalized_body.empty()) return NewError("transparency log entry has no body");
    // What each log entry must carry changes with the version: 0.1 needs the log's signed promise,
    // while 0.2 and 0.3 need an inclusion proof with a checkpoint. A promise in a later version is
    // allowed but does not replace the proof.
    if (!v.AtLeast(0, 2) && !e.signed_entry_timestamp) {
      return NewError("bundles of version 0.1 need an inclusion promise for every log entry");
    }
    if (v.AtLeast(0, 2) && (!e.inclusion_proof || e.inclusion_proof->checkpoint.empty())) {
      return NewError("bundles of version 0.2 and later need an inclusion proof with a checkpoint");
    }
  }
  if (b.dsse_envelope && b.dsse_envelope->signatures.empty()) return NewError("DSSE envelope has no signature");
  return OkStatus();
}

// A bundle returned from here has passed ValidateBundle, so callers can rely on exactly one kind
// of content being set and on the version being 0.1 to 0.3.
Result<Bundle> ParseBundle(std::string_view text) {
  json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded()) return NewError("bundle is not valid JSON");
  if (!doc.is_object()) return NewError("bundle is not a JSON object");
  Bundle b;
  ZOLVA_ASSIGN_OR_RETURN(b.media_type, stringField(doc, "mediaType", "media_type"));
  // Read before anything else, so an unsupported version is reported as such and not as some
  // missing field further down.
  ZOLVA_ASSIGN_OR_RETURN(b.version, ParseBundleMediaType(b.media_type));
  const json* material = member(doc, "verificationMaterial", "verification_material");
  if (!material) return NewError("bundle has no verification material");
  ZOLVA_RETURN_IF_ERROR(parseMaterial(*material, b.material));
  if (const json* ms = member(doc, "messageSignature", "message_signature")) {
    ZOLVA_ASSIGN_OR_RETURN(MessageSignature sig, parseMessageSignature(*ms));
    b.message_signature = std::move(sig);
  }
  if (const json* env = member(doc, "dsseEnvelope", "dsse_envelope")) {
    ZOLVA_ASSIGN_OR_RETURN(DsseEnvelope e, parseEnvelope(*env));
    b.dsse_envelope = std::move(e);
  }
  // Has to wait until material and content are both filled in, as its rules compare them with the
  // version and with each other.
  ZOLVA_RETURN_IF_ERROR(ValidateBundle(b));
  return b;
}

// Writes without validating. The layout of the material follows b.version, not the media type, so
// a bundle built in code must have both set to agree. Values with int64 type are written as
// decimal strings, the form int64Field expects.
std::string BundleToJSON(const Bundle& b) {
  using encoding::Base64Encode;
  json doc = json::object();
  doc["mediaType"] = b.media_type;
  json m = json::object();
  const VerificationMaterial& vm = b.material;
  if (vm.is_public_key) {
    m["publicKey"] = {{"hint", vm.public_key_hint}};
  } else if (b.version.AtLeast(0, 3)) {
    m["certificate"] = {{"rawBytes", Base64Encode(vm.certificates.empty() ? "" : vm.certificates[0])}};
  } else {
    json certs = json::array();
    for (const auto& c : vm.certificates) certs.push_back({{"rawBytes", Base64Encode(c)}});
    m["x509CertificateChain"] = {{"certificates", certs}};
  }
  // Starting from json::array() makes an empty list come out as [] instead of null.
  json entries = json::array();
  for (const TlogEntry& e : vm.tlog_entries) {
    json je = {{"logIndex", std::to_string(e.log_index)},
               {"logId", {{"keyId", Base64Encode(e.log_id)}}},
               {"kindVersion", {{"kind", e.kind}, {"version", e.version}}},
               {"integratedTime", std::to_string(e.integrated_time)},
               {"canonicalizedBody", Base64Encode(e.canonicalized_body)}};
    // Promise and proof are written only when set, so reading the text back leaves the same
    // optionals unset and the version rules give the same answer.
    if (e.signed_entry_timestamp) je["inclusionPromise"] = {{"signedEntryTimestamp", Base64Encode(*e.signed_entry_timestamp)}};
    if (e.inclusion_proof) {
      const InclusionProof& p = *e.inclusion_proof;
      json hashes = json::array();
      for (const auto& h : p.hashes) hashes.push_back(Base64Encode(h));
      je["inclusionProof"] = {{"logIndex", std::to_string(p.log_index)},
                              {"rootHash", Base64Encode(p.root_hash)},
                              {"treeSize", std::to_string(p.tree_size)},
                              {"hashes", hashes},
                              {"checkpoint", {{"envelope", p.checkpoint}}}};
    }
    entries.push_back(std::move(je));
  }
  m["tlogEntries"] = std::move(entries);
  json ts = json::array();
  for (const auto& t : vm.rfc3161_timestamps) ts.push_back({{"signedTimestamp", Base64Encode(t)}});
  m["timestampVerificationData"] = {{"rfc3161Timestamps", ts}};
  doc["verificationMaterial"] = std::move(m);
  if (b.message_signature) {
    const MessageSignature& ms = *b.message_signature;
    json j = {{"signature", Base64Encode(ms.signature)}};
    // Without an algorithm the digest is left out altogether; HashAlgorithmEnum would otherwise
    // label it SHA2_256.
    if (!ms.digest_algorithm.empty()) {
      j["messageDigest"] = {{"algorithm", HashAlgorithmEnum(ms.digest_algorithm)}, {"digest", Base64Encode(ms.digest)}};
    }
    doc["messageSignature"] = std::move(j);
  }
  if (b.dsse_envelope) {
    const DsseEnvelope& d = *b.dsse_envelope;
    json sigs = json::array();
    for (const auto& s : d.signatures) sigs.push_back({{"sig", Base64Encode(s.sig)}, {"keyid", s.keyid}});
    doc["dsseEnvelope"] = {{"payload", Base64Encode(d.payload)}, {"payloadType", d.payload_type}, {"signatures", sigs}};
  }
  // Writes compact JSON and leaves non-ASCII characters as they are. With the replace handler,
  // invalid UTF-8 in text fields such as the key hint becomes the replacement character; the
  // library's default would throw. Byte fields are base64 by now and are not affected.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zolva::sigstore
