/*
 * Derives what people and scripts see of a session: one-line states, labels, environment notes,
 * and a Summary that becomes JSON. Summarize reads the message once into plain fields, ToJSON
 * writes those out and leaves out empty optional ones, and SummaryJSON chains the two. StateLine
 * tries a series of notes in order of priority and falls back to plainer words. Missing timestamps
 * travel as null pointers and end as empty text or an unset Time. Functions whose answer depends
 * on the clock take now as an argument, except Summarize, which reads it itself.
 */
#include "develop/client/summary.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "develop/forwarding/binding.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/consent.h"
#include "frame/json_value_nlohmann.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

using platform::sandbox::EnumName;
using namespace std::chrono;

// Whole nanoseconds are enough to order the plane's times.
bool before(const Time& a, const Time& b) { return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec); }

// The nanosecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s is 2 s
// minus 0.8 s, so 1.2 s. The result is negative when to comes before from.
Duration between(const Time& from, const Time& to) {
  return seconds(to.sec - from.sec) + nanoseconds(to.nsec - from.nsec);
}

// A protobuf getter returns a zero timestamp when the field is unset, which would print as 1970.
// Null keeps "unset" visible to rfc3339 and timeOf. The pointer aims into the message, so use it
// while the message lives.
const google::protobuf::Timestamp* opt(bool has, const google::protobuf::Timestamp& ts) { return has ? &ts : nullptr; }

std::string lower(const std::string& s) { return gotext::ToLower(s); }


// Demands the deadline as well as the policy, so callers may read keep_running_until after this
// without a check of their own.
bool autoHold(const sv1::Session& s) { return s.idle() == sv1::AUTO_HOLD && s.has_keep_running_until(); }

bool liveOrIdle(const sv1::Session& s) { return s.phase() == sv1::ATTACHED || s.phase() == sv1::IDLE; }

// The ATTACHED phase is not enough: the attachment lapses at attached_until, and at that exact
// moment it already counts as gone.
bool clientAttached(const sv1::Session& s, const Time& now) {
  return s.phase() == sv1::ATTACHED && s.has_attached_until() && before(now, timeOf(&s.attached_until()));
}

// AUTO_HOLD without a deadline gives an empty string, the same as no policy, because autoHold
// needs both.
std::string idlePolicy(const sv1::Session& s) {
  if (s.idle() == sv1::KEEP_RUNNING) return "keep_running";
  if (autoHold(s)) return "auto_hold";
  return "";
}

bool busyPast(const sv1::Session& s, const Time& t) {
  return autoHold(s) && before(t, timeOf(&s.keep_running_until()));
}

// Puts known reason codes into words and passes others through unchanged. For example run_ci and
// lease with the label "db" become "check run, lease db". Codes and label are free text from the
// message, hence the sanitizing at the end.
std::string busyReasons(const sv1::LastBusy& b) {
  std::vector<std::string> words;
  for (const std::string& r : b.reasons()) {
    if (r == "agent-turn") words.push_back("agent turn");
    else if (r == "run_ci") words.push_back("check run");
    else if (r == "lease") words.push_back(b.label().empty() ? "lease" : "lease " + b.label());
    else words.push_back(r);
  }
  return style::SanitizeStripNewlines(gotext::Join(words, ", "));
}

// Speaks only for KEEP_RUNNING sessions that are attached or idle and whose deadline lies ahead;
// otherwise it is empty and StateLine moves on to the next note.
std::string keptNote(const sv1::Session& s, const Time& now) {
  if (s.idle() != sv1::KEEP_RUNNING || !liveOrIdle(s) || !s.has_keep_running_until()) return "";
  Time until = timeOf(&s.keep_running_until());
  if (!before(now, until)) return "";
  return "running, until " + shortDate(until, now);
}

// Explains a hold by recent activity, but only when the numbers show that activity set it. A hold
// of any other length is left to heldNote.
std::string busyNote(const sv1::Session& s, const Time& now) {
  if (!autoHold(s) || !s.has_last_busy() || !s.last_busy().has_time() || !s.has_held_until()) return "";
  Time held = timeOf(&s.held_until());
  if (!before(now, held)) return "";
  Time busy = timeOf(&s.last_busy().time());
  Time keep = timeOf(&s.keep_running_until());
  // Activity holds a session for five minutes, but not beyond keep_running_until. Busy at 10:00
  // gives 10:05 when the limit is 12:00, and 10:03 when the limit is 10:03. Only a held_until
  // equal to that result is put down to activity.
  Time cap = busy;
  cap.sec += 5 * 60;
  if (before(keep, cap)) cap = keep;
  if (!(held == cap)) return "";
  std::string reasons = busyReasons(s.last_busy());
  return "running (busy" + (reasons.empty() ? "" : ": " + reasons) + ", as of " + clockTime(busy, now) +
         "; at most until " + clockTime(keep, now) + ")";
}

// Covers a hold whatever its cause. The "then while busy" ending appears only if automatic holding
// can go on after it, that is, if keep_running_until is later than held_until.
std::string heldNote(const sv1::Session& s, const Time& now) {
  if (!s.has_held_until()) return "";
  Time held = timeOf(&s.held_until());
  if (!before(now, held)) return "";
  return "running, until " + clockTime(held, now) + (busyPast(s, held) ? ", then while busy" : "");
}

// Returns a reference into the session, or to a static empty string, to avoid a copy. It must not
// outlive s.
const std::string& environmentRevision(const sv1::Session& s) {
  static const std::string none;
  if (s.has_source()) return s.source().revision();
  if (s.has_inline_config()) return s.inline_config().revision();
  if (s.has_workspace()) return s.workspace().revision();
  return none;
}

// Leaves out single bindings that do not convert and keeps the rest, whereas bindingsOf drops a
// hostname altogether when its set does not convert.
std::vector<std::string> spellings(const sv1::EndpointConsent& c) {
  std::vector<std::string> out;
  for (const auto& b : c.bindings())
    if (auto converted = forwarding::BindingFromProto(&b)) out.push_back(converted->String());
  return out;
}

std::vector<std::string> bindingsOf(const sv1::Session& s) {
  std::vector<std::string> out;
  for (const auto& c : s.endpoint_consent()) {
    auto converted = forwarding::BindingsFromProto(c.bindings());
    // A failed conversion and an empty set are both skipped, so the list can be shorter than the
    // consent entries and must not be matched to them by position.
    if (!converted || converted->empty()) continue;
    out.push_back(forwarding::BindingSetSpelling(c.hostname(), *converted));
  }
  return out;
}

std::optional<SummaryLastBusy> lastBusyOf(const sv1::Session& s) {
  if (!s.has_last_busy()) return std::nullopt;
  const auto& b = s.last_busy();
  return SummaryLastBusy{rfc3339(opt(b.has_time(), b.time())), {b.reasons().begin(), b.reasons().end()}, b.label()};
}

std::vector<SummaryShared> sharedOf(const sv1::Session& s) {
  std::vector<SummaryShared> out;
  for (const auto& item : s.shared_items())
    out.push_back({item.key().kind() == sv1::SharedItem::INSTRUCTIONS ? "instructions" : "skill", item.key().name(),
                   item.digest(), item.size(), rfc3339(opt(item.has_share_time(), item.share_time()))});
  return out;
}

}  // namespace

// A null pointer gives a Time that is not set, which lastUsed tests for before it computes an age.
Time timeOf(const google::protobuf::Timestamp* ts) {
  if (!ts) return Time{};
  return TimeFromUnix(ts->seconds(), ts->nanos());
}

// Drops the nanoseconds, so two times within the same second print alike.
std::string rfc3339(const google::protobuf::Timestamp* ts) {
  if (!ts) return "";
  return FormatRFC3339(TimeFromUnix(ts->seconds()));
}

// The short machine-readable state: a requested deletion hides the phase, and otherwise the phase
// name is lowercased. Unlike StateLine it does not look at the clock.
std::string State(const sv1::Session& s) {
  if (s.delete_requested()) return "deleting";
  if (s.phase() == sv1::PHASE_UNSPECIFIED) return "unknown";
  return lower(EnumName(s.phase()));
}

// The state in words for people. The same phase can read differently as deadlines pass, and
// deletion again comes before everything else.
std::string StateLine(const sv1::Session& s, const Time& now) {
  if (s.delete_requested()) return "deleting";
  switch (s.phase()) {
    case sv1::CREATING: return "creating";
    case sv1::ATTACHED:
    case sv1::IDLE: {
      // The order sets the priority: a kept session, then a busy one, then a plain hold. All three
      // notes are computed before the loop starts, and the first that is not empty wins.
      for (const std::string& note : {keptNote(s, now), busyNote(s, now), heldNote(s, now)})
        if (!note.empty()) return note;
      // The parking time is shown only while no client is attached and it still lies ahead. In all
      // other cases the line is just "running".
      if (!clientAttached(s, now) && s.has_park_after() && before(now, timeOf(&s.park_after()))) {
        std::string in = human(between(now, timeOf(&s.park_after())));
        if (autoHold(s)) return "idle (parks in " + in + ")";
        return "running, parks in " + in;
      }
      return "running";
    }
    // A parked session past its expire time reads "expired" here although its phase is still
    // PARKED, so State says "parked" for it at the same moment.
    case sv1::PARKED:
      if (!s.has_expire_time()) return "parked";
      if (before(now, timeOf(&s.expire_time()))) return "parked, expires " + shortDate(timeOf(&s.expire_time()), now);
      return "expired";
    case sv1::REAPED: return "expired";
    default: return State(s);
  }
}

// Falls back from the attachment to the last detach and then to creation. For an attached session
// the value can lie in the future, since attached_until is a deadline.
Time usedAt(const sv1::Session& s) {
  if (s.phase() == sv1::ATTACHED && s.has_attached_until()) return timeOf(&s.attached_until());
  if (s.has_last_detach_time()) return timeOf(&s.last_detach_time());
  if (s.has_create_time()) return timeOf(&s.create_time());
  return Time{};
}

// Testing for a current attachment first matters: it catches an attached_until that is still
// ahead, which would otherwise give a negative age. "-" means the session has no usable time at
// all.
std::string lastUsed(const sv1::Session& s, const Time& now) {
  if (clientAttached(s, now)) return "now";
  Time used = usedAt(s);
  if (!used.set) return "-";
  return human(between(used, now)) + " ago";
}

std::string Reattaching(const sv1::Session& s, const Time& now) {
  std::string state = StateLine(s, now);
  std::string used = lastUsed(s, now);
  // Neither "now" nor "-" would read well after "last used", so both are left out.
  if (used != "now" && used != "-") state += "; last used " + used;
  return "Reattaching " + Label(s) + " (" + state + ") \u2026";
}

// Sessions with a source are labelled only when the fallback was used. The others take the
// provenance of the workspace or the inline config, and unspecified becomes empty.
std::string ProvenanceLabel(const sv1::Session& s) {
  if (s.has_source()) return s.source().fallback_used() ? "fallback" : "";
  sv1::Provenance p = s.has_workspace()       ? s.workspace().provenance()
                      : s.has_inline_config() ? s.inline_config().provenance()
                                              : sv1::PROVENANCE_UNSPECIFIED;
  if (p == sv1::PROVENANCE_UNSPECIFIED) return "";
  return lower(EnumName(p));
}

// Reduces the label to its last path component with one slash: "/srv/proj//" and "proj" both
// become "proj/". The root alone would come out as "/", so it is shown as "//" instead.
std::string DirectoryLabel(const sv1::Session& s) {
  if (!s.has_workspace() || s.workspace().label().empty()) return "";
  std::string label = s.workspace().label();
  while (label.size() > 1 && label.back() == '/') label.pop_back();
  if (label == "/") return "//";
  return label.substr(label.rfind('/') == std::string::npos ? 0 : label.rfind('/') + 1) + "/";
}

// Builds one line from the shortened digest, the job if there is one, and the revision. It ends
// with at most one bracketed remark, with a workspace taking precedence over the fallback and
// inline cases.
std::string Environment(const sv1::Session& s) {
  std::string line = "environment " + Short(s.environment_digest().hash());
  if (!s.job().empty()) line += " from job " + s.job();
  line += " at " + Short(environmentRevision(s));
  std::string provenance = ProvenanceLabel(s);
  if (s.has_workspace()) return line + " (directory " + DirectoryLabel(s) + ", " + provenance + ")";
  if (s.has_source() && s.source().fallback_used())
    return line + " (" + provenance + ": the repository has no .zolvane/develop.yaml or .zolvane/ci.yaml)";
  if (!provenance.empty()) return line + " (inline, " + provenance + ")";
  return line;
}

// Empty unless the fallback was used, so callers can test the text itself to decide whether to
// print it.
std::string FallbackNote(const sv1::Session& s) {
  if (!s.has_source() || !s.source().fallback_used()) return "";
  return "environment: the fallback, since " + Short(s.source().revision()) +
         " has no .zolvane/develop.yaml or .zolvane/ci.yaml (see /etc/zolvane/session.yaml; --env <file> for your own)";
}

// Instructions appear under their file path and skills are gathered into one entry after them:
// "skill a" for one, "skills a, b" for several. It is empty when nothing is shared.
std::string SharedLine(const sv1::Session& s) {
  std::vector<std::string> entries, skills;
  for (const auto& item : s.shared_items()) {
    if (item.key().kind() == sv1::SharedItem::INSTRUCTIONS) entries.push_back("~/.claude/CLAUDE.md");
    else if (item.key().kind() == sv1::SharedItem::SKILL) skills.push_back(item.key().name());
  }
  if (skills.size() == 1) entries.push_back("skill " + skills.front());
  if (skills.size() > 1) entries.push_back("skills " + gotext::Join(skills, ", "));
  return gotext::Join(entries, " \u00b7 ");
}

// Returns nothing unless the claim is live at now. As in ServingText, the fields are read without
// a null check, which relies on ClaimLive refusing a null claim.
std::optional<Forwarding> ForwardingAt(const sv1::Session& s, const Time& now) {
  const sv1::ForwardingClaim* claim = s.has_forwarding() ? &s.forwarding() : nullptr;
  int64_t nanos = now.sec * 1000000000 + now.nsec;
  if (!forwarding::ClaimLive(claim, nanos)) return std::nullopt;
  return Forwarding{claim->kind() == sv1::ForwardingClaim::NO_SHELL ? "headless" : "shell",
                    rfc3339(opt(claim->has_since(), claim->since())),
                    {claim->endpoints().begin(), claim->endpoints().end()}};
}

// Copies everything it needs, so the result does not depend on s afterwards. Fields without a
// value stay empty, and that is what ToJSON uses to leave keys out.
Summary Summarize(const sv1::Session& s) {
  Summary out;
  out.Name = s.display_name();
  out.Label = Label(s);
  out.ID = s.name();
  out.ShortID = s.short_id();
  out.State = State(s);
  out.Owner = s.owner();
  out.Repository = forwarding::SessionRepository(s);
  out.Revision = environmentRevision(s);
  // Keeps the full workspace label, unlike DirectoryLabel, which shortens it for display.
  if (s.has_workspace()) out.Directory = s.workspace().label();
  out.WorkspacePending = s.workspace_pending();
  out.Provenance = ProvenanceLabel(s);
  out.Head = s.head();
  out.Branch = s.branch();
  out.Job = s.job();
  out.EnvironmentDigest = s.environment_digest().hash();
  out.ConfigDigest = s.config_digest().hash();
  out.Endpoints.assign(s.endpoints().begin(), s.endpoints().end());
  out.Bindings = bindingsOf(s);
  for (const auto& c : s.endpoint_consent())
    out.EndpointConsent.push_back({c.hostname(), EnumName(c.source()), c.revision(), spellings(c)});
  // The one field that depends on the clock: two summaries of the same message can differ here
  // once the claim lapses.
  out.Forwarding = ForwardingAt(s, Now());
  if (s.has_claude_vertex()) out.ClaudeVertex = s.claude_vertex();
  out.CreateTime = rfc3339(opt(s.has_create_time(), s.create_time()));
  out.LastDetachTime = rfc3339(opt(s.has_last_detach_time(), s.last_detach_time()));
  out.AttachedUntil = rfc3339(opt(s.has_attached_until(), s.attached_until()));
  out.HeldUntil = rfc3339(opt(s.has_held_until(), s.held_until()));
  out.Idle = idlePolicy(s);
  out.KeepRunningUntil = rfc3339(opt(s.has_keep_running_until(), s.keep_running_until()));
  out.LastBusy = lastBusyOf(s);
  out.Shared = sharedOf(s);
  out.AgentContexts = s.agent_contexts();
  out.Caches = s.caches();
  out.GitHubOwner = s.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER;
  out.ParkAfter = rfc3339(opt(s.has_park_after(), s.park_after()));
  out.ExpireTime = rfc3339(opt(s.has_expire_time(), s.expire_time()));
  out.Message = s.message();
  out.DeleteRequested = s.delete_requested();
  return out;
}

namespace {

using json = nlohmann::ordered_json;

// These helpers write a key only when it has something to say, so readers of the JSON must take a
// missing key as empty or false.
void put(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
// False is not written at all. Pass text as std::string: a string literal would convert to bool
// before it converts to std::string, and the key would come out as true.
void put(json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
void put(json& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace

// The first five keys are written even when empty; most later ones appear only with a value. The
// JSON type keeps insertion order, so the order of these lines is the order of the output.
nlohmann::ordered_json ToJSON(const Summary& s) {
  json j;
  j["name"] = s.Name;
  j["label"] = s.Label;
  j["id"] = s.ID;
  j["short_id"] = s.ShortID;
  j["state"] = s.State;
  put(j, "owner", s.Owner);
  put(j, "repository", s.Repository);
  put(j, "revision", s.Revision);
  put(j, "directory", s.Directory);
  put(j, "workspace_pending", s.WorkspacePending);
  put(j, "provenance", s.Provenance);
  put(j, "head", s.Head);
  put(j, "branch", s.Branch);
  put(j, "job", s.Job);
  put(j, "environment_digest", s.EnvironmentDigest);
  put(j, "config_digest", s.ConfigDigest);
  put(j, "endpoints", s.Endpoints);
  put(j, "bindings", s.Bindings);
  if (!s.EndpointConsent.empty()) {
    json list = json::array();
    for (const auto& c : s.EndpointConsent) {
      json e;
      e["hostname"] = c.Hostname;
      e["source"] = c.Source;
      // Revision 0 is left out, so a missing revision means 0.
      if (c.Revision != 0) e["revision"] = c.Revision;
      put(e, "bindings", c.Bindings);
      list.push_back(e);
    }
    j["endpoint_consent"] = list;
  }
  if (s.Forwarding) {
    json f;
    f["kind"] = s.Forwarding->Kind;
    put(f, "since", s.Forwarding->Since);
    put(f, "endpoints", s.Forwarding->Endpoints);
    j["forwarding"] = f;
  }
  if (s.ClaudeVertex) {
    // Starts as an object on purpose: if project and region are both empty the result is {} and
    // not null, which still shows that the setting exists. last_busy below does the same.
    json v = json::object();
    put(v, "project", s.ClaudeVertex->project());
    put(v, "region", s.ClaudeVertex->region());
    j["claude_vertex"] = v;
  }
  put(j, "create_time", s.CreateTime);
  put(j, "last_detach_time", s.LastDetachTime);
  put(j, "attached_until", s.AttachedUntil);
  put(j, "held_until", s.HeldUntil);
  put(j, "idle", s.Idle);
  put(j, "keep_running_until", s.KeepRunningUntil);
  if (s.LastBusy) {
    json b = json::object();
    put(b, "time", s.LastBusy->Time);
    put(b, "reasons", s.LastBusy->Reasons);
    put(b, "label", s.LastBusy->Label);
    j["last_busy"] = b;
  }
  if (!s.Shared.empty()) {
    json list = json::array();
    for (const auto& item : s.Shared) {
      json e;
      // Kind, name, digest and size are written for every shared item, even when empty or 0; only
      // the share time is optional.
      e["kind"] = item.Kind;
      e["name"] = item.Name;
      e["digest"] = item.Digest;
      e["size"] = item.Size;
      put(e, "share_time", item.ShareTime);
      list.push_back(e);
    }
    j["shared"] = list;
  }
  put(j, "agent_contexts", s.AgentContexts);
  put(j, "caches", s.Caches);
  put(j, "github_owner", s.GitHubOwner);
  put(j, "park_after", s.ParkAfter);
  put(j, "expire_time", s.ExpireTime);
  put(j, "message", s.Message);
  put(j, "delete_requested", s.DeleteRequested);
  return j;
}

// Takes the session straight to the frame's JSON value, with Summarize reading the current time on
// the way.
JSONValue SummaryJSON(const sv1::Session& s) { return FromOrderedJSON(ToJSON(Summarize(s))); }

}  // namespace zolva::develop
