/*
 * Backs four tools that list an organization's repositories, list an image's tags, search the web
 * and ask the person a question. Each Execute decodes its raw arguments with Args, answers a
 * decoding error or an empty required member straight away, and only then does its slow work.
 * Failures of that work become an "error" member of the encoded answer, so the agent reads them as
 * ordinary tool output. Registry listings run through withRetry on top of the shared client, and
 * matching by the query is done here, on lowercased names. Terminal questions go through readLine,
 * which watches the context while it waits.
 */
#include "agent/tools/search_tools.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/retry/retry.h"
#include "agent/shared/progress.h"
#include "agent/tools/json_args.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "frame/httpclient.h"
#include "base/sanitize.h"
#include "platform/call.h"
#include "platform/registry/registry_v1_clients.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::agent::tools {
namespace {

// A page of at most ten results.
constexpr int64_t kSearchAnswerLimit = 4 << 20;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Keeps the connection by shared pointer but the stub bundle by reference, so `clients` has to
// outlive every copy of the returned pointer. Both listings work alike: one call with the caller's
// filter, then the items of the reply.
class V1RegistryClient : public RegistryClient {
 public:
  V1RegistryClient(platform::connection::ConnectionPtr conn, platform::registryv1::Clients& clients)
      : conn_(std::move(conn)), clients_(clients) {}
  Result<std::vector<regv1::Repo>> ListRepos(const Context& ctx, const regv1::RepoFilter& filter) override {
    // The macro returns the call's error from here. The extra parentheses around the call keep the
    // comma between its template arguments from being read as a macro argument separator.
    ZOLVA_ASSIGN_OR_RETURN(regv1::RepoList list,
                           (platform::CallMethod<regv1::Registry, regv1::RepoList>(
                               ctx, conn_, clients_.Registry(), "ListRepos", &regv1::Registry::StubInterface::ListRepos,
                               filter)));
    // The messages are copied out, since `list` dies with this function.
    return std::vector<regv1::Repo>(list.items().begin(), list.items().end());
  }
  Result<std::vector<regv1::Tag>> ListTags(const Context& ctx, const regv1::TagFilter& filter) override {
    ZOLVA_ASSIGN_OR_RETURN(regv1::TagList list,
                           (platform::CallMethod<regv1::Registry, regv1::TagList>(
                               ctx, conn_, clients_.Registry(), "ListTags", &regv1::Registry::StubInterface::ListTags,
                               filter)));
    return std::vector<regv1::Tag>(list.items().begin(), list.items().end());
  }

 private:
  platform::connection::ConnectionPtr conn_;
  platform::registryv1::Clients& clients_;
};

// retry::OnTransient deals only in Status, so the listing leaves the lambda through `out`, which
// is assigned on success alone. Callers must spell out T, because it can't be deduced from a
// lambda passed as a std::function.
template <class T>
Result<std::vector<T>> withRetry(const Context& ctx, const std::function<Result<std::vector<T>>()>& call) {
  std::vector<T> out;
  Status s = retry::OnTransient(ctx, [&]() -> Status {
    auto r = call();
    if (!r.ok()) return r.error();
    out = std::move(*r);
    return OkStatus();
  });
  if (!s.ok()) return s.error();
  return out;
}

Answer errorOnly(const std::string& m) { return Answer{{"error", m}}; }

}  // namespace

RegistryClientPtr NewRegistryClient(platform::connection::ConnectionPtr conn, platform::registryv1::Clients& clients) {
  return std::make_shared<V1RegistryClient>(std::move(conn), clients);
}

// Tests whether the name, or one of its pieces between dashes, starts with the query. For
// "vorlen-base", "ba" matches the piece "base" while "ase" matches nothing. Pieces hold no dash,
// so a query such as "vorlen-b" can match only through the whole-name test that comes first. The
// comparison is case-sensitive; the caller lowercases both sides. An empty query matches any name.
bool repoMatchesQuery(const std::string& name, const std::string& query) {
  if (name.rfind(query, 0) == 0) return true;
  size_t start = 0;
  while (true) {
    size_t dash = name.find('-', start);
    std::string piece = name.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (piece.rfind(query, 0) == 0) return true;
    // The last piece has been tested by now; a name without a dash gets here on the first pass.
    if (dash == std::string::npos) return false;
    start = dash + 1;
  }
}

// Cuts from each '<' through the next '>', so "<strong>EOL</strong> date" becomes "EOL date". A
// '<' with no '>' after it ends the loop and stays in the text. Each pass removes at least two
// characters, which guarantees an end. Entities such as "&amp;" are left as they are.
std::string cleanDescription(std::string text) {
  while (true) {
    size_t lt = text.find('<');
    if (lt == std::string::npos) break;
    size_t gt = text.find('>', lt);
    if (gt == std::string::npos) break;
    text.erase(lt, gt - lt + 1);
  }
  return gotext::TrimSpace(text);
}

std::string SearchRegistryTool::Description() const {
  return "Search your organization's image registry for available container images";
}
std::string SearchRegistryTool::Parameters() const {
  return Schema({{"query", "string", "Image name or prefix to search for (e.g., 'vorlen-base', 'python', 'go', 'node')"}},
                {"query"});
}

// Fetches the group's repositories and picks the matches locally, because the filter carries only
// the group and not the query.
Result<std::string> SearchRegistryTool::Execute(const Context& ctx, std::string_view raw) {
  std::string query;
  Args args(raw, "searchRegistryParams");
  args.Str("query", query);
  if (auto e = args.Error()) return Encode(errorOnly(*e));
  if (query.empty()) return Encode(errorOnly("query is required"));
  regv1::RepoFilter filter;
  filter.mutable_uidp()->set_children_of(groupID_);
  auto repos = withRetry<regv1::Repo>(ctx, [&] { return client_->ListRepos(ctx, filter); });
  if (!repos.ok()) return Encode(Answer{{"query", query}, {"error", "failed to list repositories: " + repos.error().Message()}});
  std::string q = lower(query);
  std::vector<std::string> kept;
  for (const auto& r : *repos) {
    // Lowercasing is for the comparison only; the answer keeps the registry's own spelling, which
    // the tag search then sends back as a name.
    if (repoMatchesQuery(lower(r.name()), q)) kept.push_back(r.name());
  }
  Answer a;
  // No match is written as null, not as an empty array, with "count" at 0. Members appear in the
  // order they are set here, as ordered_json keeps insertion order.
  a["repositories"] = kept.empty() ? Answer(nullptr) : Answer(kept);
  a["query"] = query;
  a["count"] = kept.size();
  return Encode(a);
}

std::string SearchImageTagsTool::Description() const {
  return "List available tags for an image in your organization's registry";
}
std::string SearchImageTagsTool::Parameters() const {
  return Schema({{"image", "string", "Repository name to list tags for (e.g., 'go', 'python', 'node')"},
                 {"query", "string", "Optional version prefix to filter tags (e.g., '1.21')"}},
                {"image"});
}

// Works in two calls: the image name is first resolved to a repository, whose id then scopes the
// tag listing. Here the registry does the name matching, unlike in the repository search.
Result<std::string> SearchImageTagsTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image, query;
  Args args(raw, "searchImageTagsParams");
  args.Str("image", image).Str("query", query);
  if (auto e = args.Error()) return Encode(errorOnly(*e));
  if (image.empty()) return Encode(errorOnly("image is required"));
  regv1::RepoFilter rf;
  rf.mutable_uidp()->set_children_of(groupID_);
  rf.set_name(image);
  auto repos = withRetry<regv1::Repo>(ctx, [&] { return client_->ListRepos(ctx, rf); });
  if (!repos.ok()) return Encode(Answer{{"image", image}, {"error", "failed to list repositories: " + repos.error().Message()}});
  // This return must stay ahead of repos->front(), which is undefined on an empty vector.
  if (repos->empty()) {
    return Encode(Answer{{"image", image},
                         {"error", fmt::format("repository {} not found in registry", gotext::Quote(image))},
                         {"tags", Answer::array()},
                         {"count", 0}});
  }
  regv1::TagFilter tf;
  // If the listing holds several repositories, only the first one's tags are fetched.
  tf.mutable_uidp()->set_descendants_of(repos->front().id());
  tf.set_exclude_referrers(true);
  tf.set_exclude_dates(true);
  tf.set_exclude_epochs(true);
  tf.set_exclude_vcs_snapshots(true);
  auto tags = withRetry<regv1::Tag>(ctx, [&] { return client_->ListTags(ctx, tf); });
  if (!tags.ok()) return Encode(Answer{{"image", image}, {"error", "failed to list tags: " + tags.error().Message()}});
  std::string q = lower(query);
  Answer kept = Answer::array();
  for (const auto& t : *tags) {
    // A plain prefix test: "1.21" keeps "1.21.3" and "1.21-dev" but also "1.210". An empty query
    // is a prefix of everything, so all listed tags stay.
    if (lower(t.name()).rfind(q, 0) != 0) continue;
    Answer e{{"name", t.name()}};
    PutIf(e, "digest", t.digest());
    kept.push_back(e);
  }
  Answer a;
  a["image"] = image;
  a["count"] = kept.size();
  // A known repository without matching tags gives null here, while an unknown repository is
  // answered above with an empty array and an error.
  a["tags"] = kept.empty() ? Answer(nullptr) : kept;
  PutIf(a, "query", query);
  return Encode(a);
}

std::string WebSearchTool::Description() const {
  return "Search the web for information about upgrade paths, EOL dates, and dependency info.\nUse this tool to:\n- "
         "Find upgrade paths for base images (e.g., \"ros foxy successor upgrade path\")\n- Check EOL dates for "
         "distributions (e.g., \"ubuntu 20.04 EOL date\")\n- Research dependency compatibility (e.g., \"tensorflow "
         "python version requirements\")\n- Discover alternative approaches for migration\n\nRequires "
         "BRAVE_SEARCH_API_KEY environment variable to be set.\nIf not available, the tool will return an error "
         "suggesting manual research.";
}
std::string WebSearchTool::Parameters() const {
  return Schema({{"query", "string", "Search query (e.g., 'ros foxy to humble migration guide')"},
                 {"count", "integer", "Number of results to return (default 5, max 10)"}},
                {"query"});
}

Result<std::string> WebSearchTool::Execute(const Context& ctx, std::string_view raw) {
  std::string query;
  int count = 0;
  Args args(raw, "WebSearchParams");
  args.Str("query", query).Int("count", count);
  // Captures `query` by reference, so error answers echo whatever had been decoded by then,
  // possibly an empty string.
  auto fail = [&](const std::string& m) { return Encode(Answer{{"query", query}, {"error", m}}); };
  if (auto e = args.Error()) return fail(*e);
  if (query.empty()) return fail("query is required");
  // A missing count is still 0 and becomes 5, as does a negative one; 25 becomes 10.
  if (count < 1) count = 5;
  if (count > 10) count = 10;
  // Checked before any request is built, so without a key nothing is sent and the agent is told
  // how to go on without the search.
  if (apiKey_.empty()) {
    return fail(std::string("BRAVE_SEARCH_API_KEY not set. Web search is unavailable.\n\nTo enable web search:\n1. Get a "
                            "free API key from ") +
                kSearchSignUpURL +
                "\n2. Set BRAVE_SEARCH_API_KEY environment variable\n\nWithout web search, you can:\n- Use "
                "get_image_history to analyze the base image's build layers\n- Make informed decisions based on "
                "common upgrade paths\n- Ask the user for guidance with ask_user tool");
  }
  httplog::Request req({std::chrono::seconds(30), kSearchAnswerLimit});
  // Escaping keeps a '&' or '#' in the query from ending the q parameter early. Since "?q=" is
  // appended, searchURL_ must not carry a query string of its own.
  req.url = fmt::format("{}?q={}&count={}", searchURL_, QueryEscape(query), count);
  req.headers = {{"Accept", "application/json"}, {"X-Subscription-Token", apiKey_}};
  auto resp = httplog::Do(ctx, req);
  if (!resp.ok()) return fail("search request failed: " + resp.error().Message());
  if (resp->statusCode != 200) {
    // Quotes at most 200 bytes of the reply, so a long error page doesn't fill the answer. The cut
    // may split a UTF-8 character, which Encode turns into U+FFFD.
    std::string body = resp->body.size() > 200 ? resp->body.substr(0, 200) + "..." : resp->body;
    return fail(fmt::format("search API returned status {}: {}", resp->statusCode, body));
  }
  auto doc = boundedjson::ParseOrDiscarded(resp->body);
  if (doc.is_discarded() || !doc.is_object()) return fail("failed to parse response: invalid JSON");
  Answer results = Answer::array();
  // Absent "web" or "results" members, or ones of another type, simply leave the list empty.
  // Inside a result, value() gives "" for a missing member but throws when the member is null or
  // not a string, or when the result is not an object; one such result fails the whole answer.
  try {
    if (auto web = doc.find("web"); web != doc.end() && web->is_object()) {
      if (auto rs = web->find("results"); rs != web->end() && rs->is_array()) {
        for (const auto& r : *rs) {
          results.push_back(Answer{{"title", r.value("title", "")},
                                   {"url", r.value("url", "")},
                                   {"description", cleanDescription(r.value("description", ""))}});
        }
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("failed to parse response: ") + e.what());
  }
  Answer a{{"query", query}};
  // A search that finds nothing is answered with the query alone, without a "results" member.
  if (!results.empty()) a["results"] = results;
  return Encode(a);
}

namespace {

// One line from `fd`, a byte at a time so nothing past it is consumed;
// waits in short polls so a cancelled context ends the wait.
Result<std::string> readLine(const Context& ctx, int fd, bool& eof) {
  constexpr size_t kMaxLine = 65536;
  std::string line;
  eof = false;
  while (true) {
    // Tested on each pass, and a poll lasts at most 100 milliseconds, so a cancelled context is
    // noticed soon even if nobody types.
    if (ctx.Done()) return ctx.Err();
    struct pollfd p {fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 100);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Errorf("failed to read input: {}", std::strerror(errno));
    if (rc == 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Errorf("failed to read input: {}", std::strerror(errno));
    if (n == 0) {
      // Input that ends without a newline still counts as a line; only an end with nothing read is
      // an error. A bare newline, by contrast, returns an empty line successfully.
      eof = line.empty();
      if (eof) return NewError("no input received");
      return line;
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line += c;
    // A line of 65536 bytes is accepted and one more byte fails.
    if (line.size() > kMaxLine) return NewError("failed to read input: token too long");
  }
}

}  // namespace

// Returns the chosen suggestion, a custom text, or the typed line itself. With two suggestions,
// "2" returns the second, "3" asks for a further line, and "7" or "use alpine" comes back as
// typed.
Result<std::string> TerminalInputHandler::Prompt(const Context& ctx, const std::string& question,
                                                 const std::vector<std::string>& suggestions,
                                                 const std::string& context) {
  std::ostream& out = *out_;
  // The question and suggestions come from the remote agent.
  out << "\n\u26a0\ufe0f  " << style::Sanitize(question) << "\n";
  if (!context.empty()) out << "\nContext: " << style::Sanitize(context) << "\n";
  if (!suggestions.empty()) {
    out << "\nSuggestions:\n";
    for (size_t i = 0; i < suggestions.size(); ++i) out << "  " << i + 1 << ". " << style::Sanitize(suggestions[i]) << "\n";
    out << "  " << suggestions.size() + 1 << ". Enter custom solution\n";
  }
  // The prompt has no newline after it, so without the flush it could sit in the buffer while
  // readLine waits.
  out << "\n> Your choice: " << std::flush;
  bool eof = false;
  ZOLVA_ASSIGN_OR_RETURN(std::string line, readLine(ctx, in_, eof));
  line = gotext::TrimSpace(line);
  if (suggestions.empty()) return line;
  // The empty check is needed because all_of is true for an empty range, and std::stoul throws on
  // an empty string.
  bool digits = !line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); });
  // At most nine digits, so the value stays under 1000000000 and std::stoul can't overflow; longer
  // numbers are returned as text.
  if (digits && line.size() < 10) {
    size_t k = std::stoul(line);
    if (k >= 1 && k <= suggestions.size()) return suggestions[k - 1];
    if (k == suggestions.size() + 1) {
      out << "> Enter your solution: " << std::flush;
      auto custom = readLine(ctx, in_, eof);
      // If the second read fails, a cancelled context is reported as such; otherwise the number
      // typed first becomes the answer.
      if (!custom.ok()) {
        if (ctx.Done()) return ctx.Err();
        return line;
      }
      return gotext::TrimSpace(*custom);
    }
  }
  return line;
}

std::string AskUserTool::Description() const {
  return "Prompt the user for input when stuck or needing clarification. Use this when you cannot find an equivalent "
         "package or approach after thorough searching.";
}
std::string AskUserTool::Parameters() const {
  return Schema({{"question", "string", "The question to ask the user"},
                 {"suggestions", "array", "Suggested alternatives for the user to choose from"},
                 {"context", "string", "Context explaining what led to this question"}},
                {"question"});
}

Result<std::string> AskUserTool::Execute(const Context& ctx, std::string_view raw) {
  std::string question, context;
  std::vector<std::string> suggestions;
  Args args(raw, "AskUserInput");
  args.Str("question", question).StrList("suggestions", suggestions).Str("context", context);
  // Error answers keep an empty "response", so that member is present in both outcomes.
  auto fail = [](const std::string& m) { return Encode(Answer{{"response", ""}, {"error", m}}); };
  if (auto e = args.Error()) return fail(*e);
  if (question.empty()) return fail("question is required");
  // A starting value only; both branches below replace it.
  Result<std::string> answer = NewError("no input handler");
  // Fetched once, so the function tested is also the one called. It takes precedence over
  // handler_.
  if (shared::UserInputFunc fn = shared::CurrentUserInputFunc()) {
    answer = fn(question, suggestions, context);
  } else {
    answer = handler_->Prompt(ctx, question, suggestions, context);
  }
  if (!answer.ok()) return fail("failed to get user input: " + answer.error().Message());
  return Encode(Answer{{"response", *answer}});
}

}  // namespace zolva::agent::tools
