// Event context bindings: the whole-value form, path resolution over the
// run context, binding records with match entries, and the sentinels.
#include "checks/authored/eventcontext.h"

#include <gtest/gtest.h>

namespace zolva::eventcontext {
namespace {

// Shaped and Parse answer different questions. A misspelt path such as
// context.github.pull_request.PullRequest is still shaped as a binding, yet Parse refuses it,
// while plain text is not shaped and parses without error as an ordinary value. Blanks and tabs
// inside the braces are not part of the path.
TEST(EventContext, ParseTakesOnlyAWholeValueBinding) {
  struct Case {
    const char* value;
    bool shaped;
    const char* path;   // bound path, or "" when not a binding
    // Holds the start of the message, not necessarily all of it.
    const char* error;  // "" when none
  } cases[] = {
      {"${{ context.github.pull_request.title }}", true, "context.github.pull_request.title", ""},
      {"${{context.github.pull_request.title}}", true, "context.github.pull_request.title", ""},
      {"${{\tcontext.trigger  }}", true, "context.trigger", ""},
      {"plain text", false, "", ""},
      {"x ${{ context.trigger }}", false, "", "a context binding must be the whole value"},
      {"${{ context.trigger }} y", false, "", "a context binding must be the whole value"},
      {"${{ inputs.x }}", false, "",
       "unknown context field \"inputs.x\": a binding path starts with \"context.\""},
      {"${{ context.github.pull_request.author }}", true, "",
       "unknown context field \"context.github.pull_request.author\": author is a message, not a scalar or list "
       "of scalars"},
      {"${{ context.github.pull_request.author.login }}", true, "context.github.pull_request.author.login", ""},
      {"${{ context.github.pull_request.labels.name }}", true, "",
       "unknown context field \"context.github.pull_request.labels.name\": github.pull_request.labels is not a "
       "message"},
      {"${{ context.github.pull_request.PullRequest }}", true, "",
       "unknown context field \"context.github.pull_request.PullRequest\": PullRequest has no field \"PullRequest\""},
      {"${{ context.github..title }}", true, "",
       "unknown context field \"context.github..title\": GitHubEvent has no field \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shaped(c.value), c.shaped) << c.value;
    auto p = Parse(c.value);
    // An empty expected error means Parse must succeed, including for plain text, where binding
    // stays false and path is empty.
    if (*c.error) {
      ASSERT_FALSE(p.ok()) << c.value;
      // rfind with position 0 can match only at the start, so this is a prefix test: the message
      // may go on after the expected text.
      EXPECT_EQ(p.error().Message().rfind(c.error, 0), 0u) << p.error().Message();
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.value << ": " << p.error().Message();
    EXPECT_EQ(p->path, c.path);
    // The expected path doubles as the flag: a non-empty one means the value must be reported as a
    // binding.
    EXPECT_EQ(p->binding, *c.path != '\0');
  }
}

TEST(EventContext, SentinelsAreKeptThroughTheirMessages) {
  // Is finds the sentinel in an error, and the next line also requires plain equality. The
  // unknown-field error below is checked through Is alone, as its message also carries the path at
  // fault.
  EXPECT_TRUE(Is(Parse("a ${{ context.trigger }}").error(), ErrWholeValue()));
  EXPECT_EQ(Parse("a ${{ context.trigger }}").error(), ErrWholeValue());
  EXPECT_TRUE(Is(Parse("${{ context.nope }}").error(), ErrUnknownField()));
  zolvane::sandbox::runtime::workflow::v1::Binding b;
  b.set_path("context.trigger");
  // context.trigger is an enum, so even a well-formed entry is refused here; the field's kind is
  // at fault, not the pattern.
  b.add_matches("x");
  EXPECT_TRUE(Is(ValidateBinding(b).error(), ErrMatchNotList()));
}

// Match entries are optional: title passes with none and fails with "x", because it is a string
// and not a list. The entries "ok" and "" show that a good first entry does not end the checking.
TEST(EventContext, ValidatesBindingsAndTheirMatchEntries) {
  struct Case {
    const char* path;
    std::vector<std::string> matches;
    const char* error;
  } cases[] = {
      {"context.github.pull_request.labels", {"team/*", "ci"}, ""},
      {"context.github.pull_request.labels", {}, ""},
      {"context.github.pull_request.title", {}, ""},
      {"context.github.pull_request.labels", {"a*b"}, "match entry \"a*b\": * may appear only at the end of an entry"},
      {"context.github.pull_request.labels", {"ok", ""}, "match entry \"\": an entry must not be empty"},
      {"context.github.pull_request.labels", {"*"},
       "match entry \"*\": an entry of only * keeps every item; leave out match to pass the whole field"},
      {"context.github.pull_request.labels", {"a?"},
       "match entry \"a?\": ? and [ are not match patterns; an entry matches an item exactly, or by prefix when "
       "it ends in *"},
      {"context.github.pull_request.number", {"1"},
       "match applies only to a list field; context.github.pull_request.number is an int64"},
      {"context.trigger", {"x"}, "match applies only to a list field; context.trigger is an enum"},
      {"context.github.pull_request.title", {"x"},
       "match applies only to a list field; context.github.pull_request.title is a string"},
      {"context.github.pull_request.author", {},
       "unknown context field \"context.github.pull_request.author\": author is a message"},
  };
  for (const auto& c : cases) {
    // A fresh binding for each case keeps the entries added for one from reaching the next.
    zolvane::sandbox::runtime::workflow::v1::Binding b;
    b.set_path(c.path);
    for (const auto& m : c.matches) b.add_matches(m);
    Status s = ValidateBinding(b);
    if (!*c.error) {
      EXPECT_TRUE(s.ok()) << c.path << ": " << s.error().Message();
    } else {
      // ASSERT leaves the whole test, so error() is not read from a success, and the cases after a
      // failure do not run.
      ASSERT_FALSE(s.ok()) << c.path;
      EXPECT_EQ(s.error().Message().rfind(c.error, 0), 0u) << s.error().Message();
    }
  }
}

TEST(EventContext, DescribesKindsInWords) {
  auto labels = fields("context.github.pull_request.labels");
  ASSERT_TRUE(labels.ok());
  // One descriptor for each path segment after "context": github, pull_request and labels. The
  // last is the bound field, and the size is asserted before the elements are used.
  ASSERT_EQ(labels->size(), 3u);
  EXPECT_EQ(describe(*labels->back()), "a list of string");
  EXPECT_EQ((*labels)[0]->name(), "github");
  EXPECT_EQ(describe(*(*labels)[0]), "a message");
  EXPECT_EQ(describe(*fields("context.github.pull_request.draft")->back()), "a bool");
}

}  // namespace
}  // namespace zolva::eventcontext
