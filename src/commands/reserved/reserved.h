// The command vocabulary: every family takes its command words and aliases
// from this one table, so the same word means the same thing everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::reserved {

// Describes a command word as a compile-time constant: the word itself, up to four aliases and an
// optional display form. The constants below form the table, and command builders take their usage
// line from Use and can take the alternative spellings from Aliases. The display form affects
// String alone; Use and Word keep to the plain word. The text is held as views and never copied
// into the object, so it must outlive it, as string literals do.
class Usage {
 public:
  // The alias views are copied into the object's own array, so the initializer list may end with
  // the call; the characters they point to may not.
  constexpr Usage(std::string_view word, std::initializer_list<std::string_view> aliases = {},
                  std::string_view display = {})
      : firstUse_(word), display_(display) {
    // There is no room for a fifth alias: in a constexpr constant it would index past the array,
    // which fails to compile. With {"libs", "ecosystems"} count_ ends at 2 and the last two slots
    // stay empty.
    for (auto a : aliases) aliases_[count_++] = a;
  }

  std::vector<std::string> Aliases() const;
  // A copy shown as `display` in messages; this word is unchanged. The text
  // must outlive the copy (pass a literal).
  constexpr Usage SetDisplay(std::string_view display) const {
    // Copies the whole object, so word and aliases carry over. The AWS entry below has the word
    // "aws", the alias "AWS" and the display form "AWS": String() gives "AWS", while Use() still
    // starts with "aws".
    Usage u = *this;
    u.display_ = display;
    return u;
  }
  // The display form, or the word.
  std::string String() const { return std::string(display_.empty() ? firstUse_ : display_); }
  // The usage line: the word and the fragments, joined by spaces and trimmed.
  std::string Use(std::initializer_list<std::string_view> fragments = {}) const;
  // For fragments collected at run time; the list overload copies its views into strings and ends
  // up here.
  std::string Use(const std::vector<std::string>& fragments) const;
  constexpr std::string_view Word() const { return firstUse_; }

 private:
  std::string_view firstUse_;
  // A fixed array and not a vector, so that a Usage can be a constexpr constant. Slots from count_
  // on are empty views.
  std::array<std::string_view, 4> aliases_{};
  // The number of slots filled, raised once per alias by the constructor.
  std::size_t count_ = 0;
  // Empty means that there is no display form, and String() then falls back to the word.
  std::string_view display_;
};

// A word of one's own, without aliases or display form.
constexpr Usage NewUsage(std::string_view word, std::initializer_list<std::string_view> aliases = {}) {
  // Being constexpr, the result can go through SetDisplay and still initialize a constant, as the
  // entries with a display form do.
  return Usage(word, aliases);
}

// Words with aliases.
inline constexpr Usage Identities{"identities", {"identity", "ids", "id"}};
inline constexpr Usage IdentityProviders{"identity-providers", {"identity-provider", "idp", "idps"}};
inline constexpr Usage Subscriptions{"subscriptions", {"subscription", "subs", "sub"}};
// Shares its word with EventsVerb further down, but only this one accepts "event".
inline constexpr Usage Events{"events", {"event"}};  // the events group
inline constexpr Usage Groups{"groups", {"group"}};
inline constexpr Usage Organizations{"organizations", {"orgs", "organization", "org"}};
inline constexpr Usage Folders{"folders", {"folder"}};
inline constexpr Usage Roles{"roles", {"role"}};
inline constexpr Usage RoleBindings{"role-bindings", {"role-binding", "rolebindings", "rolebinding"}};
// Fills all four alias slots; one more alias here needs a larger aliases_ array.
inline constexpr Usage ExternalGroupRoleMappings{
    "external-group-role-mappings", {"external-group-role-mapping", "egrm", "group-mappings", "gm"}};
inline constexpr Usage AccountAssociations{
    "account-associations", {"accountassociations", "account-association", "accountassociation"}};
inline constexpr Usage Invites{"invites", {"invite"}};
inline constexpr Usage Images{"images", {"image", "img"}};
inline constexpr Usage Repos{"repos", {"repositories", "repository", "repo"}};
// Same word as Update below, kept apart because of the alias: "upgrade" belongs to the self-update
// command and is not offered by the update verb of the families.
inline constexpr Usage SelfUpdate{"update", {"upgrade"}};  // the self-update command
inline constexpr Usage Packages{"packages", {"package", "pkg", "pkgs"}};
inline constexpr Usage Plans{"plans", {"plan"}};
inline constexpr Usage Quotas{"quotas", {"quota"}};
inline constexpr Usage VMs{"vms", {"vm"}};
inline constexpr Usage Develop{"develop", {"dev"}};
inline constexpr Usage Checks{"checks", {"ci"}};
inline constexpr Usage Versions{"versions", {"version", "vers"}};
inline constexpr Usage Actions{"actions", {"action"}};
inline constexpr Usage Libraries{"libraries", {"libs", "ecosystems"}};
inline constexpr Usage Entitlements{"entitlements", {"entitlement"}};
inline constexpr Usage Registry{"registry", {"reg"}};
inline constexpr Usage Skills{"skills", {"skill"}};
inline constexpr Usage Uploads{"uploads", {"upload"}};
inline constexpr Usage Advisories{"advisories", {"advisory", "adv"}};
inline constexpr Usage Overlays{"overlays", {"overlay"}};
// Here and in the next three entries the singular is the word and the plural the alias, the
// reverse of groups or repos, so usage lines show the singular.
inline constexpr Usage Policy{"policy", {"policies"}};
inline constexpr Usage Binding{"binding", {"bindings"}};
inline constexpr Usage Decision{"decision", {"decisions"}};
inline constexpr Usage Override{"override", {"overrides"}};
inline constexpr Usage List{"list", {"ls"}};
inline constexpr Usage Create{"create", {"make", "mk"}};
inline constexpr Usage Delete{"delete", {"rm"}};
inline constexpr Usage Describe{"describe", {"desc", "get"}};
inline constexpr Usage Rename{"rename", {"mv"}};

// Words with a display form.
inline constexpr Usage AWS = NewUsage("aws", {"AWS"}).SetDisplay("AWS");
inline constexpr Usage GCP = NewUsage("gcp", {"GCP"}).SetDisplay("GCP");
// The display form is all capitals, unlike GitHub's: String() gives "AZURE", and "Azure" is just
// an accepted alias.
inline constexpr Usage Azure = NewUsage("azure", {"Azure", "AZURE"}).SetDisplay("AZURE");
inline constexpr Usage GitHub = NewUsage("github", {"GitHub", "GITHUB"}).SetDisplay("GitHub");
inline constexpr Usage Claude = NewUsage("claude", {"Claude"}).SetDisplay("Claude");

// Words without aliases or display form.
inline constexpr Usage Auth{"auth"};
inline constexpr Usage Config{"config"};
inline constexpr Usage IAM{"iam"};
inline constexpr Usage Catalog{"catalog"};
inline constexpr Usage History{"history"};
inline constexpr Usage Custom{"custom"};
inline constexpr Usage Blocked{"blocked"};
inline constexpr Usage Malware{"malware"};
inline constexpr Usage Cache{"cache"};
inline constexpr Usage Storage{"storage"};
inline constexpr Usage Docker{"docker"};
inline constexpr Usage Npm{"npm"};
inline constexpr Usage Nuget{"nuget"};
inline constexpr Usage Bundler{"bundler"};
inline constexpr Usage Login{"login"};
inline constexpr Usage Logout{"logout"};
// Inside this namespace the plain name Status now means this constant, not the Status type that
// the command methods return.
inline constexpr Usage Status{"status"};
inline constexpr Usage Zap{"zap"};
// Carries no aliases, so Use({"--policy X"}) gives "update --policy X" and Aliases() is empty.
inline constexpr Usage Update{"update"};  // the update verb of the families
// A verb separate from Checks above: it has neither the plural nor "ci" as an alias.
inline constexpr Usage Check{"check"};
inline constexpr Usage Configure{"configure"};
inline constexpr Usage Set{"set"};
inline constexpr Usage Unset{"unset"};
inline constexpr Usage View{"view"};
inline constexpr Usage Save{"save"};
inline constexpr Usage Edit{"edit"};
inline constexpr Usage Reset{"reset"};
inline constexpr Usage Validate{"validate"};
inline constexpr Usage Diff{"diff"};
inline constexpr Usage Attach{"attach"};
inline constexpr Usage Detach{"detach"};
inline constexpr Usage Creds{"creds"};
inline constexpr Usage Migrate{"migrate"};
inline constexpr Usage Logs{"logs"};
inline constexpr Usage Trace{"trace"};
inline constexpr Usage Run{"run"};
inline constexpr Usage Rerun{"rerun"};
inline constexpr Usage Cancel{"cancel"};
inline constexpr Usage Explain{"explain"};
inline constexpr Usage Failures{"failures"};
inline constexpr Usage Attempts{"attempts"};
inline constexpr Usage EventsVerb{"events"};  // the events sub-command of checks
inline constexpr Usage Stats{"stats"};
inline constexpr Usage Top{"top"};
inline constexpr Usage Trends{"trends"};
inline constexpr Usage Enable{"enable"};
inline constexpr Usage Disable{"disable"};

}  // namespace zolva::reserved
