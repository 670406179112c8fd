// The JavaScript lockfile model: the package record every codec produces and
// the codec interface callers drive (parse, list, update, marshal).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::jslockfile {

// One resolved package entry of a lockfile; a plain value.
struct Package {
  std::string Name;          // the install name (for an npm alias, the alias)
  std::string RegistryName;  // the registry name of an alias; empty when it equals Name
  std::string Version;
  std::string Integrity;     // SRI value as stored; may hold several tokens
  std::string Resolved;      // tarball URL as stored

  // The name to ask a registry about.
  const std::string& RegistryQueryName() const { return RegistryName.empty() ? Name : RegistryName; }
  // The name to pass back into the update operations of the codec that
  // produced the package.
  const std::string& LockfileName() const { return lockfileName_.empty() ? Name : lockfileName_; }

  // Why the entry comes from no registry at all, when the lockfile says so
  // by something other than its tarball URL (an npm v1 version "file:…",
  // a Yarn descriptor "git+…"); empty otherwise.
  const std::string& LocalSource() const { return localSource_; }
  // Names one entry among several copies of the same name and version (an
  // install path), for the codecs that edit copies one at a time.
  const std::string& CopyKey() const { return copyKey_; }

  // Only codecs set these: the name under which the lockfile keys its
  // entry, the reason above, and the copy's key.
  void setLockfileName(std::string name) { lockfileName_ = std::move(name); }
  void setLocalSource(std::string reason) { localSource_ = std::move(reason); }
  void setCopyKey(std::string key) { copyKey_ = std::move(key); }

  friend bool operator==(const Package&, const Package&) = default;

 private:
  std::string lockfileName_;
  std::string localSource_;
  std::string copyKey_;
};

// Why a package was kept out of remediation: it comes from no public
// registry, its registry is not proven, or it ships inside a dependency's
// tarball.
enum class SkipReason { kNonPublicRegistry, kProvenanceUnproven, kBundled };
// "non-public registry", "provenance unproven" or "bundled".
std::string_view SkipReasonText(SkipReason reason);

struct SkippedPackage {
  jslockfile::Package Package;
  SkipReason Reason;
};

// The registries whose packages the hash updater may re-hash and re-point.
// An entry stored from anywhere else (git, a local file or folder, a link,
// another host) may be a different package under a registry name: it is
// never given the registry's checksum or tarball, and keeps every byte.
class RegistrySources {
 public:
  // The public npm registries and the libraries registry.
  RegistrySources();
  // Adds the registry behind a base URL the run asks (its scheme, host and
  // port), whatever its scheme.
  void AllowOrigin(std::string_view baseURL);
  // Adds the host that serves more of these packages' https tarballs than
  // any other source does, the default registry (no stored URL) included.
  void AllowLeadingHost(const std::vector<Package>& packages);
  // Why an entry stored as `resolved` does not come from one of these
  // registries; empty when it does. An empty `resolved` means the
  // lockfile's default registry.
  std::string Refusal(std::string_view resolved) const;
  bool Allows(std::string_view resolved) const { return Refusal(resolved).empty(); }
  // The same for a whole entry: its local source first, then its tarball.
  std::string Refusal(const Package& p) const;

 private:
  std::set<std::string> hosts_;    // lower-case host[:port] served over https
  std::set<std::string> origins_;  // lower-case scheme://host[:port]
};

// The codec interface. A codec is filled by Parse, changed by the update
// operations and read by Marshal; one task owns it from Parse to Marshal.
class Handler {
 public:
  virtual ~Handler() = default;

  virtual std::string_view Format() const = 0;
  // The bytes given to Parse with every recorded edit applied; every byte
  // outside the edited values is unchanged. Edits are kept, so a second call
  // gives the same bytes.
  virtual Result<std::string> Marshal() const = 0;
  virtual bool NeedsFallbackTarball(std::string_view name, std::string_view version) const = 0;
  // The packages the codec can rewrite, in no particular order.
  virtual std::vector<Package> Packages() const = 0;
  // Reads one whole document, discarding everything of an earlier Parse.
  virtual Status Parse(std::string_view data) = 0;
  virtual bool SetFallbackTarball(std::string_view name, std::string_view version,
                                  std::string_view tarballURL) = 0;
  virtual bool UpdateIntegrity(std::string_view name, std::string_view version,
                               std::string_view integrity) = 0;
  virtual bool UpdateResolved(std::string_view name, std::string_view version,
                              std::string_view resolved) = 0;

  // The registries the update operations act for: an entry stored from
  // anywhere else never matches them. Parse sets the lockfile's own.
  RegistrySources& Sources() { return sources_; }
  const RegistrySources& Sources() const { return sources_; }

 protected:
  // The public registries and the one this lockfile's packages come from.
  void resetSources() {
    sources_ = RegistrySources();
    sources_.AllowLeadingHost(Packages());
  }

 private:
  RegistrySources sources_;
};

// A codec whose checksum field cannot hold an SRI list: callers replace
// rather than append, and expect the stored checksum to be cleared.
class ReplaceOnlyHandler {
 public:
  virtual ~ReplaceOnlyHandler() = default;
  virtual bool ReplaceOnly() const = 0;
};

// A codec that carries the shasum as a "#" fragment of the tarball URL.
class ShasumFragmentHandler {
 public:
  virtual ~ShasumFragmentHandler() = default;
  virtual std::string AppendShasumFragment(std::string_view resolved, std::string_view shasum) const = 0;
};

// Decides whether a package without a tarball URL provably comes from a
// public registry; the remediation engine supplies it.
class RegistryProvenanceVerifier {
 public:
  virtual ~RegistryProvenanceVerifier() = default;
  virtual Result<bool> IsPublicRegistryPackage(const Context& ctx, const Package& pkg) = 0;
};

// A codec that can hold one name and version at several places, each copy
// with a hash of its own (npm's install paths): the hash updater computes a
// copy's value from that copy's stored one and edits that copy alone. `copy`
// is a package from Packages(); each operation is that of the Handler for
// the one entry its CopyKey names (and the views kept in step with it), and
// is true only when a stored value changed.
class CopyEditor {
 public:
  virtual ~CopyEditor() = default;
  virtual bool UpdateCopyIntegrity(const Package& copy, std::string_view integrity) = 0;
  virtual bool UpdateCopyResolved(const Package& copy, std::string_view resolved) = 0;
  virtual bool CopyNeedsFallbackTarball(const Package& copy) const = 0;
  virtual bool SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) = 0;
};

// Offered by codecs whose Packages() leaves out the entries that come from
// no registry (Yarn Classic's git, file and link entries): every entry in
// lockfile order, those with their LocalSource, so that a caller that
// leaves them alone can say so.
class EveryEntryProvider {
 public:
  virtual ~EveryEntryProvider() = default;
  virtual std::vector<Package> EveryEntry() const = 0;
};

// Offered by codecs whose Packages() leaves out entries that a complete
// package graph needs; the resolved-package reader prefers it.
class CompletePackagesProvider {
 public:
  virtual ~CompletePackagesProvider() = default;
  virtual std::vector<Package> completePackages() const = 0;
};

}  // namespace zolva::jslockfile
