/*
 * Converts custom overlays between one plain record and the messages of three registry generations
 * (v1, v2, v2beta1), and writes the record as JSON in snake or camel style. Templates handle the
 * parts whose fields are named alike; accounts differ between generations, so overlayFrom and
 * overlayTo take the accounts converter as an argument. Enums pass through shared text tables in
 * both directions, and unknown numbers are kept as decimal text. Optional parts of the record
 * mirror message presence on the way in and out, whereas the emptiness check and the JSON treat a
 * present but empty part as absent.
 */
#include "platform/facade/overlays.h"

#include <charconv>
#include <limits>

#include "base/json.h"
#include "base/url.h"
#include "platform/facade/internal/overlays_convert.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"
#include "zolvane/platform/registry/v2/repos.pb.h"
#include "zolvane/platform/registry/v2beta1/repos.pb.h"

namespace zolva::platform::facade {

namespace {

// One row of a text table, read by toNumber in one direction and by toText in the other, so texts
// and numbers must each be unique within a table.
struct EnumName {
  const char* text;
  int number;
};

// Number 0 has no row in these tables: toText writes it as empty text, and toNumber returns it for
// text it cannot read. The numbers are cast to the enums of all three generations, so a new row
// must hold for each of them.
constexpr EnumName kModes[] = {{"default", 1}, {"prepend", 2}, {"override", 3}};
constexpr EnumName kOnFailures[] = {{"fail", 1}, {"continue", 2}};
constexpr EnumName kFailModes[] = {{"closed", 1}, {"open", 2}};

// A known text by the exact table, else a signed 32-bit decimal number
// (kept so an unknown value survives a round trip), else 0.
template <size_t N>
int toNumber(const EnumName (&table)[N], const std::string& text) {
  for (const EnumName& e : table)
    if (text == e.text) return e.number;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over: "+5" reads as 5.
  // A lone "+" leaves nothing to read and gives 0.
  if (first != last && *first == '+') ++first;
  long long value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // Rejects text that is not a number to its very end, such as "12x", and digits too many even for
  // a long long.
  if (ec != std::errc() || end != last || first == last) return 0;
  // The wider type makes this check possible: 3000000000 parses, but lies above 2147483647 and
  // gives 0 instead of wrapping to a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<int>(value);
}

// Inverse of toNumber. With kModes, 2 gives "prepend", 0 gives empty text, and a number without a
// row, say 9, gives "9", which toNumber reads back as 9.
template <size_t N>
std::string toText(const EnumName (&table)[N], int number) {
  if (number == 0) return "";
  for (const EnumName& e : table)
    if (number == e.number) return e.text;
  return std::to_string(number);
}

// ---- Message to record: the parts every generation names alike.

template <class M>
ImageContents contentsFrom(const M& m) {
  ImageContents c;
  c.Packages.assign(m.packages().begin(), m.packages().end());
  c.RuntimeRepositories.assign(m.runtime_repositories().begin(), m.runtime_repositories().end());
  // Entries are copied field by field because the entry message is a different type in each
  // generation, while the record has one.
  for (const auto& e : m.runtime_keyring()) c.RuntimeKeyring.push_back({e.name(), e.content()});
  return c;
}

template <class M>
facade::Certificates certificatesFrom(const M& m) {
  facade::Certificates c;
  for (const auto& e : m.additional()) c.Additional.push_back({e.name(), e.content()});
  c.Providers.assign(m.providers().begin(), m.providers().end());
  return c;
}

template <class M>
facade::CommandOverride commandOverrideFrom(const M& m) {
  facade::CommandOverride c;
  c.Command.assign(m.command().begin(), m.command().end());
  // The cast to int brings each generation's own enum type to the one table behind
  // commandOverrideModeText.
  c.Mode = commandOverrideModeText(static_cast<int>(m.mode()));
  return c;
}

template <class M>
std::vector<facade::Preflight> preflightFrom(const M& list) {
  std::vector<facade::Preflight> out;
  for (const auto& p : list) {
    // The braces fill Preflight by position, and all five values are texts, so a changed order
    // here or in the struct would compile and mix them up.
    out.push_back({p.tcp(), p.path(), p.timeout(), p.interval(), preflightOnFailureText(static_cast<int>(p.on_failure()))});
  }
  return out;
}

// The v2 and v2beta1 accounts: signed numbers, always present.
template <class M>
facade::Accounts accountsFromV2(const M& m) {
  facade::Accounts a;
  a.RunAs = m.run_as();
  for (const auto& u : m.users()) {
    // The ids are stored even when they are 0, so a user read from these generations always has a
    // UID and a GID set, unlike one from accountsFromV1.
    a.Users.push_back({u.uid(), u.username(), u.gid(), u.group_name(), u.shell(), u.home_dir()});
  }
  for (const auto& g : m.groups()) {
    a.Groups.push_back({g.gid(), g.groupname(), {g.members().begin(), g.members().end()}});
  }
  return a;
}

// The first generation's accounts: unsigned numbers taken bit for bit, and
// a user's group only when the message sets it.
facade::Accounts accountsFromV1(const regv1::KestilConfig::Accounts& m) {
  facade::Accounts a;
  a.RunAs = m.run_as();
  for (const auto& u : m.users()) {
    // The casts keep the bits: an unsigned 4294967295 becomes -1 here, and accountsToV1 turns -1
    // back into 4294967295. GID starts as nullopt, so that a user without a group differs from one
    // in group 0.
    AccountUser user{static_cast<std::int32_t>(u.uid()), u.user_name(), std::nullopt, u.group_name(), u.shell(),
                     u.home_dir()};
    if (u.has_gid()) user.GID = static_cast<std::int32_t>(u.gid());
    a.Users.push_back(std::move(user));
  }
  for (const auto& g : m.groups()) {
    a.Groups.push_back({static_cast<std::int32_t>(g.gid()), g.group_name(), {g.members().begin(), g.members().end()}});
  }
  return a;
}

// Sub-messages are converted only when present, so an absent one stays an unset optional and not
// an empty value. `accountsFrom` must accept the accounts type of `M`.
template <class M, class AccountsFrom>
CustomOverlay overlayFrom(const M& m, AccountsFrom accountsFrom) {
  CustomOverlay o;
  if (m.has_contents()) o.Contents = contentsFrom(m.contents());
  // Protobuf maps have no fixed iteration order; the record's map sorts by key, which gives the
  // JSON a stable order.
  o.Environment.insert(m.environment().begin(), m.environment().end());
  o.Annotations.insert(m.annotations().begin(), m.annotations().end());
  if (m.has_accounts()) o.Accounts = accountsFrom(m.accounts());
  if (m.has_certificates()) o.Certificates = certificatesFrom(m.certificates());
  o.GuardedEntrypoint = m.guarded_entrypoint();
  if (m.has_command_override()) o.CommandOverride = commandOverrideFrom(m.command_override());
  o.Preflight = preflightFrom(m.preflight());
  o.FailMode = failModeText(static_cast<int>(m.fail_mode()));
  return o;
}

// ---- Record to message.

template <class M>
void contentsTo(const ImageContents& c, M* m) {
  for (const auto& p : c.Packages) m->add_packages(p);
  for (const auto& r : c.RuntimeRepositories) m->add_runtime_repositories(r);
  for (const auto& e : c.RuntimeKeyring) {
    auto* entry = m->add_runtime_keyring();
    entry->set_name(e.Name);
    entry->set_content(e.Content);
  }
}

template <class M>
void certificatesTo(const facade::Certificates& c, M* m) {
  for (const auto& e : c.Additional) {
    auto* entry = m->add_additional();
    entry->set_name(e.Name);
    entry->set_content(e.Content);
  }
  for (const auto& p : c.Providers) m->add_providers(p);
}

template <class M>
void accountsToV2(const facade::Accounts& a, M* m) {
  m->set_run_as(a.RunAs);
  for (const auto& u : a.Users) {
    auto* user = m->add_users();
    user->set_username(u.UserName);
    // These generations get a plain number, so an unset id is sent as 0 and reads back as 0, not
    // as unset.
    user->set_uid(u.UID.value_or(0));
    user->set_gid(u.GID.value_or(0));
    user->set_group_name(u.GroupName);
    user->set_shell(u.Shell);
    user->set_home_dir(u.HomeDir);
  }
  for (const auto& g : a.Groups) {
    auto* group = m->add_groups();
    group->set_groupname(g.GroupName);
    group->set_gid(g.GID.value_or(0));
    for (const auto& member : g.Members) group->add_members(member);
  }
}

void accountsToV1(const facade::Accounts& a, regv1::KestilConfig::Accounts* m) {
  m->set_run_as(a.RunAs);
  for (const auto& u : a.Users) {
    auto* user = m->add_users();
    user->set_user_name(u.UserName);
    user->set_uid(static_cast<std::uint32_t>(u.UID.value_or(0)));
    // Set only when the record has a group, the counterpart of the has_gid check in
    // accountsFromV1. A group's own gid further down is always sent, as 0 when unset.
    if (u.GID) user->set_gid(static_cast<std::uint32_t>(*u.GID));
    user->set_group_name(u.GroupName);
    user->set_shell(u.Shell);
    user->set_home_dir(u.HomeDir);
  }
  for (const auto& g : a.Groups) {
    auto* group = m->add_groups();
    group->set_group_name(g.GroupName);
    group->set_gid(static_cast<std::uint32_t>(g.GID.value_or(0)));
    for (const auto& member : g.Members) group->add_members(member);
  }
}

// Builds a new message of the generation `M`. Calling a mutable_ accessor on a sub-message makes
// it present, so each such call stands behind a check of its optional; a set but empty part is
// therefore sent as a present, empty message.
template <class M, class AccountsTo>
M overlayTo(const CustomOverlay& o, AccountsTo accountsTo) {
  M m;
  if (o.Contents) contentsTo(*o.Contents, m.mutable_contents());
  m.mutable_environment()->insert(o.Environment.begin(), o.Environment.end());
  m.mutable_annotations()->insert(o.Annotations.begin(), o.Annotations.end());
  if (o.Accounts) accountsTo(*o.Accounts, m.mutable_accounts());
  if (o.Certificates) certificatesTo(*o.Certificates, m.mutable_certificates());
  m.set_guarded_entrypoint(o.GuardedEntrypoint);
  if (o.CommandOverride) {
    auto* c = m.mutable_command_override();
    for (const auto& word : o.CommandOverride->Command) c->add_command(word);
    using Mode = std::remove_cvref_t<decltype(c->mode())>;
    // `Mode` is taken from the message's getter, so the same line casts to the right enum in each
    // generation; OnFailure and FailMode below work the same way.
    c->set_mode(static_cast<Mode>(commandOverrideModeNumber(o.CommandOverride->Mode)));
  }
  for (const auto& p : o.Preflight) {
    auto* entry = m.add_preflight();
    entry->set_tcp(p.TCP);
    entry->set_path(p.Path);
    entry->set_timeout(p.Timeout);
    entry->set_interval(p.Interval);
    using OnFailure = std::remove_cvref_t<decltype(entry->on_failure())>;
    entry->set_on_failure(static_cast<OnFailure>(preflightOnFailureNumber(p.OnFailure)));
  }
  using FailMode = std::remove_cvref_t<decltype(m.fail_mode())>;
  m.set_fail_mode(static_cast<FailMode>(failModeNumber(o.FailMode)));
  return m;
}

// Passed to overlayTo with its message type spelled out, since a bare template name gives the
// compiler nothing to deduce AccountsTo from.
template <class M>
void accountsToV2Fn(const facade::Accounts& a, M* m) {
  accountsToV2(a, m);
}

}  // namespace

// These six bind a table to each enum, so callers need not know the tables:
// commandOverrideModeNumber("override") is 3 and failModeText(2) is "open". The templates above
// already call them, relying on declarations from the included headers.
int commandOverrideModeNumber(const std::string& text) { return toNumber(kModes, text); }
int preflightOnFailureNumber(const std::string& text) { return toNumber(kOnFailures, text); }
int failModeNumber(const std::string& text) { return toNumber(kFailModes, text); }
std::string commandOverrideModeText(int number) { return toText(kModes, number); }
std::string preflightOnFailureText(int number) { return toText(kOnFailures, number); }
std::string failModeText(int number) { return toText(kFailModes, number); }

// In this and the five converters below, nullopt comes back for a null pointer alone; an overlay
// with nothing in it gives a present, empty result. The generations differ in the accounts
// converter: v1 has its own, v2 and v2beta1 share one template.
std::optional<regv1::CustomOverlay> customOverlayToV1(const CustomOverlay* overlay) {
  if (!overlay) return std::nullopt;
  return overlayTo<regv1::CustomOverlay>(*overlay, accountsToV1);
}

std::optional<CustomOverlay> customOverlayFromV1(const regv1::CustomOverlay* message) {
  if (!message) return std::nullopt;
  return overlayFrom(*message, accountsFromV1);
}

std::optional<regv2::CustomOverlay> customOverlayToV2(const CustomOverlay* overlay) {
  if (!overlay) return std::nullopt;
  return overlayTo<regv2::CustomOverlay>(*overlay, accountsToV2Fn<regv2::CustomOverlay::Accounts>);
}

std::optional<CustomOverlay> customOverlayFromV2(const regv2::CustomOverlay* message) {
  if (!message) return std::nullopt;
  return overlayFrom(*message, accountsFromV2<regv2::CustomOverlay::Accounts>);
}

std::optional<regv2beta1::CustomOverlay> CustomOverlayToV2Beta1(const CustomOverlay* overlay) {
  if (!overlay) return std::nullopt;
  return overlayTo<regv2beta1::CustomOverlay>(*overlay, accountsToV2Fn<regv2beta1::CustomOverlay::Accounts>);
}

std::optional<CustomOverlay> CustomOverlayFromV2Beta1(const regv2beta1::CustomOverlay* message) {
  if (!message) return std::nullopt;
  return overlayFrom(*message, accountsFromV2<regv2beta1::CustomOverlay::Accounts>);
}

// Looks at content, not presence: a Contents that is set but has three empty lists still counts as
// empty. List and map entries are not examined, so one blank preflight entry or a variable with an
// empty value makes the overlay non-empty.
bool customOverlayIsEmpty(const CustomOverlay* o) {
  if (!o) return true;
  if (o->Contents && (!o->Contents->Packages.empty() || !o->Contents->RuntimeRepositories.empty() ||
                      !o->Contents->RuntimeKeyring.empty()))
    return false;
  if (!o->Environment.empty() || !o->Annotations.empty()) return false;
  if (o->Accounts && (!o->Accounts->RunAs.empty() || !o->Accounts->Users.empty() || !o->Accounts->Groups.empty()))
    return false;
  if (o->Certificates && (!o->Certificates->Additional.empty() || !o->Certificates->Providers.empty())) return false;
  if (o->GuardedEntrypoint) return false;
  if (o->CommandOverride && (!o->CommandOverride->Command.empty() || !o->CommandOverride->Mode.empty())) return false;
  // An empty FailMode is the text of number 0, so an unspecified mode does not count as content.
  return o->Preflight.empty() && o->FailMode.empty();
}

namespace {

// Assigning through j[key] would create the key, so the check comes first; an empty value leaves
// no key at all. putList and putMap keep the same rule.
void putText(nlohmann::ordered_json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

template <class T>
void putList(nlohmann::ordered_json& j, const char* key, const std::vector<T>& list) {
  if (!list.empty()) j[key] = list;
}

void putMap(nlohmann::ordered_json& j, const char* key, const std::map<std::string, std::string>& map) {
  if (!map.empty()) j[key] = map;
}

// An entry with neither name nor content still adds an empty object, so the array has as many
// items as the record.
nlohmann::ordered_json namedEntries(const auto& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    putText(item, "name", e.Name);
    putText(item, "content", e.Content);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

nlohmann::ordered_json customOverlayToJSON(const CustomOverlay& o, JSONStyle style) {
  bool camel = style == JSONStyle::Camel;
  // Picks the spelling for keys of more than one word, such as fail_mode or failMode; one-word
  // keys are the same in both styles and are written directly.
  auto key = [camel](const char* snake, const char* camelName) { return camel ? camelName : snake; };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (o.Contents) {
    nlohmann::ordered_json c = nlohmann::ordered_json::object();
    putList(c, "packages", o.Contents->Packages);
    // A repository address may carry a password in its user information.
    std::vector<std::string> repositories;
    // Redaction applies to this copy alone. The record keeps its addresses, and contentsTo sends
    // them as they stand.
    for (const auto& r : o.Contents->RuntimeRepositories) repositories.push_back(RedactedURL(r));
    putList(c, key("runtime_repositories", "runtimeRepositories"), repositories);
    if (!o.Contents->RuntimeKeyring.empty()) {
      c[key("runtime_keyring", "runtimeKeyring")] = namedEntries(o.Contents->RuntimeKeyring);
    }
    // A part is attached only if something was put into it, so a set but empty Contents leaves no
    // "contents" key. Accounts, certificates and the command override follow suit.
    if (!c.empty()) j["contents"] = std::move(c);
  }
  putMap(j, "environment", o.Environment);
  putMap(j, "annotations", o.Annotations);
  if (o.Accounts) {
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto& g : o.Accounts->Groups) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      // Ids are tested for presence, not for zero, so group 0 is written as "gid": 0 while an
      // unset id is left out.
      if (g.GID) item["gid"] = *g.GID;
      putText(item, key("group_name", "groupName"), g.GroupName);
      putList(item, "members", g.Members);
      groups.push_back(std::move(item));
    }
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (const auto& u : o.Accounts->Users) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      if (u.UID) item["uid"] = *u.UID;
      putText(item, key("user_name", "userName"), u.UserName);
      if (u.GID) item["gid"] = *u.GID;
      putText(item, key("group_name", "groupName"), u.GroupName);
      putText(item, "shell", u.Shell);
      putText(item, key("home_dir", "homeDir"), u.HomeDir);
      users.push_back(std::move(item));
    }
    // The record's own form keeps its member order; the camel view leads
    // with the run-as account.
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // output: runAs, users, groups in camel style, and groups, users, run_as in snake style.
    if (camel) putText(a, "runAs", o.Accounts->RunAs);
    if (camel && !users.empty()) a["users"] = users;
    if (!groups.empty()) a["groups"] = std::move(groups);
    if (!camel && !users.empty()) a["users"] = std::move(users);
    if (!camel) putText(a, "run_as", o.Accounts->RunAs);
    if (!a.empty()) j["accounts"] = std::move(a);
  }
  if (o.Certificates) {
    nlohmann::ordered_json c = nlohmann::ordered_json::object();
    if (!o.Certificates->Additional.empty()) c["additional"] = namedEntries(o.Certificates->Additional);
    putList(c, "providers", o.Certificates->Providers);
    if (!c.empty()) j["certificates"] = std::move(c);
  }
  // Written only when true; a missing key therefore stands for false.
  if (o.GuardedEntrypoint) j[key("guarded_entrypoint", "guardedEntrypoint")] = true;
  if (o.CommandOverride) {
    nlohmann::ordered_json command = nlohmann::ordered_json::object();
    putList(command, "command", o.CommandOverride->Command);
    putText(command, "mode", o.CommandOverride->Mode);
    if (!command.empty()) j[key("command_override", "commandOverride")] = std::move(command);
  }
  // Each check gives one item, in record order, even if all its texts are empty and the item is a
  // bare object.
  if (!o.Preflight.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : o.Preflight) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      putText(item, "tcp", p.TCP);
      putText(item, "path", p.Path);
      putText(item, "timeout", p.Timeout);
      putText(item, "interval", p.Interval);
      putText(item, key("on_failure", "onFailure"), p.OnFailure);
      list.push_back(std::move(item));
    }
    j["preflight"] = std::move(list);
  }
  putText(j, key("fail_mode", "failMode"), o.FailMode);
  return j;
}

// Found by nlohmann's argument-dependent lookup, so assigning a CustomOverlay to an ordered_json
// gives the snake form, with the repository addresses redacted there too.
void to_json(nlohmann::ordered_json& j, const CustomOverlay& o) { j = customOverlayToJSON(o, JSONStyle::Snake); }

}  // namespace zolva::platform::facade
