/*
 * Builds the wire message for an image configuration in one pass, section by section.
 * ToKestilProto drives the work: plain strings are set directly, while lists, maps, accounts and
 * path mutations go through small helpers that append to the submessage they are given. The
 * helpers expect a freshly made target, since none of them clears it first.
 */
#include "platform/registry/kestil_convert.h"

namespace zolva::platform::registryv1 {

namespace {

namespace reg = ::zolvane::platform::registry;

// Appends in source order and keeps duplicates. The source is const, so each string is copied and
// the copy is handed to Add.
template <class Field>
void copyList(const std::vector<std::string>& from, Field* to) {
  for (const std::string& s : from) to->Add(std::string(s));
}

void copyMap(const std::map<std::string, std::string>& from,
             google::protobuf::Map<std::string, std::string>* to) {
  for (const auto& [k, v] : from) (*to)[k] = v;
}

void fillAccounts(const build::ImageAccounts& from, reg::KestilConfig::Accounts* to) {
  to->set_run_as(from.RunAs);
  // An absent list is read as an empty one, so both add no users. value_or returns a temporary
  // vector that lives until the loop ends; groups below work the same way.
  for (const build::User& u : from.Users.value_or(std::vector<build::User>{})) {
    reg::KestilConfig::Accounts::User* out = to->add_users();
    out->set_uid(u.UID);
    out->set_user_name(u.UserName);
    // Written only when the optional holds a value, so an unset GID is never turned into an
    // explicit group 0.
    if (u.GID) out->set_gid(*u.GID);
    out->set_shell(u.Shell);
    out->set_home_dir(u.HomeDir);
  }
  for (const build::Group& g : from.Groups.value_or(std::vector<build::Group>{})) {
    reg::KestilConfig::Accounts::Group* out = to->add_groups();
    out->set_gid(g.GID);
    out->set_group_name(g.GroupName);
    copyList(g.Members, out->mutable_members());
  }
}

void fillPath(const build::PathMutation& from, reg::KestilConfig::PathMutation* to) {
  to->set_path(from.Path);
  to->set_type(from.Type);
  // UID and GID are tested separately: a mutation with UID 0 and no GID calls set_uid(0) and
  // leaves gid untouched.
  if (from.UID) to->set_uid(*from.UID);
  if (from.GID) to->set_gid(*from.GID);
  to->set_permissions(from.Permissions);
  to->set_source(from.Source);
  to->set_recursive(from.Recursive);
}

}  // namespace

reg::KestilConfig ToKestilProto(build::ImageConfiguration config) {
  reg::KestilConfig out;

  // Calling mutable_contents() is what makes the section present, even if every list below is
  // empty; accounts and entrypoint rely on the same effect.
  reg::KestilConfig::Contents* contents = out.mutable_contents();
  copyList(config.Contents.Repositories, contents->mutable_repositories());
  copyList(config.Contents.BuildRepositories, contents->mutable_build_repositories());
  copyList(config.Contents.RuntimeOnlyRepositories, contents->mutable_runtime_repositories());
  copyList(config.Contents.Keyring, contents->mutable_keyring());
  copyList(config.Contents.Packages, contents->mutable_packages());

  copyMap(config.Environment, out.mutable_environment());
  fillAccounts(config.Accounts, out.mutable_accounts());

  reg::KestilConfig::Entrypoint* entrypoint = out.mutable_entrypoint();
  entrypoint->set_type(config.Entrypoint.Type);
  entrypoint->set_command(config.Entrypoint.Command);
  entrypoint->set_shell_fragment(config.Entrypoint.ShellFragment);
  if (config.Entrypoint.Services) copyMap(*config.Entrypoint.Services, entrypoint->mutable_services());

  out.set_cmd(config.Cmd);
  out.set_work_dir(config.WorkDir);
  copyMap(config.Annotations, out.mutable_annotations());
  for (const build::PathMutation& p : config.Paths) fillPath(p, out.add_paths());
  copyList(config.Archs, out.mutable_archs());
  copyList(config.Volumes, out.mutable_volumes());
  out.set_stop_signal(config.StopSignal);
  out.set_vcs_url(config.VCSUrl);

  if (config.Layering) {
    // Both calls reach the same submessage: the first creates it and the second returns it again.
    out.mutable_layering()->set_strategy(config.Layering->Strategy);
    out.mutable_layering()->set_budget(config.Layering->Budget);
  }
  if (config.Certificates) {
    // Taken before the loops so that a certificates section with no entries and no providers still
    // appears in the message.
    reg::KestilConfig::Certificates* certs = out.mutable_certificates();
    for (const build::AdditionalCertificateEntry& e : config.Certificates->Additional) {
      reg::KestilConfig::Certificates::AdditionalEntry* entry = certs->add_additional();
      entry->set_name(e.Name);
      entry->set_content(e.Content);
    }
    copyList(config.Certificates->Providers, certs->mutable_providers());
  }
  return out;
}

}  // namespace zolva::platform::registryv1
