// This laptop's remembered answers about serving credentials to sessions:
// one JSON file per user (approvals.json in zolva/develop under the user
// configuration folder), shared by every zolva process. Queries re-read it
// at most once a second and only when it changed; every change re-reads it
// under a cross-process lock and replaces it atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "develop/forwarding/binding.h"

namespace zolva::forwarding {

// The session a question is asked for.
struct GateSession {
  std::string instance;
  std::string short_id;
  std::string name;        // empty before the session exists
  std::string repository;  // set when this laptop vouches for the session's repository
  std::string deny_repository;  // the session's repository when `repository` is empty
  std::vector<std::string> remotes;
};

inline constexpr char kAllow[] = "allow";
inline constexpr char kDeny[] = "deny";
inline constexpr char kNoneMarker[] = "none";
inline constexpr char kViaPrompt[] = "prompt";
inline constexpr char kViaOrgDialog[] = "org-dialog";
inline constexpr char kViaMenu[] = "menu";
inline constexpr char kViaConsentCLI[] = "consent-cli";
inline constexpr char kViaWith[] = "with";

// The largest file the store reads, and so the largest it writes.
inline constexpr int64_t kMaxApprovalsBytes = 1048576;

struct Approval {
  std::string instance;
  std::string repo;
  std::string session;
  std::string hostname;
  std::string binding;
  std::string decision;
  std::string created;  // RFC 3339 in UTC; empty: not yet written
  std::string via;
  std::string Describe() const;
};

struct ApprovalsFile {
  int64_t version = 0;
  std::vector<Approval> approvals;
};

// The file's JSON, read as written by any version (unknown members ignored).
Result<ApprovalsFile> DecodeApprovals(std::string_view bytes);
// Version 1 with two-space indentation and a final line feed.
std::string EncodeApprovals(const std::vector<Approval>& approvals);

Result<std::string> DefaultApprovalsPath();
std::string ApprovalRepo(std::string_view repository);

// A new entry for the session key: keyed to its repository, or to the
// session alone when asked or when this laptop vouches for no repository.
Approval entryFor(std::string_view hostname, std::string_view binding, std::string_view decision,
                  std::string_view via, bool sessionOnly, const GateSession& key);

// A session key with its repository keys worked out once, so that a walk
// over thousands of entries normalises nothing per entry.
struct KeyRepos {
  KeyRepos(const GateSession& key);  // NOLINT: implicit on purpose
  const GateSession& key;
  std::string repo;       // ApprovalRepo of key.repository
  std::string deny_repo;  // ApprovalRepo of key.deny_repository
};

// The matching rules between entries and a session key.
bool sameKey(const Approval& n, const Approval& e);
bool keyedTo(const Approval& e, const KeyRepos& key);
bool narrows(const Approval& e, const KeyRepos& key);
bool denyFor(const Approval& e, std::string_view hostname, const KeyRepos& key);
bool pushOnly(std::string_view binding);
bool covers(std::string_view a, std::string_view b);
bool overlaps(std::string_view a, std::string_view b);
bool ownerWildcard(std::string_view binding);
bool broaderAllowIn(const std::vector<Approval>& entries, std::string_view hostname, std::string_view binding,
                    const KeyRepos& key);
// Whether a binding text (without a leading "-") can cover a repository of
// `owner` at all: its scope is host-wide or names that owner. A cheap test
// before parsing, for walks over long files.
bool mayCoverOwner(std::string_view binding, std::string_view owner);
// Whether a remembered entry's binding covers a request for `repository`
// ("OWNER/REPO") with `operation` ("fetch", "push" or "use").
bool coversRequest(const Approval& e, std::string_view hostname, std::string_view repository,
                   std::string_view operation);

struct SinceNoneResult {
  std::vector<Binding> bindings;
  bool found = false;
  Approval marker;
};

// An entry taken out of the file and the place it held there.
struct Placed {
  size_t index = 0;
  Approval entry;
};

struct RevokeResult {
  bool broader_remains = false;
  bool deny_written = false;
};

// Entries picked out of one reading of the file without copying them; that
// reading stays alive while the view does, whatever later reads replace.
class ApprovalView {
 public:
  using Snapshot = std::shared_ptr<const std::vector<Approval>>;
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Approval;
    using difference_type = std::ptrdiff_t;
    using pointer = const Approval*;
    using reference = const Approval&;
    iterator() = default;
    explicit iterator(std::vector<const Approval*>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) { return iterator(at_++); }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    std::vector<const Approval*>::const_iterator at_;
  };

  ApprovalView() = default;
  explicit ApprovalView(Snapshot snapshot) : snapshot_(std::move(snapshot)) {}
  void add(const Approval& e) { picked_.push_back(&e); }

  iterator begin() const { return iterator(picked_.begin()); }
  iterator end() const { return iterator(picked_.end()); }
  size_t size() const { return picked_.size(); }
  bool empty() const { return picked_.empty(); }
  const Approval& operator[](size_t i) const { return *picked_[i]; }

 private:
  Snapshot snapshot_;
  std::vector<const Approval*> picked_;
};

class Approvals {
 public:
  using Warn = std::function<void(const std::string&)>;
  using Clock = std::function<int64_t()>;  // nanoseconds since 1970, UTC
  using Test = std::function<bool(const Approval&)>;

  Approvals(std::string path, Warn warn, Clock clock);

  const std::string& Path() const { return path_; }
  int64_t Now() const { return clock_(); }

  std::vector<Approval> Entries();
  ApprovalView For(std::string_view hostname, const GateSession& key);
  ApprovalView ForFresh(std::string_view hostname, const GateSession& key);
  std::vector<std::string> Describe(std::string_view hostname, const GateSession& key);
  bool Denies(std::string_view hostname, std::string_view repository, std::string_view operation,
              const GateSession& key);
  bool ChoseNone(const GateSession& key);
  SinceNoneResult SinceNone(const GateSession& key);
  bool BroaderAllowCovers(std::string_view hostname, std::string_view binding, const GateSession& key);
  bool CoveredByBroaderAllow(std::string_view hostname, std::string_view binding, const GateSession& key);
  std::vector<Binding> Replay(std::string_view instance, std::string_view repository, bool withOrgDialog);

  Status Allow(std::string_view hostname, std::string_view binding, std::string_view via, bool sessionOnly,
               const GateSession& key);
  Status Deny(std::string_view hostname, std::string_view binding, std::string_view via, const GateSession& key);
  Result<int> TakeBackDenies(std::string_view hostname, std::string_view binding, const GateSession& key);
  // As TakeBackDenies, answering what it took out, for PutBack.
  Result<std::vector<Placed>> TakeBackDeniesPlaced(std::string_view hostname, std::string_view binding,
                                                   const GateSession& key);
  // Puts taken entries back where they stood, each unless an entry of its
  // key has been written since; nothing else changed, the file is as before.
  Status PutBack(const std::vector<Placed>& taken);
  Result<int> Forget(std::string_view hostname, const Test& test, const GateSession& key);
  Result<int> ForgetDenies(std::string_view hostname, const Test& test, const GateSession& key);
  Result<int> ForgetSession(const GateSession& key);
  Result<int> ForgetSessionEntries(std::string_view instance, std::string_view sessionName);
  Result<RevokeResult> RevokeCovered(std::string_view hostname, std::string_view binding, bool writeDeny,
                                     std::string_view via, const GateSession& key);
  Status Revoke(std::string_view hostname, std::string_view binding, bool writeDeny, std::string_view via,
                const GateSession& key);
  Result<int> PruneSessions(std::string_view instance, const std::function<bool(const std::string&)>& exists);
  Status Put(Approval approval);
  Result<int> Remove(const Test& test);

 private:
  using Change = std::function<std::vector<Approval>(std::vector<Approval>)>;

  void refresh(bool forced);
  void ignore(const std::string& reason);
  Status update(const Change& change);
  Status updateLocked(const Change& change);
  Result<int> removeWhere(const Test& test);
  Status put(Approval approval, const Test& also);
  std::string nowSeconds() const;

  const std::string path_;
  const Warn warn_;
  const Clock clock_;
  std::mutex mu_;
  int64_t checked_ = 0;  // 0: never, or invalidated
  int64_t mtime_ = 0;
  int64_t size_ = 0;
  bool present_ = false;
  // Replaced whole on every reading or write, never edited, so views of an
  // older reading stay valid.
  ApprovalView::Snapshot entries_ = std::make_shared<const std::vector<Approval>>();
  bool ignored_ = false;
  bool warned_ = false;
  int64_t newer_version_ = 0;  // the version of a file written by a newer zolva
};

// The time as RFC 3339 in UTC, whole seconds or with sub-second digits.
std::string FormatCreated(int64_t nanos, bool subSecond);

}  // namespace zolva::forwarding
