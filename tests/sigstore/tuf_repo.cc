/*
 * Signs TUF metadata in memory and serves it over HTTP from a background thread. RoleKey and the
 * helper functions turn JSON into signed documents; Impl stores these in one map from path to
 * bytes, and the request handler looks paths up there. Root versions are made by signRoot, the
 * other three roles by publish, each with its own version counter. The setters and the handler
 * share this state under one mutex. Some setters only prepare values that the next signing uses,
 * so the order of calls in a test matters.
 */
#include "tuf_repo.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/canonical_json.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/rfc3339.h"
#include "sigstore/openssl_util.h"
#include "test_pki.h"

namespace zolva::testpki {

namespace ossl = sigstore::ossl;
using nlohmann::json;

// The keyid is derived from public_json, so the two must not be changed apart from each other.
struct RoleKey {
  ossl::PKey key;
  std::string keyid;
  json public_json;
};

namespace {

RoleKey newRoleKey() {
  RoleKey k{ossl::PKey(EVP_EC_gen("P-256")), "", json()};
  std::string der = ossl::PublicKeyDER(k.key.get());
  std::unique_ptr<BIO, ossl::Deleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), k.key.get());
  char* data = nullptr;
  // The data pointer leads into the BIO's own buffer, so the PEM text is copied into the string
  // while the BIO is still alive.
  long n = BIO_get_mem_data(bio.get(), &data);
  k.public_json = {{"keytype", "ecdsa"}, {"scheme", "ecdsa-sha2-nistp256"},
                   {"keyval", {{"public", std::string(data, static_cast<size_t>(n))}}}};
  // A TUF key id is the SHA-256 of the key's canonical JSON, in hex; a client can compute it again
  // from the key listed in the root.
  k.keyid = encoding::HexEncode(ossl::SHA256(*canonicaljson::Encode(k.public_json)));
  return k;
}

// Called twice, EVP_DigestSign first gives the largest possible size and then the signature. A DER
// encoded P-256 signature varies in length, for example 70 bytes in a buffer of 72, so the string
// is cut to the real size before it is encoded.
std::string signHex(EVP_PKEY* key, const std::string& msg) {
  std::unique_ptr<EVP_MD_CTX, ossl::Deleter> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  sig.resize(len);
  return encoding::HexEncode(sig);
}

// The signatures cover the canonical encoding, but the document is written with indentation. A
// client therefore has to encode the signed part canonically again before it checks them.
std::string document(const json& signed_part, const std::vector<const RoleKey*>& keys) {
  std::string canonical = *canonicaljson::Encode(signed_part);
  json sigs = json::array();
  for (const RoleKey* k : keys) sigs.push_back({{"keyid", k->keyid}, {"sig", signHex(k->key.get(), canonical)}});
  return json{{"signed", signed_part}, {"signatures", sigs}}.dump(1);
}

json hashes(const std::string& data) {
  return {{"sha256", encoding::HexEncode(ossl::SHA256(data))}};
}

}  // namespace

// Everything the setters change is guarded by mu. The methods here take no lock themselves: the
// caller holds it, and locking the same std::mutex again would deadlock. The request counter is
// atomic, so it is raised and read without the lock.
struct TufRepo::Impl {
  mutable std::mutex mu;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> targets;  // name → signed bytes
  std::map<std::string, std::string> served;   // name → bytes actually served
  std::map<std::string, int64_t> expiry;
  std::vector<RoleKey> root_keys;  // current root key last
  RoleKey timestamp = newRoleKey(), snapshot = newRoleKey(), targets_key = newRoleKey();
  // The root counts its own versions; targets, snapshot and timestamp share the other counter.
  int64_t root_version = 0, version = 0;
  std::string initial_root;
  bool offline = false;
  std::atomic<int> requests{0};
  httplib::Server server;
  std::thread thread;
  int port = 0;

  int64_t expires(const std::string& role) const {
    auto it = expiry.find(role);
    return it != expiry.end() ? it->second : NowSeconds() + 30 * 86400;
  }
  json meta(const std::string& role) const {
    return {{"_type", role}, {"spec_version", "1.0.31"}, {"expires", rfc3339::FormatUTC(expires(role))}};
  }

  // The root signed by the previous root key too, when there is one.
  void signRoot(bool skip_old_key = false) {
    // Earlier root files stay in the map, so a client pinned to version 1 can fetch 2.root.json,
    // 3.root.json and so on in turn.
    ++root_version;
    const RoleKey& current = root_keys.back();
    json s = meta("root");
    s["version"] = root_version;
    s["consistent_snapshot"] = true;
    s["keys"] = {{current.keyid, current.public_json},
                 {timestamp.keyid, timestamp.public_json},
                 {snapshot.keyid, snapshot.public_json},
                 {targets_key.keyid, targets_key.public_json}};
    s["roles"] = {{"root", {{"keyids", {current.keyid}}, {"threshold", 1}}},
                  {"timestamp", {{"keyids", {timestamp.keyid}}, {"threshold", 1}}},
                  {"snapshot", {{"keyids", {snapshot.keyid}}, {"threshold", 1}}},
                  {"targets", {{"keyids", {targets_key.keyid}}, {"threshold", 1}}}};
    std::vector<const RoleKey*> signers = {&current};
    // The first root has no predecessor. Afterwards the old key is the one before the last,
    // because rotation only appends.
    if (root_keys.size() > 1 && !skip_old_key) signers.push_back(&root_keys[root_keys.size() - 2]);
    std::string doc = document(s, signers);
    files[std::to_string(root_version) + ".root.json"] = doc;
    if (root_version == 1) initial_root = doc;
  }

  // Builds from the inside out: the snapshot records the version, length and hash of the finished
  // targets document, and the timestamp those of the finished snapshot. Versioned files
  // accumulate, while timestamp.json is replaced each time.
  void publish() {
    ++version;
    json t = meta("targets");
    t["version"] = version;
    t["targets"] = json::object();
    for (const auto& [name, bytes] : targets) {
      t["targets"][name] = {{"length", bytes.size()}, {"hashes", hashes(bytes)}};
      // The path and the signed hash come from the target's real bytes, even when other bytes are
      // served under that path. A client thus finds the file and notices the difference only by
      // checking it.
      files["targets/" + encoding::HexEncode(ossl::SHA256(bytes)) + "." + name] = served.count(name) ? served[name] : bytes;
    }
    std::string targets_doc = document(t, {&targets_key});
    files[std::to_string(version) + ".targets.json"] = targets_doc;
    json s = meta("snapshot");
    s["version"] = version;
    s["meta"] = {{"targets.json", {{"version", version}, {"length", targets_doc.size()}, {"hashes", hashes(targets_doc)}}}};
    std::string snapshot_doc = document(s, {&snapshot});
    files[std::to_string(version) + ".snapshot.json"] = snapshot_doc;
    json ts = meta("timestamp");
    ts["version"] = version;
    ts["meta"] = {{"snapshot.json", {{"version", version}, {"length", snapshot_doc.size()}, {"hashes", hashes(snapshot_doc)}}}};
    files["timestamp.json"] = document(ts, {&timestamp});
  }
};

TufRepo::TufRepo() : impl_(std::make_unique<Impl>()) {
  // signRoot reads the last root key, so one has to exist first. No lock is needed until the
  // server thread starts further down.
  impl_->root_keys.push_back(newRoleKey());
  impl_->signRoot();
  impl_->publish();
  // The capture leaves out the leading slash, so a request for /timestamp.json looks up
  // "timestamp.json".
  impl_->server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    // Counted before anything else, so requests answered with 503 or 404 are included.
    impl_->requests++;
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->files.find(req.matches[1]);
    if (impl_->offline) {
      res.status = 503;
      return;
    }
    if (it == impl_->files.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  // Binding happens before the thread starts, so the port is known when the constructor returns.
  // The wait after it makes sure that the server is already running for the first request or for
  // an early stop().
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TufRepo::~TufRepo() {
  // stop() makes the listening call return. The thread has to be joined before Impl is destroyed,
  // because it uses the server inside it.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TufRepo::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string TufRepo::InitialRoot() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->initial_root;
}

// Also ends any tampering with this name, and publishes at once, which raises the shared version
// by one.
void TufRepo::SetTarget(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->targets[name] = bytes;
  impl_->served.erase(name);
  impl_->publish();
}

// Has an effect only for a name already given to SetTarget, since publishing goes through the
// signed targets.
void TufRepo::ServeTamperedTarget(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->served[name] = bytes;
  impl_->publish();
}

// Signs nothing by itself: "root" takes effect at the next RotateRoot, the other roles at the next
// publish.
void TufRepo::SetExpiry(const std::string& role, int64_t t) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->expiry[role] = t;
}

void TufRepo::RotateRoot(bool skip_old_key) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->root_keys.push_back(newRoleKey());
  impl_->signRoot(skip_old_key);
}

// Publishing raises the counter before using it, so the value is stored one lower:
// SetNextVersion(1) stores 0 and the next publish signs version 1.
void TufRepo::SetNextVersion(int64_t version) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->version = version - 1;
}

void TufRepo::Publish() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->publish();
}

void TufRepo::SetOffline(bool offline) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->offline = offline;
}

int TufRepo::RequestCount() const { return impl_->requests.load(); }

// Reads the map directly, so it also works while offline and does not raise the request count. An
// unknown path gives an empty string.
std::string TufRepo::File(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->files.find(path);
  return it == impl_->files.end() ? std::string() : it->second;
}

}  // namespace zolva::testpki
