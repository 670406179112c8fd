/*
 * Compares two image configurations, or two preflight lists, and renders the outcome as JSON.
 * Sections are reduced to sorted sets or to maps keyed by name; walking the new side finds
 * additions, modifications and unchanged items, and walking the old side finds removals.
 * DiffImageConfig fills the sections taken from the configuration itself, while the preflight,
 * command override, guarded entrypoint and fail mode parts are left unset for a caller to add.
 * HasChanges and the JSON writer then cover both kinds. The certificate field names form one table
 * that drives comparison and output alike.
 */
#include "images/build/diff.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "frame/json_value_nlohmann.h"
#include "base/sha256.h"
#include "base/url.h"

namespace zolva::build {

namespace {

using Map = std::map<std::string, std::string>;

// Compares as sets, so order and repetition do not count, and the results come out sorted. From
// [a, b, b] to [b, c, c]: added [c], removed [a], unchanged 1.
StringListDiff diffStringList(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::set<std::string> b(before.begin(), before.end()), a(after.begin(), after.end());
  StringListDiff d;
  for (const std::string& item : a) {
    if (b.count(item)) ++d.Unchanged;
    else d.Added.push_back(item);
  }
  for (const std::string& item : b)
    if (!a.count(item)) d.Removed.push_back(item);
  return d;
}

// From {A: 1, B: 2} to {B: 3, C: 4}: C is added with 4, A is removed with 1, and B is modified
// from 2 to 3. Removed keys carry their old value.
KeyValueDiff diffKeyValues(const Map& before, const Map& after) {
  KeyValueDiff d;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end()) d.Added[k] = v;
    else if (it->second == v) ++d.Unchanged;
    else d.Modified[k] = {it->second, v};
  }
  for (const auto& [k, v] : before)
    if (!after.count(k)) d.Removed[k] = v;
  return d;
}

// Maps entry names to digests of their content, so the diff shows that a key changed without
// carrying its text. When a name occurs twice, the last entry counts. A null configuration gives
// an empty map.
Map getRuntimeKeyring(const ImageConfiguration* c) {
  Map out;
  if (c == nullptr) return out;
  for (const RuntimeKeyringEntry& e : c->Contents.RuntimeKeyring) out[e.Name] = "sha256:" + Sha256Hex(e.Content);
  return out;
}

// Packs a user into one line so that the plain key-value diff can compare it; a change in any of
// the four values shows as one modification of that user name. An unset gid is written as 0 and so
// equals an explicit 0.
Map usersToMap(const std::vector<User>& users) {
  Map out;
  for (const User& u : users)
    out[u.UserName] = fmt::format("uid={},gid={},home={},shell={}", u.UID, u.GID.value_or(0), u.HomeDir, u.Shell);
  return out;
}

Map groupsToMap(const std::vector<Group>& groups) {
  Map out;
  for (const Group& g : groups) {
    // Sorted on a copy, because member order has no meaning here: [b, a] and [a, b] both become
    // "members=a,b" and count as unchanged.
    std::vector<std::string> members = g.Members;
    std::sort(members.begin(), members.end());
    out[g.GroupName] = fmt::format("gid={},members={}", g.GID, gotext::Join(members, ","));
  }
  return out;
}

// Drops the unchanged count as well when nothing changed: three equal users give a default diff,
// not one with `Unchanged` at 3. With at least one change the count is kept.
KeyValueDiff changedOnly(KeyValueDiff d) { return d.HasChanges() ? d : KeyValueDiff{}; }

AccountsDiff diffAccounts(const ImageAccounts& before, const ImageAccounts& after) {
  AccountsDiff d;
  if (before.RunAs != after.RunAs) d.RunAs = ValueChange{before.RunAs, after.RunAs};
  // An unset list is compared as an empty one, so gaining an empty list is no change.
  static const std::vector<User> kNoUsers;
  static const std::vector<Group> kNoGroups;
  d.Users = changedOnly(
      diffKeyValues(usersToMap(before.Users.value_or(kNoUsers)), usersToMap(after.Users.value_or(kNoUsers))));
  d.Groups = changedOnly(
      diffKeyValues(groupsToMap(before.Groups.value_or(kNoGroups)), groupsToMap(after.Groups.value_or(kNoGroups))));
  return d;
}

// One side's entry: its first certificate, or its text when it does not parse.
struct CertEntry {
  std::optional<certs::Certificate> Cert;
  std::string Content;
};

std::map<std::string, CertEntry> parseCertificatesMap(const std::optional<ImageCertificates>& certificates) {
  std::map<std::string, CertEntry> out;
  if (!certificates) return out;
  for (const AdditionalCertificateEntry& e : certificates->Additional) {
    // The content is kept even for an entry that parses, since diffCertificates falls back to it
    // when the other side does not.
    CertEntry entry{std::nullopt, e.Content};
    auto parsed = certs::ParseAsCertificates(e.Content);
    // A successful parse that finds no certificate is treated like a failed one. Checking for
    // emptiness also guards the call to `front`.
    if (parsed.ok() && !parsed->empty()) entry.Cert = std::move(parsed->front());
    out[e.Name] = std::move(entry);
  }
  return out;
}

Map certificateFields(const certs::Certificate& c) {
  Map out;
  for (const std::string& name : CertificateFieldNames()) out[name] = CertificateField(c, name);
  return out;
}

// Both sides have the same field names, so nothing lands in added or removed, and the modified and
// unchanged fields together make up the whole name table.
KeyValueDiff compareCertificateFields(const certs::Certificate& old, const certs::Certificate& now) {
  KeyValueDiff d;
  for (const std::string& name : CertificateFieldNames()) {
    std::string a = CertificateField(old, name), b = CertificateField(now, name);
    if (a == b) ++d.Unchanged;
    else d.Modified[name] = {a, b};
  }
  return d;
}

// Several fields usually change together, so the tests run from the most telling to the least and
// the first match wins. A new key with a new serial and expiry gives "key rotated", not "renewed";
// with a new issuer too, it gives "issuer changed". The fingerprint is not consulted, so a change
// seen in it alone ends as "modified".
std::string determineCertificateChangeReason(const KeyValueDiff& fields) {
  auto changed = [&](const char* name) { return fields.Modified.count(name) > 0; };
  if (changed("Issuer")) return "issuer changed";
  if (changed("SANs") || changed("Subject")) return "identity changed";
  if (changed("PublicKey")) return "key rotated";
  if (changed("KeyUsage") || changed("ExtKeyUsage") || changed("BasicConstraints")) return "usage changed";
  if (changed("Expires") && changed("Serial")) return "renewed";
  if (changed("Expires")) return "expiration updated";
  if (changed("Serial")) return "reissued";
  return "modified";
}

// An entry's side of a change: its certificate with all ten fields, or
// its text's digest when it does not parse.
CertificateChange wholeEntry(const CertEntry& e, bool added) {
  CertificateChange c;
  // `added` picks the side that receives the fields. An entry that parses gets no reason, as there
  // is nothing to compare it with.
  if (e.Cert) {
    c.Cert = e.Cert;
    (added ? c.Fields.Added : c.Fields.Removed) = certificateFields(*e.Cert);
  } else {
    c.Reason = kUnparsableCertificate;
    c.ContentDigest = "sha256:" + Sha256Hex(e.Content);
  }
  return c;
}

// Matches entries by name, so a renamed certificate shows as one removal and one addition. Entries
// without a change are left out and not counted.
CertificatesDiff diffCertificates(const std::optional<ImageCertificates>& before,
                                  const std::optional<ImageCertificates>& after) {
  auto old = parseCertificatesMap(before), now = parseCertificatesMap(after);
  CertificatesDiff d;
  for (const auto& [name, entry] : now) {
    auto it = old.find(name);
    if (it == old.end()) {
      d.Added[name] = wholeEntry(entry, true);
      continue;
    }
    const CertEntry& was = it->second;
    if (was.Cert && entry.Cert) {
      // Equal PEM text means no change, so the field comparison runs only for certificates that
      // really differ.
      if (was.Cert->PEM == entry.Cert->PEM) continue;
      CertificateChange c;
      c.Cert = entry.Cert;
      c.Fields = compareCertificateFields(*was.Cert, *entry.Cert);
      c.Reason = determineCertificateChangeReason(c.Fields);
      d.Modified[name] = std::move(c);
      continue;
    }
    // A side that does not parse is compared by its text.
    if (was.Content == entry.Content) continue;
    // Reached when at least one side does not parse, so no fields can be compared. The change
    // describes the new side: its certificate if it parses, otherwise its digest. If only the old
    // side was unreadable, the certificate is set and the digest stays empty.
    CertificateChange c;
    c.Cert = entry.Cert;
    c.Reason = kUnparsableCertificate;
    if (!entry.Cert) c.ContentDigest = "sha256:" + Sha256Hex(entry.Content);
    d.Modified[name] = std::move(c);
  }
  for (const auto& [name, entry] : old)
    if (!now.count(name)) d.Removed[name] = wholeEntry(entry, false);
  return d;
}

// Gives each usable entry a key from its target, with TCP taking precedence over path; unset
// entries and those with neither are skipped. Repeats are numbered from the second on: two entries
// for db:5432 become "tcp=db:5432" and "tcp=db:5432=2". The pointers refer into `entries`, which
// must outlive the result.
std::vector<std::pair<std::string, const PreflightEntry*>> preflightKeys(
    const std::vector<std::optional<PreflightEntry>>& entries) {
  std::vector<std::pair<std::string, const PreflightEntry*>> out;
  std::map<std::string, int> seen;
  for (const auto& e : entries) {
    if (!e) continue;
    std::string base = !e->TCP.empty() ? "tcp=" + e->TCP : !e->Path.empty() ? "path=" + e->Path : "";
    if (base.empty()) continue;
    int n = ++seen[base];
    out.emplace_back(n == 1 ? base : fmt::format("{}={}", base, n), &*e);
  }
  return out;
}

std::string preflightTargetSequence(const std::vector<std::pair<std::string, const PreflightEntry*>>& keys) {
  std::vector<std::string> names;
  for (const auto& [k, e] : keys) names.push_back(k);
  return gotext::Join(names, ",");
}

std::vector<std::string> sortedUnique(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

}  // namespace

// This order is also the order of the fields in a certificate's JSON. A name added here needs a
// branch in CertificateField; without one it reads as empty on both sides and would count as
// unchanged.
const std::vector<std::string>& CertificateFieldNames() {
  static const std::vector<std::string> kNames = {"Fingerprint", "SANs",        "Issuer",   "Expires",
                                                  "PublicKey",   "Serial",      "ExtKeyUsage", "KeyUsage",
                                                  "BasicConstraints", "Subject"};
  return kNames;
}

std::string CertificateField(const certs::Certificate& c, std::string_view name) {
  if (name == "Fingerprint") return c.Fingerprint;
  if (name == "SANs") return c.SANs;
  if (name == "Issuer") return c.Issuer;
  if (name == "Expires") return c.Expires;
  if (name == "PublicKey") return c.PublicKey;
  if (name == "Serial") return c.Serial;
  if (name == "ExtKeyUsage") return c.ExtKeyUsage;
  if (name == "KeyUsage") return c.KeyUsage;
  if (name == "BasicConstraints") return c.BasicConstraints;
  if (name == "Subject") return c.Subject;
  return "";
}

// Recognises the same "@tag url" form as processRepositoryURLs, but has no error to return: text
// of any other shape is handed to RedactedURL whole.
std::string RedactedRepositoryEntry(std::string_view entry) {
  std::vector<std::string> parts = gotext::Split(entry, " ");
  if (parts.size() == 2 && parts[0].size() > 1 && parts[0][0] == '@') return parts[0] + " " + RedactedURL(parts[1]);
  return RedactedURL(entry);
}

bool ImageConfigDiffResult::HasChanges() const {
  // A preflight diff may be present with nothing but an unchanged count, so it is asked for its
  // changes. The guarded entrypoint and the fail mode are themselves changes, so their presence is
  // enough.
  return Packages.HasChanges() || RuntimeRepositories.HasChanges() || RuntimeKeyring.HasChanges() ||
         Environment.HasChanges() || Annotations.HasChanges() || Accounts.HasChanges() ||
         Certificates.HasChanges() || (CommandOverride && CommandOverride->HasChanges()) ||
         (Preflight && Preflight->HasChanges()) || GuardedEntrypoint.has_value() || FailMode.has_value();
}

// A null side stands for an empty configuration: with `before` null, everything in `after` is
// reported as added.
ImageConfigDiffResult DiffImageConfig(const ImageConfiguration* before, const ImageConfiguration* after) {
  static const ImageConfiguration kEmpty;
  const ImageConfiguration& b = before ? *before : kEmpty;
  const ImageConfiguration& a = after ? *after : kEmpty;
  ImageConfigDiffResult r;
  r.Packages = diffStringList(b.Contents.Packages, a.Contents.Packages);
  // Compared by their own text; held redacted, as only shown.
  r.RuntimeRepositories = diffStringList(b.Contents.RuntimeOnlyRepositories, a.Contents.RuntimeOnlyRepositories);
  // Redaction can make different entries equal and disturb the sort order, hence the second sort
  // and removal of duplicates. If only a password changed, the same redacted text appears under
  // both added and removed, which still marks the change.
  for (auto* list : {&r.RuntimeRepositories.Added, &r.RuntimeRepositories.Removed}) {
    for (std::string& entry : *list) entry = RedactedRepositoryEntry(entry);
    *list = sortedUnique(std::move(*list));
  }
  r.RuntimeKeyring = diffKeyValues(getRuntimeKeyring(before), getRuntimeKeyring(after));
  r.Environment = diffKeyValues(b.Environment, a.Environment);
  r.Annotations = diffKeyValues(b.Annotations, a.Annotations);
  r.Accounts = diffAccounts(b.Accounts, a.Accounts);
  r.Certificates = diffCertificates(b.Certificates, a.Certificates);
  return r;
}

std::optional<PreflightDiff> DiffPreflight(const std::vector<std::optional<PreflightEntry>>& before,
                                           const std::vector<std::optional<PreflightEntry>>& after) {
  // The key vectors keep the configured order, which the sequence comparison below needs; the maps
  // built from them serve only for lookup and lose it.
  auto oldKeys = preflightKeys(before), newKeys = preflightKeys(after);
  std::map<std::string, const PreflightEntry*> oldIndex(oldKeys.begin(), oldKeys.end());
  std::map<std::string, const PreflightEntry*> newIndex(newKeys.begin(), newKeys.end());
  PreflightDiff d;
  for (const auto& [key, entry] : newIndex) {
    auto it = oldIndex.find(key);
    if (it == oldIndex.end()) {
      // The entry is copied, so the result does not depend on the input lists staying alive.
      d.Added[key] = *entry;
      continue;
    }
    std::map<std::string, ValueChange> fields;
    auto compare = [&](const char* name, const std::string& was, const std::string& now) {
      if (was != now) fields[name] = {was, now};
    };
    compare("timeout", it->second->Timeout, entry->Timeout);
    compare("interval", it->second->Interval, entry->Interval);
    compare("on_failure", it->second->OnFailure, entry->OnFailure);
    if (fields.empty()) ++d.Unchanged;
    else d.Modified[key] = {*entry, std::move(fields)};
  }
  for (const auto& [key, entry] : oldIndex)
    if (!newIndex.count(key)) d.Removed[key] = *entry;
  // Order is reported only when both sides hold the same keys, since any addition or removal
  // changes the sequence anyway. Swapping two targets gives, for example, "tcp=a:1,path=/x"
  // becoming "path=/x,tcp=a:1".
  if (d.Added.empty() && d.Removed.empty()) {
    std::string was = preflightTargetSequence(oldKeys), now = preflightTargetSequence(newKeys);
    if (was != now) d.Order = ValueChange{was, now};
  }
  // Nothing is returned only when neither side has a usable entry. Equal lists that are not empty
  // still give a diff, carrying their unchanged count.
  if (!d.HasChanges() && d.Unchanged == 0) return std::nullopt;
  return d;
}

// ---- JSON ----

namespace {

using json = nlohmann::ordered_json;

// `ordered_json` keeps insertion order, so here and in the functions below the order of the
// statements is the order of the keys.
json valueChange(const ValueChange& v) { return json{{"old", v.Old}, {"new", v.New}}; }

// Empty lists are left out while the count is always written, so a section without changes
// becomes, for example, {"unchanged": 4}.
json stringListJSON(const StringListDiff& d) {
  json j = json::object();
  if (!d.Added.empty()) j["added"] = d.Added;
  if (!d.Removed.empty()) j["removed"] = d.Removed;
  j["unchanged"] = d.Unchanged;
  return j;
}

json keyValueJSON(const KeyValueDiff& d) {
  json j = json::object();
  if (!d.Added.empty()) j["added"] = d.Added;
  if (!d.Removed.empty()) j["removed"] = d.Removed;
  if (!d.Modified.empty()) {
    json m = json::object();
    // Keys taken from a `std::map` are distinct, so each can be added as a new member without
    // first looking for an existing one.
    for (const auto& [k, v] : d.Modified) boundedjson::AppendNewMember(m, k, valueChange(v));
    j["modified"] = std::move(m);
  }
  j["unchanged"] = d.Unchanged;
  return j;
}

std::string asn1Time(const ASN1_TIME* t) {
  struct tm tm {};
  // OpenSSL returns 1 on success and fills `tm` in GMT, which is why the text may end in "Z". A
  // time that cannot be converted becomes an empty string. The result, as in
  // "2030-01-31T12:00:00Z", takes 20 characters and fits the buffer.
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The parsed certificate as a small summary of the X.509 structure.
json x509JSON(X509* cert) {
  char alg[80] = "";
  OBJ_obj2txt(alg, sizeof alg, OBJ_nid2obj(X509_get_signature_nid(cert)), 0);
  // X.509 versions are stored counting from zero: a v3 certificate holds 2 and is shown as 3.
  return json{{"Version", X509_get_version(cert) + 1},
              {"NotBefore", asn1Time(X509_get0_notBefore(cert))},
              {"NotAfter", asn1Time(X509_get0_notAfter(cert))},
              {"SignatureAlgorithm", alg}};
}

json certificateJSON(const certs::Certificate& c) {
  json j{{"PEM", c.PEM}, {"Cert", x509JSON(c.Cert.get())}};
  for (const std::string& name : CertificateFieldNames()) j[name] = CertificateField(c, name);
  return j;
}

json certificateChangeJSON(const CertificateChange& c) {
  // These three keys are always written, with `Cert` as null for an entry that did not parse. The
  // explicit `json(nullptr)` gives both branches of the conditional the same type.
  json j{{"Cert", c.Cert ? certificateJSON(*c.Cert) : json(nullptr)}, {"Fields", keyValueJSON(c.Fields)}, {"Reason", c.Reason}};
  if (!c.ContentDigest.empty()) j["ContentDigest"] = c.ContentDigest;
  return j;
}

json preflightEntryJSON(const PreflightEntry& e) {
  json j = json::object();
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  put("tcp", e.TCP);
  put("path", e.Path);
  put("timeout", e.Timeout);
  put("interval", e.Interval);
  put("on_failure", e.OnFailure);
  return j;
}

}  // namespace

// nlohmann finds this function by argument-dependent lookup, so it has to stay in the namespace of
// the result type. The configuration sections are written even without changes, while the optional
// parts at the end appear only when set.
void to_json(json& j, const ImageConfigDiffResult& r) {
  j = json::object();
  j["packages"] = stringListJSON(r.Packages);
  j["runtime_repositories"] = stringListJSON(r.RuntimeRepositories);
  j["runtime_keyring"] = keyValueJSON(r.RuntimeKeyring);
  j["environment"] = keyValueJSON(r.Environment);
  j["annotations"] = keyValueJSON(r.Annotations);
  json accounts = json::object();
  if (r.Accounts.RunAs) accounts["run_as"] = valueChange(*r.Accounts.RunAs);
  accounts["users"] = keyValueJSON(r.Accounts.Users);
  accounts["groups"] = keyValueJSON(r.Accounts.Groups);
  j["accounts"] = std::move(accounts);
  json certificates = json::object();
  for (const auto& [key, group] : {std::pair<const char*, const std::map<std::string, CertificateChange>*>{"added", &r.Certificates.Added},
                                   {"removed", &r.Certificates.Removed},
                                   {"modified", &r.Certificates.Modified}}) {
    // Empty groups are skipped, so equal certificates leave `certificates` as an empty object.
    if (group->empty()) continue;
    json m = json::object();
    for (const auto& [name, change] : *group) boundedjson::AppendNewMember(m, name, certificateChangeJSON(change));
    certificates[key] = std::move(m);
  }
  j["certificates"] = std::move(certificates);
  if (r.GuardedEntrypoint) j["guarded_entrypoint"] = valueChange(*r.GuardedEntrypoint);
  // A command override that is present but unchanged is left out, whereas a preflight diff is
  // written whenever present, so that its unchanged count is shown.
  if (r.CommandOverride && r.CommandOverride->HasChanges()) {
    json c = json::object();
    if (r.CommandOverride->Mode) c["mode"] = valueChange(*r.CommandOverride->Mode);
    if (r.CommandOverride->Command) c["command"] = valueChange(*r.CommandOverride->Command);
    j["command_override"] = std::move(c);
  }
  if (r.Preflight) {
    const PreflightDiff& p = *r.Preflight;
    json pj = json::object();
    if (!p.Added.empty()) {
      json m = json::object();
      for (const auto& [k, e] : p.Added) boundedjson::AppendNewMember(m, k, preflightEntryJSON(e));
      pj["added"] = std::move(m);
    }
    if (!p.Removed.empty()) {
      json m = json::object();
      for (const auto& [k, e] : p.Removed) boundedjson::AppendNewMember(m, k, preflightEntryJSON(e));
      pj["removed"] = std::move(m);
    }
    if (!p.Modified.empty()) {
      json m = json::object();
      for (const auto& [k, change] : p.Modified) {
        json c{{"entry", preflightEntryJSON(change.Entry)}};
        if (!change.Fields.empty()) {
          json f = json::object();
          for (const auto& [name, v] : change.Fields) boundedjson::AppendNewMember(f, name, valueChange(v));
          c["fields"] = std::move(f);
        }
        boundedjson::AppendNewMember(m, k, std::move(c));
      }
      pj["modified"] = std::move(m);
    }
    if (p.Order) pj["order"] = valueChange(*p.Order);
    pj["unchanged"] = p.Unchanged;
    j["preflight"] = std::move(pj);
  }
  if (r.FailMode) j["fail_mode"] = valueChange(*r.FailMode);
}

JSONValue DiffJSON(const ImageConfigDiffResult& result) { return RecordJSON(result); }

}  // namespace zolva::build
