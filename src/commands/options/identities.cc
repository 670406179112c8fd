/*
 * Defines the flags of the identity commands, checks how they combine, and builds the
 * facade::Identity records for the create commands. There the order is AddFlags, flag parsing,
 * Validate, then the matching identityFrom function, which still checks the fields it cannot do
 * without. Each builder that works from flags starts with the name and description and fills in
 * one kind of relationship. Values typed as plain text are escaped before they go into a generated
 * regular expression, while claim patterns are kept as written. Update has no builder here; its
 * Complete records which flags were typed.
 */
#include "commands/options/identities.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/gotext.h"
#include "base/timefmt.h"
#include "cli/command.h"
#include "cmdkit/identity_listing.h"
#include "frame/zolverr.h"
#include "primitives/validation/validation.h"

namespace zolva::options {

namespace facade = platform::facade;

namespace {

constexpr char kExpirationHelp[] =
    "The time when the issuer_keys will expire. Defaults to / Maximum of 30 days after creation time (yyyy-mm-dd).";
// The issuer, subject, audience and key texts are shared by create and update, so that both
// commands describe these flags in the same words.
constexpr char kIssuerHelp[] = "The issuer of the identity.";
constexpr char kIssuerPatternHelp[] = "A pattern to match the issuer of the identity.";
constexpr char kSubjectHelp[] = "The subject of the identity.";
constexpr char kSubjectPatternHelp[] = "A pattern to match the subject of the identity.";
constexpr char kAudienceHelp[] = "The audience of the identity (optional).";
constexpr char kAudiencePatternHelp[] = "A pattern to match the audience of the identity (optional).";
constexpr char kIssuerKeysHelp[] = "JWKS-formatted public keys for the issuer.";
constexpr char kAccountIDHelp[] = "The ID of the AWS account.";
// Update hands this to parseClaimPatterns as the front of the message, ahead of RE2's own error
// text. The create paths omit that argument and take its declared default.
constexpr char kInvalidClaimPattern[] = "claim-pattern is not a valid regular expression: ";

// A value of the claim-pattern flag: every occurrence, under either name, is
// one more element (commas stay inside it).
class appendValue final : public cli::Value {
 public:
  // Only the pointer is kept: the vector belongs to the options struct and must outlive the flag.
  // Two instances may share one vector, as addClaimPatternFlags arranges for its two spellings.
  explicit appendValue(std::vector<std::string>* target) : target_(target) {}
  // For display only. Elements may contain commas themselves, so this text cannot be split back
  // into the list.
  std::string String() const override { return "[" + gotext::Join(*target_, ",") + "]"; }
  // Appends without checking, so a malformed pair is found later by parseClaimPatterns. A value
  // such as "team:a{1,2}" stays one element, where splitting at commas would break the expression.
  Status Set(std::string_view text) override {
    target_->emplace_back(text);
    return OkStatus();
  }
  std::string Type() const override { return "stringArray"; }

 private:
  std::vector<std::string>* target_;
};

std::string joinPieces(const std::vector<std::string>& pieces) { return gotext::Join(pieces, " "); }

// Quoted: a value put into a pattern matches only itself.
std::string quote(std::string_view value) { return RE2::QuoteMeta(re2::StringPiece(value.data(), value.size())); }

// An empty string is not blank. That lets an omitted audience pass, while one made only of spaces
// is refused.
bool blank(const std::string& s) { return !s.empty() && gotext::TrimSpace(s).empty(); }

// Accepts an optional sign followed by decimal digits whose value fits in 64 bits. Callers keep
// the original text, so leading zeros in an account number survive.
bool isDecimalInt64(const std::string& s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  // Needed beside from_chars: for "+-5" the plus is skipped below, and from_chars would then
  // accept "-5". This loop sees the second sign and refuses.
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int64_t value = 0;
  // from_chars understands a leading minus but not a plus, so the plus is stepped over. front()
  // has a character to read because an empty string was refused above.
  const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
  // Text too large for int64_t, such as 9223372036854775808, fails through ec; the end test
  // demands that the whole string was used.
  return ec == std::errc() && end == s.data() + s.size();
}

// The common start of the records built from flags; each builder then adds its own relationship.
facade::Identity named(const CreateIdentityOptionsBase& o) {
  facade::Identity id;
  id.Name = o.Humanize.Name;
  id.Description = o.Humanize.Description;
  return id;
}

}  // namespace

// ---- The base.

void CreateIdentityOptionsBase::AddFlags(cli::Command& cmd, bool hideRole) {
  Interactive.AddFlags(cmd);
  Humanize.AddFlags(cmd);
  Group.AddFlags(cmd, "The name or id of the parent location to create this identity under.");
  cmd.LocalFlags().StringSliceVar(&Role, "role", "", {},
                                  "A comma separated list of names or IDs of roles to bind this identity to "
                                  "(optional).");
  // Hidden but still registered, so that a typed --role reaches the delegate's Validate and gets
  // its explanation instead of an unknown-flag error.
  if (hideRole) (void)cmd.LocalFlags().MarkHidden("role");
}

Status CreateIdentityOptionsBase::Validate() const {
  // Tested first so that a missing name gets its own message, whatever ValidateName says about an
  // empty string.
  if (Humanize.Name.empty()) return NewError("name is required");
  return validation::ValidateName(Humanize.Name);
}

std::string CreateIdentityOptionsBase::Tail() {
  return "[--parent=PARENT] [--description=DESC] [--role=ROLE,ROLE,...]";
}

// The underscore spelling is registered for create only. UpdateIdentityOptions::Complete asks
// about "claim-pattern" alone, so registering the second spelling for update would let its use go
// unnoticed there.
void addClaimPatternFlags(cli::Command& cmd, std::vector<std::string>* target, const std::string& usage,
                          bool withUnderscore) {
  auto& f = cmd.LocalFlags();
  if (withUnderscore) {
    // Each flag owns its own value object, but both append to the same vector. "--claim_pattern
    // a:1 --claim-pattern b:2" therefore yields a:1 and b:2, in the order typed.
    f.Var(std::make_unique<appendValue>(target), "claim_pattern", "", usage);
    (void)f.MarkHidden("claim_pattern");
  }
  f.Var(std::make_unique<appendValue>(target), "claim-pattern", "", usage);
}

// Turns claim:pattern texts into a map from claim name to pattern. The first bad value ends the
// work with an error and no partial map. An empty list gives an empty map.
Result<std::map<std::string, std::string>> parseClaimPatterns(const std::vector<std::string>& values,
                                                              const std::string& invalid) {
  std::map<std::string, std::string> patterns;
  RE2::Options options;
  options.set_perl_classes(true);
  // RE2 would otherwise log a bad pattern itself, in addition to the error returned here.
  options.set_log_errors(false);
  for (const std::string& value : values) {
    // The first colon divides the pair, so the pattern may contain more of them: "sub:repo:x"
    // gives claim "sub" and pattern "repo:x". A claim name cannot contain one.
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
      return Errorf("claim-pattern {} must be claim:pattern, with a \":\" after the claim name", gotext::Quote(value));
    }
    std::string pattern = value.substr(colon + 1);
    // Compiled only to find out whether the pattern is valid; what goes into the map is the text.
    RE2 compiled(pattern, options);
    if (!compiled.ok()) return NewError(invalid + compiled.error());
    // A repeated claim replaces the earlier one: "tier:a" followed by "tier:b" leaves only "b".
    patterns[value.substr(0, colon)] = std::move(pattern);
  }
  return patterns;
}

// ---- create

void CreateIdentityOptions::AddFlags(cli::Command& cmd) {
  CreateIdentityOptionsBase::AddFlags(cmd);
  auto& f = cmd.LocalFlags();
  f.StringVar(&Filename, "filename", "f", "", "A file that contains the identity definition, in either YAML or JSON.");
  f.StringVar(&ServicePrincipal, "service-principal", "", "",
              "The service principal that is allowed to assume this identity.");
  f.StringVar(&Issuer, "identity-issuer", "", "", kIssuerHelp);
  f.StringVar(&IssuerPattern, "identity-issuer-pattern", "", "", kIssuerPatternHelp);
  f.StringVar(&Subject, "subject", "", "", kSubjectHelp);
  f.StringVar(&SubjectPattern, "subject-pattern", "", "", kSubjectPatternHelp);
  f.StringVar(&Audience, "audience", "", "", kAudienceHelp);
  f.StringVar(&AudiencePattern, "audience-pattern", "", "", kAudiencePatternHelp);
  f.StringVar(&IssuerKeys, "issuer-keys", "", "", kIssuerKeysHelp);
  f.StringVar(&Expiration, "expiration", "", "", kExpirationHelp);
  addClaimPatternFlags(cmd, &ClaimPatterns,
                       "A comma-separated list of claim:pattern pairs of custom claims to match for this identity "
                       "(optional).",
                       true);
}

// The alternatives in braces follow the file, claim match and static key branches of Validate. The
// text is written by hand, so a change to those rules has to be repeated here.
std::string CreateIdentityOptions::Use() {
  return "{--filename FILE | {--identity-issuer=ISS | --identity-issuer-pattern=PAT} {--subject=SUB | "
         "--subject-pattern=PAT} [--audience=AUD | --audience-pattern=PAT] "
         "[--claim-pattern=claim:pattern,claim:pattern...] | --identity-issuer=ISS --issuer-keys=KEYS --subject=SUB "
         "[--expiration=yyyy-mm-dd]} " +
         Tail();
}

// Chooses the rules by what was given: a file first, then issuer keys, then claim matching.
// Missing issuers and subjects are not reported here but in identityFromOptions.
Status CreateIdentityOptions::Validate() const {
  ZOLVA_RETURN_IF_ERROR(CreateIdentityOptionsBase::Validate());
  if (!Filename.empty()) {
    // Pairs each flag's value with its refusal. The loop stops at the first one set, so the order
    // of the table decides which message the user sees when several are given.
    const std::pair<const std::string*, const char*> refused[] = {
        {&Issuer, "identity-issuer cannot be used with filename"},
        {&IssuerPattern, "identity-issuer-pattern cannot be used with filename"},
        {&Subject, "subject cannot be used with filename"},
        {&SubjectPattern, "subject-pattern cannot be used with filename"},
        {&Audience, "audience cannot be used with filename"},
        {&AudiencePattern, "audience-pattern cannot be used with filename"},
        {&IssuerKeys, "issuer-keys cannot be used with filename"},
        {&Expiration, "expiration cannot be used with filename"},
    };
    for (const auto& [value, message] : refused)
      if (!value->empty()) return NewError(message);
  } else if (!IssuerKeys.empty()) {
    // A static identity names its issuer, subject and audience exactly, so none of the pattern
    // forms is allowed beside issuer keys.
    if (!IssuerPattern.empty())
      return NewError("static identity must include identity-issuer, not identity-issuer-pattern");
    if (!SubjectPattern.empty()) return NewError("static identity must include subject, not subject-pattern");
    if (!AudiencePattern.empty()) return NewError("audience-pattern cannot be used with a static identity");
    if (blank(Audience)) return NewError("audience cannot be blank");
  } else {
    // An exact value and a pattern for the same claim exclude each other. Without this,
    // identityFromOptions would take the exact value and drop the pattern without a word.
    if (!Issuer.empty() && !IssuerPattern.empty())
      return NewError("identity-issuer and identity-issuer-pattern can't be used together");
    if (!Subject.empty() && !SubjectPattern.empty())
      return NewError("subject and subject-pattern can't be used together");
    if (!Audience.empty() && !AudiencePattern.empty())
      return NewError("audience and audience-pattern can't be used together");
    if (!Expiration.empty()) return NewError("expiration can't be included in a claim match identity");
  }
  // A claim pattern without its claim name is refused before anything is made.
  if (Filename.empty() && ServicePrincipal.empty() && IssuerKeys.empty())
    ZOLVA_RETURN_IF_ERROR(parseClaimPatterns(ClaimPatterns));
  // Only static identities get here with a date, as the file and claim match branches have already
  // refused one. The parsed value is dropped; identityFromOptions parses the text again when it
  // builds the record.
  if (!Expiration.empty()) ZOLVA_RETURN_IF_ERROR(ParseDate(Expiration));
  return OkStatus();
}

// A service principal takes precedence, then the absence of issuer keys selects a claim match, and
// otherwise the record carries static keys. Filename is not looked at, so the caller has to choose
// identityFromFile for that case.
Result<facade::Identity> identityFromOptions(const CreateIdentityOptions* o) {
  if (!o) return NewError("nil options");
  facade::Identity id = named(*o);
  if (!o->ServicePrincipal.empty()) {
    // Zero is the lookup's answer for a name it does not know. The record stores the name, not the
    // number.
    if (facade::ServicePrincipalV1Number(o->ServicePrincipal) == 0)
      return Errorf("invalid service principal: {}", gotext::Quote(o->ServicePrincipal));
    id.ServicePrincipal = o->ServicePrincipal;
    return id;
  }
  if (o->IssuerKeys.empty()) {
    facade::ClaimMatch cm;
    // Exactly one of the two issuer fields is filled, and the same holds for the subject below.
    // Having neither is an error.
    if (!o->Issuer.empty())
      cm.Issuer = o->Issuer;
    else if (!o->IssuerPattern.empty())
      cm.IssuerPattern = o->IssuerPattern;
    else
      return NewError("issuer or issuer pattern is required");
    if (!o->Subject.empty())
      cm.Subject = o->Subject;
    else if (!o->SubjectPattern.empty())
      cm.SubjectPattern = o->SubjectPattern;
    else
      return NewError("subject or subject pattern is required");
    // Unlike issuer and subject, the audience is optional: with neither form given, an empty
    // pattern is assigned and no error is raised.
    if (!o->Audience.empty())
      cm.Audience = o->Audience;
    else
      cm.AudiencePattern = o->AudiencePattern;
    ZOLVA_ASSIGN_OR_RETURN(cm.ClaimPatterns, parseClaimPatterns(o->ClaimPatterns));
    id.ClaimMatch = std::move(cm);
    return id;
  }
  // Validate does not test for these two, so this is where a static identity without an issuer or
  // a subject is refused.
  if (o->Issuer.empty()) return NewError("issuer is required with issuer-keys");
  if (o->Subject.empty()) return NewError("subject is required with issuer-keys");
  facade::StaticKeys keys;
  keys.Issuer = o->Issuer;
  keys.Subject = o->Subject;
  keys.IssuerKeys = o->IssuerKeys;
  // The record takes a list, but the flag supplies at most one audience. Without the flag the list
  // stays as StaticKeys initialises it.
  if (!o->Audience.empty()) keys.Audiences = {o->Audience};
  if (!o->Expiration.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(keys.Expiration, ParseDate(o->Expiration));
  }
  id.StaticKeys = std::move(keys);
  return id;
}

// The file describes the whole identity: no flag value, the name included, is merged into it here.
// The read is capped at kMaxSettingsFileBytes, and read and decoding errors go back to the caller.
Result<facade::Identity> identityFromFile(const std::string& path) {
  if (path.empty()) return NewError("no file to parse");
  ZOLVA_ASSIGN_OR_RETURN(std::string bytes, files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::OfNamed(path)));
  return facade::UnmarshalIdentityJSON(bytes);
}

// ---- create delegate

void CreateDelegateIdentityOptions::AddFlags(cli::Command& cmd) {
  CreateIdentityOptionsBase::AddFlags(cmd, /*hideRole=*/true);
  cmd.LocalFlags().StringVar(&Subject, "subject", "", "",
                             "The Zolvane identity ID allowed to mint grants for this delegate (default: your own).");
}

Status CreateDelegateIdentityOptions::Validate() const {
  ZOLVA_RETURN_IF_ERROR(CreateIdentityOptionsBase::Validate());
  // Has to be an explicit refusal, since the flag is only hidden for this command and would
  // otherwise be accepted without effect.
  if (!Role.empty()) {
    return NewError(
        "--role is not valid for a delegate: a delegate holds no role bindings, and its access comes only "
        "from a grant (zolva auth token --delegate=NAME --role=ROLE --scope=GROUP)");
  }
  return OkStatus();
}

// ---- create github

void CreateGitHubActionIdentityOptions::AddFlags(cli::Command& cmd) {
  CreateIdentityOptionsBase::AddFlags(cmd);
  auto& f = cmd.LocalFlags();
  f.StringVar(&Repo, "github-repo", "", "", "The name of a GitHub repo where the action executes.");
  f.StringVar(&Ref, "github-ref", "", "", "The branch reference for the executing action (optional).");
  f.StringVar(&Audience, "github-audience", "", "", "The audience for the GitHub OIDC token");
  cmd.MarkFlagRequired("github-repo");
}

std::string CreateGitHubActionIdentityOptions::Use() {
  return joinPieces({"--github-repo=REPO", "[--github-ref=REF]", "[--github-audience=AUD]", Tail()});
}

Status CreateGitHubActionIdentityOptions::Validate() const {
  ZOLVA_RETURN_IF_ERROR(CreateIdentityOptionsBase::Validate());
  // "owner/repo" gives two parts, while "owner" and "a/b/c" fail the count. "/repo" does give two,
  // the first of them empty, and so gets the message about the owner.
  std::vector<std::string> parts = gotext::Split(Repo, "/");
  if (parts.size() != 2) return NewError("github-repo must be in the form 'owner/repo'");
  if (parts[0].empty()) return NewError("github-repo owner name cannot be empty");
  if (parts[1].empty()) return NewError("github-repo repo name cannot be empty");
  return OkStatus();
}

Result<facade::Identity> identityFromGitHubOptions(const CreateGitHubActionIdentityOptions* o) {
  if (!o) return NewError("nil options");
  if (o->Repo.empty()) return NewError("github-repo can't be empty");
  // An empty ref becomes a wildcard, while a given one is quoted and matches literally, so a "*"
  // in it is not a wildcard as it is for GitLab.
  std::string ref = o->Ref.empty() ? ".*" : quote(o->Ref);
  facade::Identity id = named(*o);
  facade::ClaimMatch cm;
  cm.Issuer = kGitHubActionsIssuer;
  // For repo "acme/app" and no ref this gives "^repo:acme\/app:ref:.*$", the slash being escaped
  // by quote. The anchors keep a longer repository name from matching. The ":ref:" part is fixed,
  // so a subject without it does not match even when no ref was given.
  cm.SubjectPattern = fmt::format("^repo:{}:ref:{}$", quote(o->Repo), ref);
  cm.Audience = o->Audience;
  id.ClaimMatch = std::move(cm);
  return id;
}

// ---- create gitlab

void CreateGitlabIdentityOptions::AddFlags(cli::Command& cmd) {
  CreateIdentityOptionsBase::AddFlags(cmd);
  auto& f = cmd.LocalFlags();
  f.StringVar(
      &ProjectPath, "project-path", "", "",
      "The name of a Gitlab project where the action executes in the form \"group-name/project-name[/foo/bar]\". "
      "You can use a \"*\" for project-name (or sub-projects) to match any project in the group.");
  f.StringVar(&RefType, "ref-type", "", "",
              "The type of reference for the executing action, must be either \"tag\" or \"branch\".");
  f.StringVar(&Ref, "ref", "", "",
              "The reference for the executing action. If left empty or \"*\", all references will match.");
  cmd.MarkFlagRequired("project-path");
  cmd.MarkFlagRequired("ref-type");
}

std::string CreateGitlabIdentityOptions::Use() {
  return joinPieces({"--project-path=GITLAB-GROUP/GITLAB-PROJECT", "--ref-type={tag|branch}", "[--ref=REF]", Tail()});
}

Status CreateGitlabIdentityOptions::Validate() const {
  ZOLVA_RETURN_IF_ERROR(CreateIdentityOptionsBase::Validate());
  std::vector<std::string> parts = gotext::Split(ProjectPath, "/");
  if (parts.size() < 2) return NewError("project-path must be in the form 'group-name/project-name[/foo/bar]'");
  // The group must be a real name: identityFromGitlabOptions treats "*" as a wildcard only after
  // the first part, so here it could never mean "any group".
  if (parts[0].empty() || parts[0] == "*") return NewError("project-path group name cannot be empty or \"*\"");
  if (parts[1].empty()) return NewError("project-path project name cannot be empty");
  // The value goes literally into the subject pattern, where any other word would yield an
  // identity that no branch or tag token matches.
  if (RefType != "tag" && RefType != "branch") return NewError("ref-type must be either \"tag\" or \"branch\"");
  return OkStatus();
}

Result<facade::Identity> identityFromGitlabOptions(const CreateGitlabIdentityOptions* o) {
  if (!o) return NewError("nil options");
  if (o->ProjectPath.empty()) return NewError("project-path can't be empty");
  // Empty and "*" both mean any reference, but ".+" still demands at least one character.
  std::string ref = o->Ref.empty() || o->Ref == "*" ? ".+" : quote(o->Ref);
  std::vector<std::string> parts = gotext::Split(o->ProjectPath, "/");
  for (size_t i = 0; i < parts.size(); ++i) parts[i] = i > 0 && parts[i] == "*" ? "[^\\/:]+" : quote(parts[i]);
  facade::Identity id = named(*o);
  facade::ClaimMatch cm;
  cm.Issuer = kGitLabIssuer;
  // There is no audience flag for this command: the token's audience has to equal the issuer.
  cm.Audience = kGitLabIssuer;
  cm.SubjectPattern =
      fmt::format("^project_path:{}:ref_type:{}:ref:{}$", gotext::Join(parts, "\\/"), quote(o->RefType), ref);
  id.ClaimMatch = std::move(cm);
  return id;
}

// ---- create aws role / user: one principal kind each, same flags and rules.

namespace {

// The patterns double as fmt format strings: arnPattern needs three placeholders and idPattern
// one. A literal brace in them, such as a regex repeat count, would have to be doubled.
struct awsKind {
  const char* noun;        // "role", "user"
  const char* idPrefix;    // what every unique id of the kind starts with
  const char* arnPattern;  // partition, account, name
  const char* idPattern;   // the quoted unique id, or anyID
  const char* anyID;
};
// A role is seen through its sessions, so both of its patterns end in a free part for the session
// name. Account 123456789012 and role ci give "^arn:aws:sts::123456789012:assumed-role/ci/(.+)$",
// and without an id "^AROA(.+):(.+)$".
constexpr awsKind kAWSRole{"role", "AROA", "^arn:{}:sts::{}:assumed-role/{}/(.+)$", "^{}:(.+)$", "AROA(.+)"};
// A user has no session part: name ci gives an ARN pattern ending in ":user/ci$", and a missing id
// gives "^AIDA(.+)$".
constexpr awsKind kAWSUser{"user", "AIDA", "^arn:{}:iam::{}:user/{}$", "^{}$", "AIDA(.+)"};

// Filled by position at both call sites. All four have the same type, so a swapped pair compiles
// and binds a flag to the wrong field.
struct awsFields {
  std::string *account, *name, *id, *partition;
};

void addAWSFlags(cli::Command& cmd, const awsKind& k, awsFields f) {
  auto& flags = cmd.LocalFlags();
  // Kept in a variable because registering the flag and marking it required must use the same
  // text.
  std::string name = fmt::format("aws-{}-name", k.noun);
  flags.StringVar(f.account, "aws-account-id", "", "", kAccountIDHelp);
  flags.StringVar(f.name, name, "", "", fmt::format("The name of the IAM {}.", k.noun));
  flags.StringVar(f.id, fmt::format("aws-{}-id", k.noun), "", "", fmt::format("The unique ID of the IAM {}.", k.noun));
  flags.StringVar(f.partition, "aws-partition", "", "aws",
                  fmt::format("The partition in which the {} is located. For instance: aws, aws-cn or aws-us-gov.",
                              k.noun));
  cmd.MarkFlagRequired("aws-account-id");
  cmd.MarkFlagRequired(name);
}

std::string awsUse(const awsKind& k) {
  return joinPieces({"--aws-account-id=ACCOUNT", fmt::format("--aws-{}-name=NAME", k.noun),
                     fmt::format("[--aws-{}-id=ID]", k.noun), "[--aws-partition=PARTITION]",
                     CreateIdentityOptionsBase::Tail()});
}

Status validateAWS(const CreateIdentityOptionsBase& base, const awsKind& k, const std::string& account,
                   const std::string& id) {
  // This relies on Validate being non-virtual: a virtual call would land in the role's or user's
  // own Validate, which calls this function again without end.
  ZOLVA_RETURN_IF_ERROR(base.Validate());
  // The id is optional. The prefix test catches an id of the wrong kind, such as an AIDA id given
  // for a role.
  if (!id.empty() && !gotext::HasPrefix(id, k.idPrefix))
    return Errorf("aws-{}-id should have the prefix {}", k.noun, k.idPrefix);
  if (!isDecimalInt64(account)) return NewError("aws-account-id should be a numeric value");
  return OkStatus();
}

// Builds both kinds, with the differences held in k. The empty name is refused here because
// validateAWS is not given the name.
Result<facade::Identity> identityFromAWS(const CreateIdentityOptionsBase& base, const awsKind& k,
                                         const std::string& account, const std::string& name, const std::string& id,
                                         const std::string& partition) {
  if (account.empty()) return NewError("account-id can't be empty");
  if (name.empty()) return Errorf("{}-name can't be empty", k.noun);
  facade::Identity identity = named(base);
  facade::AWSIdentity aws;
  aws.AwsAccount = account;
  // fmt::runtime is needed because the format comes from the table and is not a compile-time
  // constant. An empty partition falls back to "aws", the flag's own default.
  aws.ArnPattern =
      fmt::format(fmt::runtime(k.arnPattern), quote(partition.empty() ? "aws" : partition), quote(account), quote(name));
  // anyID goes in unquoted because it is itself a regular expression, while a given id is quoted
  // to match only itself.
  aws.UserIDPattern = fmt::format(fmt::runtime(k.idPattern), id.empty() ? k.anyID : quote(id));
  identity.AWSIdentity = std::move(aws);
  return identity;
}

}  // namespace

void CreateAWSRoleIdentityOptions::AddFlags(cli::Command& cmd) {
  CreateIdentityOptionsBase::AddFlags(cmd);
  // The order must follow awsFields: account, name, id, partition.
  addAWSFlags(cmd, kAWSRole, {&AccountID, &RoleName, &RoleID, &Partition});
}
std::string CreateAWSRoleIdentityOptions::Use() { return awsUse(kAWSRole); }
Status CreateAWSRoleIdentityOptions::Validate() const { return validateAWS(*this, kAWSRole, AccountID, RoleID); }
Result<facade::Identity> identityFromAWSRoleOptions(const CreateAWSRoleIdentityOptions* o) {
  if (!o) return NewError("nil options");
  return identityFromAWS(*o, kAWSRole, o->AccountID, o->RoleName, o->RoleID, o->Partition);
}

void CreateAWSUserIdentityOptions::AddFlags(cli::Command& cmd) {
  CreateIdentityOptionsBase::AddFlags(cmd);
  addAWSFlags(cmd, kAWSUser, {&AccountID, &UserName, &UserID, &Partition});
}
std::string CreateAWSUserIdentityOptions::Use() { return awsUse(kAWSUser); }
Status CreateAWSUserIdentityOptions::Validate() const { return validateAWS(*this, kAWSUser, AccountID, UserID); }
Result<facade::Identity> identityFromAWSUserOptions(const CreateAWSUserIdentityOptions* o) {
  if (!o) return NewError("nil options");
  return identityFromAWS(*o, kAWSUser, o->AccountID, o->UserName, o->UserID, o->Partition);
}

// ---- list, delete, update

void ListIdentitiesOptions::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the parent location to list identities from.");
  auto& f = cmd.LocalFlags();
  std::string kinds = gotext::Join(IdentityKinds(), ", ");
  f.BoolVar(&Recursive, "recursive", "", true,
            "List identities from the parent location and all nested locations. Set to false to list only the "
            "parent location.");
  f.StringVar(&Name, "name", "", "", "Filter identities by name.");
  // An alias bound to the same field as --type, so if both are typed the later one counts.
  f.StringVar(&Type, "relationship", "", "", fmt::format("Filter identities by relationship type ({}).", kinds));
  (void)f.MarkHidden("relationship");
  f.StringVar(&Type, "type", "", "", fmt::format("Filter identities by type (one of {}).", kinds));
  f.BoolVar(&Expired, "expired", "", false, "Return only expired static identities.");
}

// No type means no filter. Otherwise the text must equal one of IdentityKinds() exactly, case
// included.
Status ListIdentitiesOptions::Validate() const {
  if (Type.empty()) return OkStatus();
  for (const std::string& kind : IdentityKinds())
    if (kind == Type) return OkStatus();
  // Unlike the plain refusals elsewhere in these options, this one carries the invalid-argument
  // code.
  return zolverr::New(Error(), zolverr::kCodeInvalidArgument, fmt::format("invalid relationship {}", Type));
}

void DeleteIdentitiesOptions::AddFlags(cli::Command& cmd) {
  Interactive.AddFlags(cmd);
  Group.AddFlags(cmd, "Name or ID of the parent location to delete expired identities from.");
  cmd.LocalFlags().BoolVar(&Expired, "expired", "", false, "Delete all expired identities.");
}

void UpdateIdentityOptions::AddFlags(cli::Command& cmd) {
  Interactive.AddFlags(cmd);
  auto& f = cmd.LocalFlags();
  f.StringVar(&Description, "description", "", "", "A description of the identity (optional).");
  f.StringVar(&Issuer, "identity-issuer", "", "", kIssuerHelp);
  f.StringVar(&IssuerPattern, "identity-issuer-pattern", "", "", kIssuerPatternHelp);
  f.StringVar(&Subject, "subject", "", "", kSubjectHelp);
  f.StringVar(&SubjectPattern, "subject-pattern", "", "", kSubjectPatternHelp);
  f.StringVar(&Audience, "audience", "", "", kAudienceHelp);
  f.StringVar(&AudiencePattern, "audience-pattern", "", "", kAudiencePatternHelp);
  addClaimPatternFlags(cmd, &ClaimPatterns,
                       "A comma-separated list of claim:pattern pairs of custom claims to match for this identity.",
                       false);
  f.StringVar(&IssuerKeys, "issuer-keys", "", "", kIssuerKeysHelp);
  f.StringVar(&Expiration, "expiration", "", "", kExpirationHelp);
}

// Must run after the flags are parsed and before ChangesRelationship is asked. It separates an
// omitted flag from one given an empty value, as in --audience="", which the strings alone cannot
// show.
void UpdateIdentityOptions::Complete(cli::Command& cmd) {
  HasDescription = cmd.Flags().Changed("description");
  HasAudience = cmd.Flags().Changed("audience");
  HasAudiencePattern = cmd.Flags().Changed("audience-pattern");
  HasClaimPatterns = cmd.Flags().Changed("claim-pattern");
}

// Looks only at the values, so it does not depend on Complete. Nothing is required: an update
// without any flags passes.
Status UpdateIdentityOptions::Validate() const {
  if (!Issuer.empty() && !IssuerPattern.empty())
    return NewError("identity-issuer and identity-issuer-pattern can't be used together");
  if (!Subject.empty() && !SubjectPattern.empty())
    return NewError("subject and subject-pattern can't be used together");
  if (!Audience.empty() && !AudiencePattern.empty())
    return NewError("audience and audience-pattern can't be used together");
  if (!IssuerKeys.empty()) {
    // Completes the three refusals below. An exact issuer, subject or audience may still accompany
    // issuer keys.
    const char* suffix = "and issuer-keys can't be used together as they configure different identity types";
    if (!IssuerPattern.empty()) return Errorf("identity-issuer-pattern {}", suffix);
    if (!SubjectPattern.empty()) return Errorf("subject-pattern {}", suffix);
    if (!AudiencePattern.empty()) return Errorf("audience-pattern {}", suffix);
    if (blank(Audience)) return NewError("audience cannot be blank");
  }
  // Unlike create, update accepts an expiration without issuer keys.
  if (!Expiration.empty()) ZOLVA_RETURN_IF_ERROR(ParseDate(Expiration));
  // Claim patterns are checked here too, so nothing is sent for a bad one.
  ZOLVA_RETURN_IF_ERROR(parseClaimPatterns(ClaimPatterns, kInvalidClaimPattern));
  return OkStatus();
}

// True when anything besides the description is to change. With only --description given the
// answer is false; with --audience="" it is true, provided Complete has run.
bool UpdateIdentityOptions::ChangesRelationship() const {
  // For these six, an empty value counts as not given; only audience, audience pattern and claim
  // patterns are tracked by Complete.
  for (const std::string* v : {&Issuer, &IssuerPattern, &Subject, &SubjectPattern, &IssuerKeys, &Expiration})
    if (!v->empty()) return true;
  return HasAudience || HasAudiencePattern || HasClaimPatterns;
}

}  // namespace zolva::options
