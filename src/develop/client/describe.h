// Everything the develop tools say about one session, in words, and its
// JSON form as a light value: the part of summary.h a command reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "develop/session/git.h"
#include "develop/session/held.h"
#include "develop/session/phrases.h"
#include "frame/json_value.h"

namespace zolva::develop {

// The timestamp as a time (the zero time when absent).
Time timeOf(const google::protobuf::Timestamp* ts);
// RFC 3339 in UTC with whole seconds; empty when absent.
std::string rfc3339(const google::protobuf::Timestamp* ts);

struct Forwarding {
  std::string Kind;  // "shell" or "headless"
  std::string Since;
  std::vector<std::string> Endpoints;
};

struct SummaryEndpointConsent {
  std::string Hostname, Source;
  int64_t Revision = 0;
  std::vector<std::string> Bindings;
};

struct SummaryLastBusy {
  std::string Time;
  std::vector<std::string> Reasons;
  std::string Label;
};

struct SummaryShared {
  std::string Kind, Name, Digest;
  int64_t Size = 0;
  std::string ShareTime;
};

struct Summary {
  std::string Name, Label, ID, ShortID, State, Owner, Repository, Revision, Directory;
  bool WorkspacePending = false;
  std::string Provenance, Head, Branch, Job, EnvironmentDigest, ConfigDigest;
  std::vector<std::string> Endpoints, Bindings;
  std::vector<SummaryEndpointConsent> EndpointConsent;
  std::optional<develop::Forwarding> Forwarding;
  Held<sv1::ClaudeVertex> ClaudeVertex;
  std::string CreateTime, LastDetachTime, AttachedUntil, HeldUntil, Idle, KeepRunningUntil;
  std::optional<SummaryLastBusy> LastBusy;
  std::vector<SummaryShared> Shared;
  bool AgentContexts = false, Caches = false, GitHubOwner = false;
  std::string ParkAfter, ExpireTime, Message;
  bool DeleteRequested = false;
};

Summary Summarize(const sv1::Session& s);
// The JSON form: keys in the record's order, empty ones left out but for
// name, label, id, short_id and state (ToJSON in summary.h, as a JSONValue).
JSONValue SummaryJSON(const sv1::Session& s);

std::string State(const sv1::Session& s);
std::string StateLine(const sv1::Session& s, const Time& now);
std::string Reattaching(const sv1::Session& s, const Time& now);
std::string Environment(const sv1::Session& s);
std::string ProvenanceLabel(const sv1::Session& s);
std::string FallbackNote(const sv1::Session& s);
std::string DirectoryLabel(const sv1::Session& s);
std::string SharedLine(const sv1::Session& s);
std::optional<develop::Forwarding> ForwardingAt(const sv1::Session& s, const Time& now);
// When the session was last used (the zero time when never).
Time usedAt(const sv1::Session& s);
std::string lastUsed(const sv1::Session& s, const Time& now);

}  // namespace zolva::develop
