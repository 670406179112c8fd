/*
 * Builds the byte string that DSSE signatures cover and decodes JSON envelopes into the payload,
 * type and signatures a check needs; no signature is verified here.
 */
#include "sigstore/dsse.h"

#include "base/encoding.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::sigstore {

// Sizes count bytes, so type "a/b" with body "hi" gives "DSSEv1 3 a/b 2 hi". The lengths keep
// bytes from moving between type and body without changing the result.
std::string PAE(std::string_view type, std::string_view body) {
  std::string out = "DSSEv1 ";
  out += std::to_string(type.size());
  out += ' ';
  out += type;
  out += ' ';
  out += std::to_string(body.size());
  out += ' ';
  out += body;
  return out;
}

Result<DsseEnvelope> ParseEnvelopeJSON(std::string_view text) {
  nlohmann::json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("envelope is not a JSON object");
  DsseEnvelope env;
  // A missing key and a value that is not a string both read as empty.
  auto str = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  env.payload_type = str("payloadType");
  std::string payload = str("payload");
  auto decoded = encoding::Base64Decode(payload);
  if (!decoded.ok()) decoded = encoding::Base64URLDecode(payload);
  if (!decoded.ok()) return Wrap(decoded.error(), "decoding payload");
  env.payload = std::move(*decoded);
  if (auto it = doc.find("signatures"); it != doc.end() && it->is_array()) {
    for (const auto& s : *it) {
      // Entries that are not objects are dropped, but an object whose "sig" is absent or does not
      // decode stays in the list with an empty signature.
      if (!s.is_object()) continue;
      DsseSignature sig;
      if (auto v = s.find("sig"); v != s.end() && v->is_string()) {
        auto raw = encoding::Base64DecodeLenient(v->get<std::string>());
        if (raw.ok()) sig.sig = std::move(*raw);
      }
      if (auto v = s.find("keyid"); v != s.end() && v->is_string()) sig.keyid = v->get<std::string>();
      env.signatures.push_back(std::move(sig));
    }
  }
  return env;
}

}  // namespace zolva::sigstore
