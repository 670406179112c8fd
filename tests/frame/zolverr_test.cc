/*
 * Checks how command errors read, which codes they carry, how those codes match through a wrapped
 * chain, and how errors print as JSON or as text. The tests build errors with New, Proto and the
 * special constructors, often wrap them, and then query or print the result. Printing depends on
 * process-wide hooks for colour, prefix style, refusals and server text. Each setter returns the
 * previous hook, which has to be put back or later tests in the process will see the replacement.
 * The colour test needs the default hook and a real terminal, so it forks a child.
 */
#include "frame/zolverr.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace zolva::zolverr {
namespace {

// A bare status, not yet passed through Proto, so that each test decides where Proto and Wrap go.
Error notFoundCall() { return NewRpcError({rpccode::kNotFound, "repo missing", ""}); }

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // Copied at once, because a later setenv() or unsetenv() may invalidate the pointer getenv()
    // returned.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // An unset variable is unset again rather than set to empty: for NO_COLOR, an empty value still
  // counts as set.
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Every printing test starts from plain hooks and leaves the defaults behind.
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldColorOff_ = SetColorOffTest([] { return true; });
    // Writes the style out as visible tags, so an expected text without tags also proves that the
    // styler was not used.
    oldStyler_ = SetPrefixStyler(
        [](const style::Trusted& t, const PrefixStyle& s) { return style::Trusted::Cleaned("<" + s.foreground + ">") + t + "</>"; });
  }
  void TearDown() override {
    SetColorOffTest(oldColorOff_);
    SetPrefixStyler(oldStyler_);
  }
  static std::string print(const Error& e, std::string_view format = "") {
    std::ostringstream out;
    PrintError(out, e, format);
    return out.str();
  }

 private:
  ColorOffTest oldColorOff_;
  PrefixStyler oldStyler_;
};

TEST(ZolvaErrorText, KindsAndTheirTexts) {
  struct Case {
    Error err;
    std::string text;
    ErrorCode code;
  };
  // The bracket shows the record's code, or the status name for a remote error, whose code is
  // 1000. A second Proto adds its context without repeating [NotFound]. An unauthenticated status
  // becomes the login advice with code 1001. Exit(3) keeps code 7: the exit status is not the
  // error code.
  const Case cases[] = {
      {New(NewError("boom"), kCodeConfig, "unable to init config"), "[3] unable to init config: boom", 3},
      {New(Error(), kCodeNotFound, "no org"), "[4] no org", 4},
      {Proto(notFoundCall()), "[NotFound] repo missing", 1000},
      {Proto(NewError("dial failed")), "[Unknown] dial failed", 1000},
      // What was being done leads the status's words.
      {Proto(Wrap(notFoundCall(), "listing")), "[NotFound] listing: repo missing", 1000},
      {Proto(Wrap(Proto(Wrap(notFoundCall(), "listing \"repos\"")), "in acme")),
       "[NotFound] in acme: listing \"repos\": repo missing", 1000},
      {Proto(NewRpcError({rpccode::kUnauthenticated, "token expired", ""})),
       "please login, `zolva auth login`", 1001},
      {Unauthenticated(), "please login, `zolva auth login`", 1001},
      {InvalidArgument("expected 1 argument, got 0", "zolva iam roles delete ROLE_ID"),
       "expected 1 argument, got 0\n\nzolva iam roles delete ROLE_ID\n", 6},
      {SelectionCanceled("Organization"), "Organization selection canceled.", 600},
      {Exit(3), "[7] ", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    // The cast looks at the outermost node only, so the error itself must carry the code, not a
    // cause below it.
    auto* coded = dynamic_cast<const CodedError*>(c.err.node());
    ASSERT_NE(coded, nullptr) << c.text;
    EXPECT_EQ(coded->Code(), c.code) << c.text;
    // The special kinds end the chain.
    if (!dynamic_cast<const ZolvaError*>(c.err.node())) {
      EXPECT_TRUE(c.err.Causes().empty());
    }
  }
}

TEST(ZolvaErrorProto, AnswersWithTheRemoteStatus) {
  auto status = FindRpcStatus(Wrap(Proto(notFoundCall()), "getting repo"));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, rpccode::kNotFound);
  EXPECT_EQ(status->message, "repo missing");

  Error unauth = Proto(NewRpcError({rpccode::kUnauthenticated, "expired", "d"}));
  ASSERT_NE(unauth.As<UnauthenticatedError>(), nullptr);
  // The server's own words stay in the record although the message shows only the login advice.
  EXPECT_EQ(unauth.As<UnauthenticatedError>()->Record().message(), "expired");
  EXPECT_EQ(FindRpcStatus(unauth)->details, "d");

  // Made locally, without a remote call, so there is no status to find.
  EXPECT_FALSE(FindRpcStatus(Unauthenticated()).has_value());
}

TEST(ZolvaErrorIs, MatchingRule) {
  struct Case {
    ErrorCode have;
    ErrorCode want;
    bool match;
  };
  // A wanted 0 matches every code here, and a wanted multiple of 100 matches its whole hundred:
  // 600 takes 650 and 699 but not 700. Other codes must be equal. The rule runs one way, so 1000
  // does not satisfy a wanted 1001.
  const Case cases[] = {
      {3, 3, true},       {3, 0, true},       {1001, 1000, true}, {1000, 1001, false},
      {601, 601, true},   {602, 601, false},  {650, 600, true},   {699, 600, true},
      {700, 600, false},  {4, 100, false},    {101, 100, true},   {5, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Is(Wrap(New(Error(), c.have, "x"), "outer"), New(Error(), c.want, "")), c.match)
        << c.have << " vs " << c.want;
  }
}

TEST(ZolvaErrorIs, SpecialKindsAnswerWithTheirRecord) {
  // Code 0 accepts any error that carries a record, but not a plain one.
  const Error any = New(Error(), 0, "");
  for (const Error& e : {Proto(notFoundCall()), Unauthenticated(), InvalidArgument("m", "u"),
                         SelectionCanceled("Role"), Exit(0)}) {
    EXPECT_TRUE(Is(Wrap(e, "context"), any)) << e.Message();
  }
  EXPECT_FALSE(Is(NewError("plain"), any));
  EXPECT_TRUE(Is(Unauthenticated(), New(Error(), kCodeRemoteCall, "")));
  EXPECT_TRUE(Is(SelectionCanceled("Role"), New(Error(), 600, "")));
  EXPECT_FALSE(Is(Proto(notFoundCall()), New(Error(), kCodeUnauthenticated, "")));
  // The wanted code is read from a plain record only: a special kind as the
  // target matches by identity alone.
  EXPECT_FALSE(Is(SelectionCanceled("Role"), SelectionCanceled("Role")));
  // A cause deeper in the chain is found through the outer record.
  EXPECT_TRUE(Is(New(New(Error(), 601, "inner"), 3, "outer"), New(Error(), 601, "")));
}

TEST(ZolvaErrorIsExit, CodesAndChains) {
  // A negative status becomes 1, so it still reads as a failure.
  EXPECT_EQ(IsExit(Exit(-2)), std::optional<int>(1));
  EXPECT_EQ(IsExit(Exit(0)), std::optional<int>(0));
  EXPECT_EQ(IsExit(Wrap(Exit(4), "stopping")), std::optional<int>(4));
  // Capped at 255 because the system keeps only the low eight bits of an exit status: 256 would
  // turn into 0, a success.
  EXPECT_EQ(IsExit(Exit(256)), std::optional<int>(255));
  EXPECT_EQ(IsExit(Exit(70000)), std::optional<int>(255));
  // The code alone does not make an exit; the error must come from Exit().
  EXPECT_EQ(IsExit(New(Error(), kCodeExit, "looks like one")), std::nullopt);
  EXPECT_EQ(IsExit(NewError("no")), std::nullopt);
}

TEST(ZolvaErrorIsNotFound, RemoteAndLocal) {
  EXPECT_TRUE(IsNotFound(Wrap(Proto(notFoundCall()), "get")));
  EXPECT_TRUE(IsNotFound(Wrap(New(Error(), kCodeNotFound, "no tag"), "get")));
  EXPECT_TRUE(IsNotFound(Wrap(notFoundCall(), "raw call")));
  // Shares code 1000 with the remote not-found error, so the answer has to come from the status,
  // not from the code.
  EXPECT_FALSE(IsNotFound(Proto(NewRpcError({rpccode::kInternal, "x", ""}))));
  EXPECT_FALSE(IsNotFound(New(Error(), kCodeConfig, "x")));
  EXPECT_FALSE(IsNotFound(NewError("not found")));
}

TEST_F(PrintTest, JsonForms) {
  struct Case {
    Error err;
    std::string json;
  };
  // Message and code come from the record inside the chain, and empty or zero members are left
  // out. For a plain record, "error" is its cause alone, so the outer text in the first row is
  // lost; for the other kinds it is the full text, context included. The characters <, >, & and
  // U+2028 are escaped.
  const Case cases[] = {
      {Wrap(New(Error(), kCodeConfig, "bad config"), "outer text"), R"({"message":"bad config","code":3})"},
      {New(NewError("cause"), kCodeNotFound, "msg"), R"({"message":"msg","code":4,"error":"cause"})"},
      {New(Error(), 0, ""), "{}"},
      {NewError(""), "{}"},
      {NewError("a < b & c > d\xe2\x80\xa8"), R"({"error":"a \u003c b \u0026 c \u003e d\u2028"})"},
      {Proto(notFoundCall()), R"({"message":"repo missing","code":1000,"error":"[NotFound] repo missing"})"},
      {Wrap(Unauthenticated(), "x"), R"({"code":1001,"error":"x: please login, `zolva auth login`"})"},
      {Proto(NewRpcError({rpccode::kUnauthenticated, "expired", ""})),
       R"({"message":"expired","code":1001,"error":"please login, `zolva auth login`"})"},
      {InvalidArgument("m", "zolva x"), R"({"message":"m","code":6,"error":"m\n\nzolva x\n"})"},
      {Wrap(InvalidArgument("m", "zolva x"), "checking"), R"({"message":"m","code":6,"error":"checking: m\n\nzolva x\n"})"},
      {SelectionCanceled("Tag"), R"({"code":600,"error":"Tag selection canceled."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.err, "json"), c.json + "\n");
}

TEST_F(PrintTest, TextFormsWithoutColour) {
  struct Case {
    Error err;
    std::string text;
  };
  // Only an unwrapped special kind gets its own title: once wrapped, the invalid argument starts
  // with "Error". Its text already ends in a newline and the printer adds another, hence the blank
  // line.
  const Case cases[] = {
      {New(NewError("no such file"), kCodeConfig, "unable to init config"),
       "Error: [3] unable to init config: no such file\n"},
      {Proto(notFoundCall()), "Error: [NotFound] repo missing\n"},
      {Unauthenticated(), "Unauthenticated: please login, `zolva auth login`\n"},
      {InvalidArgument("expected 1 argument, got 0", "zolva iam roles delete ROLE"),
       "Invalid argument: expected 1 argument, got 0\n\nzolva iam roles delete ROLE\n\n"},
      {SelectionCanceled("Organization"), "Aborted: Organization selection canceled.\n"},
      {Wrap(InvalidArgument("m", "u"), "checking"), "Error: checking: m\n\nu\n\n"},
      {NewError("unknown command \"x\" for \"zolva\""), "Error: unknown command \"x\" for \"zolva\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.err, "table"), c.text);
}

TEST_F(PrintTest, PrefixIsStyledOnlyWithColour) {
  // The second argument turns colour off. Even with colour on, the "Aborted" and "Unauthenticated"
  // titles stay unstyled.
  EXPECT_EQ(Prefix(InvalidArgument("m", "u"), false).str(), "<#ffaa00>Invalid argument</>");
  EXPECT_EQ(Prefix(NewError("x"), false).str(), "<#ff0000>Error</>");
  EXPECT_EQ(Prefix(Proto(notFoundCall()), false).str(), "<#ff0000>Error</>");
  EXPECT_EQ(Prefix(SelectionCanceled("x"), false).str(), "Aborted");
  EXPECT_EQ(Prefix(Unauthenticated(), false).str(), "Unauthenticated");
  EXPECT_EQ(Prefix(InvalidArgument("m", "u"), true).str(), "Invalid argument");

  SetColorOffTest([] { return false; });
  EXPECT_EQ(print(NewError("x")), "<#ff0000>Error</>: x\n");
}

TEST_F(PrintTest, PlanRefusalPrinterTakesOverTextOnly) {
  // Returning false hands the error back to the normal text output; returning true means the
  // printer has written it. JSON output does not ask it.
  auto old = SetPlanRefusalPrinter([](printable::Writer out, const Error& e) {
    if (!FindRpcStatus(e)) return false;
    out << "refused\n";
    return true;
  });
  EXPECT_EQ(print(Proto(notFoundCall())), "refused\n");
  EXPECT_EQ(print(NewError("x")), "Error: x\n");
  EXPECT_EQ(print(Proto(notFoundCall()), "json"),
            "{\"message\":\"repo missing\",\"code\":1000,\"error\":\"[NotFound] repo missing\"}\n");
  // The fixture restores only the colour and style hooks, so this one is put back here. The EXPECT
  // checks above do not return early, so this line is reached even when they fail.
  SetPlanRefusalPrinter(old);
}

TEST_F(PrintTest, ServerMessagesPassTheSanitiser) {
  auto old = SetStatusSanitizer([](std::string_view m) {
    std::string out;
    for (char c : m) {
      if (c != '\n' && c != '\x1b') out += c;
    }
    return out;
  });
  Error remote = Proto(NewRpcError({rpccode::kInternal, "bad\x1b[2J\nthing", ""}));
  // Only the server's text is filtered: it loses its escape character and newline, leaving [2J as
  // ordinary characters, while the local error keeps its line break.
  EXPECT_EQ(print(Join({Wrap(remote, "listing"), NewError("second\nline")})),
            "Error: listing: [Internal] bad[2Jthing\nsecond\nline\n");
  SetStatusSanitizer(old);
}

// The default colour test, under a real terminal: fork with a pseudo-terminal
// as standard output and report through the exit status (0 colour, 1 plain).
int colourInChild(const char* term, bool noColor) {
  int master = -1;
  // In the child, standard output is the new terminal, which is what the default colour test looks
  // at.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (noColor) {
      setenv("NO_COLOR", "", 1);
    } else {
      unsetenv("NO_COLOR");
    }
    setenv("TERM", term, 1);
    SetPrefixStyler([](const style::Trusted& t, const PrefixStyle&) { return "*" + t; });
    std::ostringstream out;
    PrintError(out, NewError("x"), "");
    // _exit() leaves without running exit handlers or flushing buffers that the child inherited
    // from the test process.
    _exit(out.str() == "*Error: x\n" ? 0 : 1);
  }
  int status = 0;
  // Wait before closing the master side: closing it first would hang up the child's terminal while
  // it is still running.
  waitpid(pid, &status, 0);
  close(master);
  // A child killed by a signal gives -1, which matches neither expected answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZolvaErrorColour, DefaultTestFollowsTerminalAndEnvironment) {
  EXPECT_EQ(colourInChild("xterm-256color", false), 0);
  EXPECT_EQ(colourInChild("dumb", false), 1);
  EXPECT_EQ(colourInChild("xterm-256color", true), 1);

  // Here standard output is not a terminal: plain even without NO_COLOR.
  EnvGuard guard("NO_COLOR");
  unsetenv("NO_COLOR");
  auto oldStyler = SetPrefixStyler([](const style::Trusted& t, const PrefixStyle&) { return "*" + t; });
  std::ostringstream out;
  // Skipped when the tests run in a terminal, where colour could rightly appear.
  if (!isatty(STDOUT_FILENO)) {
    PrintError(out, NewError("x"), "");
    EXPECT_EQ(out.str(), "Error: x\n");
  }
  SetPrefixStyler(oldStyler);
}

}  // namespace
}  // namespace zolva::zolverr
