// A TUF repository on 127.0.0.1 for tests: ECDSA keys for the four roles,
// consistent snapshots, root rotation, chosen expiry times and a served
// target that can be made to differ from its signed hashes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zolva::testpki {

class TufRepo {
 public:
  TufRepo();
  ~TufRepo();
  TufRepo(const TufRepo&) = delete;
  TufRepo& operator=(const TufRepo&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const;
  // The first root, as a client pins it.
  std::string InitialRoot() const;

  void SetTarget(const std::string& name, const std::string& bytes);
  // Serves other bytes under the target's signed name.
  void ServeTamperedTarget(const std::string& name, const std::string& bytes);
  // Expiry of new metadata of a role ("root", "timestamp", "snapshot", "targets").
  void SetExpiry(const std::string& role, int64_t unix_seconds);
  // A new root version with a fresh root key, signed by the new key and,
  // unless `skip_old_key`, by the old one.
  void RotateRoot(bool skip_old_key = false);
  // The version the next Publish gives (to serve an older one).
  void SetNextVersion(int64_t version);
  // Signs and serves new timestamp, snapshot and targets versions.
  void Publish();
  // Serves no file at all while offline.
  void SetOffline(bool offline);
  int RequestCount() const;
  // A served file by its path ("timestamp.json", "1.snapshot.json" ...).
  std::string File(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zolva::testpki
