/*
 * Checks how a session is labelled, found from a reference and renamed, on messages built by hand.
 * The repository sits in the source, workspace or inline config and comes in ssh or https form, so
 * the cases mix these.
 */
#include <gtest/gtest.h>

#include "develop/session/git.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

sv1::Session session(const std::string& name, const std::string& display, const std::string& shortID) {
  sv1::Session s;
  s.set_name(name);
  s.set_display_name(display);
  s.set_short_id(shortID);
  return s;
}

TEST(LabelTest, OwnerOfAGitHubRepositoryOnly) {
  auto gh = session("instances/i/sessions/1", "work", "a1");
  gh.mutable_source()->set_repository("git@github.com:Acme/app.git");
  EXPECT_EQ(Label(gh), "Acme/work");
  auto other = session("instances/i/sessions/2", "work", "a2");
  // A host other than GitHub adds no owner, so the label is the bare display name.
  other.mutable_workspace()->set_repository("https://gitlab.example/acme/app");
  EXPECT_EQ(Label(other), "work");
  // With no display name the full resource name is the label, and no owner goes before it even for
  // a GitHub repository.
  auto unnamed = session("instances/i/sessions/3", "", "a3");
  unnamed.mutable_source()->set_repository("https://github.com/acme/app");
  EXPECT_EQ(Label(unnamed), "instances/i/sessions/3");
}

TEST(MatchTest, HandlesRepositoriesAndDirectories) {
  auto named = session("instances/i/sessions/s1", "Fix-Bug", "k9");
  named.mutable_source()->set_repository("https://github.com/acme/app");
  auto byID = session("instances/i/sessions/fix-bug", "other", "fix-bug");
  byID.mutable_inline_config()->set_repository("git@github.com:acme/app.git");
  auto dir = session("instances/i/sessions/s3", "", "d3");
  dir.mutable_workspace()->set_label("/home/me/app");
  // The same repository as the other two sessions, yet the repository case below wants only those
  // two; this one is found by its directory label or a handle.
  dir.mutable_workspace()->set_repository("https://github.com/acme/app");
  std::vector<sv1::Session> all = {named, byID, dir};

  auto names = [](const std::vector<sv1::Session>& got) {
    std::vector<std::string> out;
    for (const auto& s : got) out.push_back(s.name());
    return out;
  };
  struct Case {
    Ref ref;
    std::vector<std::string> want;
  };
  // Handles ignore case and match a whole short id or last name segment, so "s3" finds a session
  // and "sessions/s" none. An empty directory label matches nothing, although two sessions have no
  // label either.
  const Case cases[] = {
      // A name match hides the id match of another session.
      {Ref{.Kind = Kind::Handle, .Handle = "fix-bug"}, {named.name()}},
      {Ref{.Kind = Kind::Handle, .Handle = "acme/FIX-bug"}, {named.name()}},
      {Ref{.Kind = Kind::Handle, .Handle = "d3"}, {dir.name()}},
      {Ref{.Kind = Kind::Handle, .Handle = "s3"}, {dir.name()}},
      {Ref{.Kind = Kind::Handle, .Handle = "sessions/s"}, {}},
      {Ref{.Kind = Kind::Repository, .Repository = "https://github.com/acme/app"}, {named.name(), byID.name()}},
      {Ref{.Kind = Kind::Directory, .Label = "/home/me/app"}, {dir.name()}},
      {Ref{.Kind = Kind::Directory}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(Match(all, c.ref)), c.want) << c.ref.Handle << c.ref.Repository;
}

TEST(RenameTargetTest, KeepsTheOwnerPart) {
  // Only the last segment of the new name counts, and the owner comes from the old label.
  EXPECT_EQ(RenameTarget("owner/old", "x/y/new"), "owner/new");
  EXPECT_EQ(RenameTarget("old", "a/new"), "new");
  EXPECT_EQ(RenameTarget("old", "plain"), "plain");
}

}  // namespace
}  // namespace zolva::develop
