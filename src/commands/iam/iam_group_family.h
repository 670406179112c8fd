// What the organization, folder and group families share: the family object
// groupImpl with its listing, printing, create, update and delete steps, the
// family hooks (the command context before every sub-command, the re-login
// after a change to the caller's own access) and the staff test that shows
// --kind only to the maker's staff.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "cli/command.h"
#include "commands/iam/iam.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "platform/facade/groups.h"

namespace zolva::commands::iam {

using platform::facade::Group;
using platform::facade::GroupsClient;

// Turns what the user typed into one organization or folder, or lets the
// user pick one.
using LocationPicker = interactive::Group;

// What the families reach beyond themselves; tests replace them.
struct GroupFamilyDeps {
  // The command context with its clients (aborts on failure).
  std::function<Impl(const Context&, std::istream&, printable::Writer, printable::Writer)> newImpl;
  // The group operations of a loaded context.
  std::function<std::shared_ptr<GroupsClient>(Impl&)> groups;
  // The location picker over those operations, reading `in` and writing
  // its notes to the context's error stream.
  std::function<std::shared_ptr<LocationPicker>(Interactive&, std::shared_ptr<GroupsClient>)> picker;
  // One login with `impl` (a copy of the command's context with the output
  // format "none").
  std::function<Status(const Context&, Impl&)> relogin;
  // The description of one group (the describe sub-commands).
  std::function<Status(const Context&, Interactive&, GroupsClient&, const Group&)> describe;
  // Whether the caller is one of the maker's staff.
  std::function<bool()> isStaff;
};
GroupFamilyDeps& Deps();
GroupFamilyDeps DefaultDeps();

// The family object; one per family, shared by its sub-commands.
class groupImpl {
 public:
  bool dirtyToken = false;   // an organization was created: the token no longer reflects the caller's access
  bool skipRefresh = false;  // --skip-refresh: report the need to log in instead of offering it

  // The command context; built by PreRun before every sub-command.
  Interactive& in() { return *interactive_; }
  bool HasContext() const { return interactive_ != nullptr; }
  void SetContext(std::unique_ptr<Interactive> ctx);
  GroupsClient& Groups();
  LocationPicker& Picker();
  void SetShowOrgsOnly(bool orgsOnly);

  // Lists by the parent and switches, then prints.
  Status List(const Context& ctx, const Group* parent, bool rootOnly, bool recursive);
  // Prints by the context's output format; an absent list prints as null in JSON.
  Status printGroups(std::vector<Group>* groups);
  Status Create(const Context& ctx, const std::string& parent, const std::string& name, const std::string& description,
                bool verified, const std::string& kind);
  Status Update(const Context& ctx, Group group, const std::optional<std::string>& name,
                const std::optional<std::string>& description, std::optional<bool> verified,
                const std::optional<std::string>& kind);
  Status Delete(const Context& ctx, const Group& group);
  Status Describe(const Context& ctx, const Group& group);

  // Family hooks.
  Status PreRun(cli::Command& cmd);
  Status PostRun(cli::Command& cmd);

 private:
  // A kind word this program may write, else a code-6 invalid argument.
  Status checkKind(const std::string& kind);

  std::unique_ptr<Interactive> interactive_;
  cli::Command* command_ = nullptr;  // the sub-command being run
  std::shared_ptr<GroupsClient> groups_;
  std::shared_ptr<LocationPicker> picker_;
  bool orgsOnly_ = false;
};

// The flags of an organization or group update (--name, --description,
// --verified, --kind); each reaches the update only when given.
struct UpdateGroupFlags {
  std::string name, description, kind;
  bool verified = false;

  // Help texts name `noun` ("organization", "group").
  void AddFlags(cli::Command& cmd, const std::string& noun, const std::shared_ptr<groupImpl>& owner);
  Status Update(const Context& ctx, cli::Command& cmd, groupImpl& impl, const Group& group) const;
};

// Installs the family pre-run hook (and the post-run hook when `relogin`).
void InstallFamilyHooks(cli::Command& family, const std::shared_ptr<groupImpl>& impl, bool relogin);

// The staff test: an unexpired access token for the configured audience
// whose subject is a person (no "/"), whose verified e-mail is in the staff
// domain and whose actor was issued by the staff issuer.
bool isZolvanian();
// The same test over one token's text.
bool isStaffToken(std::string_view token);
inline constexpr char kStaffEmailDomain[] = "zolvane.dev";
inline constexpr char kStaffTokenIssuer[] = "https://issuer.zolvane.dev";

// Hides `cmd`'s --kind unless the staff test passes, once the configuration
// is read (before the command executes).
void hideKindForNonZolvanians(cli::Command& cmd, const std::shared_ptr<groupImpl>& owner);

// The description of one organization or folder: its place in the
// hierarchy, its quotas and its account associations (iam_group_describe.cc).
Status DescribeGroup(const Context& ctx, Interactive& in, GroupsClient& groups, const Group& group);

// The shared sub-command pieces.
std::string outputFragment(const std::vector<std::string>& formats);
// What printGroups writes (listings and creations) and what a description
// writes, beside the default: any other -o is refused before the first call.
inline const std::vector<std::string> kGroupListingFormats = {"tree", "table", "json", "id"};
inline const std::vector<std::string> kGroupDescriptionFormats = {"json"};
// A code-6 invalid argument naming `cmd`'s usage line.
Error wrongKind(cli::Command& cmd, std::string message);
// Ends the command silently with status 0 (a declined confirmation).
Error declined();

}  // namespace zolva::commands::iam

namespace zolva::commands::iam {

// "format option %q is not implemented" for `format`.
Error formatNotImplemented(std::string_view format);
// Refuses a format outside `accepted` (the default "" is always accepted)
// before a command changes anything remotely.
Status requireFormat(std::string_view format, std::initializer_list<std::string_view> accepted);

}  // namespace zolva::commands::iam
