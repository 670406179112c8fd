// Attach requests render without their secrets wherever they become text:
// the redacted text, every fmt directive, log attributes, the oneof member
// holders, and the platform call log, which reads the same mark; every
// message holding a secret, through every logger and error path.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <google/protobuf/util/json_util.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/logger.h"
#include "frame/loglevel.h"
#include "frame/zolverr.h"
#include "platform/connection/calllog.h"
#include "platform/sandbox/redact.h"
#include "support/test_paths.h"

namespace zolva::platform::sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

sv1::AttachRequest request(const std::string& json) {
  sv1::AttachRequest r;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &r).ok()) << json;
  return r;
}

TEST(RedactTest, SecretsAreHiddenTheRestShows) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> shown, hidden;
  };
  const std::vector<Case> cases = {
      {"grant", R"({"grant":{"token":"grant-secret","identity":"identities/abc"}})",
       {R"(token: "REDACTED")", R"(identity: "identities/abc")"},
       {"grant-secret"}},
      {"vertex access credential",
       R"({"modelCredential":{"vertex":{"account":"dev@example.com",
           "access":{"token":"ya29.secret","expiry":"2030-01-02T03:04:05Z"}}}})",
       {"vertex {", "access {", R"(account: "dev@example.com")", "seconds: 1893553445", R"(token: "REDACTED")"},
       {"ya29.secret"}},
      {"share chunk", R"({"share":{"data":"c2hhcmUtc2VjcmV0","last":true,"id":"4"}})",
       {"last: true", "id: 4"},
       {"data", "c2hhcmUtc2VjcmV0", "share-secret"}},
      {"refresh credential",
       R"({"googleCredential":{"refresh":{"refreshToken":"1//rt-secret","clientId":"client.apps",
           "clientSecret":"cs-secret"}}})",
       {R"(client_id: "client.apps")", R"(refresh_token: "REDACTED")", R"(client_secret: "REDACTED")"},
       {"rt-secret", "cs-secret"}},
      {"anthropic key", R"({"modelCredential":{"anthropic":{"secret":"sk-ant-secret","source":"SOURCE_API_KEY"}}})",
       {R"(secret: "REDACTED")", "source: SOURCE_API_KEY"},
       {"sk-ant-secret"}},
      {"an empty secret is at its default and not shown", R"({"grant":{"token":"","identity":"i"}})",
       {R"(identity: "i")"},
       {"token"}},
      {"a message without secrets is unchanged", R"({"stdin":"bHM="})", {R"(stdin: "ls")"}, {}},
  };
  for (const Case& c : cases) {
    sv1::AttachRequest r = request(c.json);
    const std::string before = r.SerializeAsString();
    std::string text = RedactedText(&r);
    for (const std::string& s : c.shown) EXPECT_THAT(text, HasSubstr(s)) << c.name;
    for (const std::string& s : c.hidden) EXPECT_THAT(text, Not(HasSubstr(s))) << c.name;
    EXPECT_EQ(RedactedText(&r), text) << c.name << ": rendering twice";
    EXPECT_EQ(r.SerializeAsString(), before) << c.name << ": the request keeps its secrets";
  }
  EXPECT_EQ(RedactedText(nullptr), "<nil>");
}

TEST(RedactTest, UnknownFieldsStayInTheText) {
  sv1::AttachRequest r = request(R"({"grant":{"token":"t","identity":"i"}})");
  r.GetReflection()->MutableUnknownFields(&r)->AddVarint(999, 5);
  EXPECT_THAT(RedactedText(&r), HasSubstr("999: 5"));
}

TEST(RedactTest, EveryDirectiveGivesTheRedactedText) {
  sv1::AttachRequest r = request(R"({"googleCredential":{"access":{"token":"at-secret"}}})");
  const std::string want = RedactedText(&r);
  for (const std::string& got : {fmt::format("{}", r), fmt::format("{:s}", r), fmt::format("{:>80}", r),
                                 fmt::format("{:?}", r), fmt::format("{:d}", r)}) {
    EXPECT_EQ(got, want);
  }
  const sv1::AttachRequest::GoogleCredential& g = r.google_credential();
  EXPECT_EQ(fmt::format("{}", g), RedactedText(&g));
  EXPECT_EQ(fmt::format("{}", g.access()), RedactedText(&g.access()));
  EXPECT_THAT(fmt::format("{}", g.access()), Not(HasSubstr("at-secret")));
}

TEST(RedactTest, OneofHoldersNameTheirMember) {
  sv1::AttachRequest r = request(R"({"modelCredential":{"anthropic":{"secret":"sk-secret"}}})");
  InputModelCredential input{&r.model_credential()};
  EXPECT_EQ(fmt::format("{}", input), "model_credential:{" + RedactedText(&r.model_credential()) + "}");
  KindAnthropic kind{&r.model_credential().anthropic()};
  EXPECT_EQ(fmt::format("{:q}", kind), R"(anthropic:{secret: "REDACTED"})");
  EXPECT_EQ(fmt::format("{}", InputGoogleCredential{}), "google_credential:{<nil>}");
  EXPECT_EQ(fmt::format("{}", KindVertex{}), "vertex:{<nil>}");
}

TEST(RedactTest, LogAttributesAreRedacted) {
  std::ostringstream out;
  std::atomic<int> threshold{loglevel::kDebug};
  logging::Logger logger(Context::Background(), logging::NewTextHandler(&out, &threshold));
  sv1::AttachRequest r = request(R"({"grant":{"token":"grant-secret","identity":"i"}})");
  const sv1::AttachRequest* none = nullptr;
  sv1::AttachRequest::GoogleCredential g;
  g.mutable_refresh()->set_refresh_token("rt-secret");
  logger.Info("attach", "request", r, "pointer", &r, "none", none, "refresh", KindRefresh{&g.refresh()});
  const std::string line = out.str();
  EXPECT_THAT(line, HasSubstr("REDACTED"));
  EXPECT_THAT(line, HasSubstr("<nil>"));
  EXPECT_THAT(line, HasSubstr("refresh:{"));
  EXPECT_THAT(line, Not(HasSubstr("grant-secret")));
  EXPECT_THAT(line, Not(HasSubstr("rt-secret")));
}

// The platform call log reads the same mark, with its own spelling.
TEST(RedactTest, TheCallLogHidesTheSameFields) {
  sv1::AttachRequest r = request(R"({"grant":{"token":"grant-secret","identity":"i"}})");
  std::string logged = connection::protoToString(&r);
  EXPECT_THAT(logged, HasSubstr("[REDACTED]"));
  EXPECT_THAT(logged, Not(HasSubstr("grant-secret")));
}

}  // namespace
}  // namespace zolva::platform::sandbox

// ---- every secret-bearing message through every text path

namespace zolva::platform::sandbox {
namespace {

namespace pb = ::google::protobuf;

// The message types of the session API holding a secret field, themselves
// or in a message they hold, read from the descriptors.
bool bearsSecrets(const pb::Descriptor& d, std::set<const pb::Descriptor*>& seen) {
  if (!seen.insert(&d).second) return false;
  for (int i = 0; i < d.field_count(); ++i) {
    const pb::FieldDescriptor& f = *d.field(i);
    if (DebugRedact(f)) return true;
    if (f.message_type() && bearsSecrets(*f.message_type(), seen)) return true;
  }
  return false;
}

void collectBearers(const pb::Descriptor& d, std::set<std::string>& out) {
  std::set<const pb::Descriptor*> seen;
  if (!d.options().map_entry() && bearsSecrets(d, seen)) out.insert(d.full_name());
  for (int i = 0; i < d.nested_type_count(); ++i) collectBearers(*d.nested_type(i), out);
}

// Every way down from a message to one of its secret fields.
using FieldPath = std::vector<const pb::FieldDescriptor*>;
void secretPaths(const pb::Descriptor& d, FieldPath& at, std::vector<FieldPath>& out) {
  if (at.size() > 8) return;
  for (int i = 0; i < d.field_count(); ++i) {
    const pb::FieldDescriptor* f = d.field(i);
    at.push_back(f);
    if (DebugRedact(*f)) out.push_back(at);
    else if (f->message_type()) secretPaths(*f->message_type(), at, out);
    at.pop_back();
  }
}

// Sets the field at the end of `path` to `secret`, making the messages on
// the way (one entry of a list).
void plant(pb::Message& m, const FieldPath& path, const std::string& secret) {
  pb::Message* at = &m;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const pb::Reflection* r = at->GetReflection();
    at = path[i]->is_repeated() ? r->AddMessage(at, path[i]) : r->MutableMessage(at, path[i]);
  }
  const pb::FieldDescriptor* leaf = path.back();
  ASSERT_EQ(leaf->cpp_type(), pb::FieldDescriptor::CPPTYPE_STRING) << leaf->full_name() << ": plant another kind";
  if (leaf->is_repeated()) at->GetReflection()->AddString(at, leaf, secret);
  else at->GetReflection()->SetString(at, leaf, secret);
}

using logging::ValueOf;
template <class T>
concept Loggable = requires(const T& t) { ValueOf(t); };

// The texts `m` becomes through every logger, error and print path that
// takes it: the redacted text and the call log always; fmt, errors and log
// records for the types that have a redacted rendering, which alone compile.
template <class T>
std::vector<std::string> everyText(const T& m) {
  std::vector<std::string> texts{RedactedText(&m), connection::protoToString(&m)};
  if constexpr (kRendersRedacted<T>) {
    texts.push_back(fmt::format("{} {:s} {:>300} {:?}", m, m, m, m));
    Error err = Errorf("attaching: {}", m);
    for (const char* format : {"", "json"}) {
      std::ostringstream printed;
      zolverr::PrintError(printed, Wrap(err, "sending"), format);
      zolverr::PrintError(printed, zolverr::New(err, zolverr::kCodeInternal, fmt::format("{}", m)), format);
      texts.push_back(printed.str());
    }
    std::ostringstream text, cloud;
    std::atomic<int> threshold{loglevel::kDebug};
    for (const logging::HandlerPtr& h : {logging::NewTextHandler(&text, &threshold),
                                         logging::NewCloudHandler(&cloud, loglevel::kDebug)}) {
      logging::Logger logger(Context::Background(), h);
      logger.Debug("attach", "request", m, "pointer", &m);
      logger.Infof("attach {}", m);
      logger.With("request", m).Warn("attach");
      logger.Error("attach", "error", err);
      Context ctx = logging::WithLogger(Context::Background(), logger);
      logging::InfoContext(ctx, "attach", "request", m);
      logging::DebugContextf(ctx, "attach {}", m);
    }
    texts.push_back(text.str());
    texts.push_back(cloud.str());
  } else {
    EXPECT_FALSE(fmt::is_formattable<T>::value) << T::descriptor()->full_name();
    EXPECT_FALSE(Loggable<T>) << T::descriptor()->full_name();
  }
  return texts;
}

template <class T>
void expectNoSecretShows(std::set<std::string>& covered) {
  const pb::Descriptor& d = *T::descriptor();
  covered.insert(d.full_name());
  FieldPath at;
  std::vector<FieldPath> paths;
  secretPaths(d, at, paths);
  ASSERT_FALSE(paths.empty()) << d.full_name();
  int n = 0;
  for (const FieldPath& path : paths) {
    T m;
    std::string secret = "s3cret-" + std::to_string(++n) + "-" + path.back()->name();
    plant(m, path, secret);
    ASSERT_NE(m.SerializeAsString().find(secret), std::string::npos) << d.full_name();
    for (const std::string& text : everyText(m)) {
      EXPECT_THAT(text, Not(HasSubstr(secret))) << d.full_name() << " via " << path.back()->full_name();
    }
  }
}

template <class... T>
std::set<std::string> expectNoSecretShowsIn() {
  std::set<std::string> covered;
  (expectNoSecretShows<T>(covered), ...);
  return covered;
}

TEST(RedactEveryPath, NoSecretOfTheSessionMessagesReachesAnyText) {
  std::set<std::string> covered =
      expectNoSecretShowsIn<sv1::AttachRequest, sv1::AttachRequest::ShareChunk, sv1::AttachRequest::Grant,
                            sv1::AttachRequest::GoogleCredential, sv1::AttachRequest::GoogleCredential::Access,
                            sv1::AttachRequest::GoogleCredential::Refresh, sv1::AttachRequest::ModelCredential,
                            sv1::AttachRequest::ModelCredential::Anthropic>();
  // A message that gains a secret joins the list above.
  std::set<std::string> bearers;
  const pb::FileDescriptor& file = *sv1::AttachRequest::descriptor()->file();
  for (int i = 0; i < file.message_type_count(); ++i) collectBearers(*file.message_type(i), bearers);
  EXPECT_EQ(covered, bearers);
}

// The generated debug texts show every secret: no source that handles the
// session messages may call them.
TEST(RedactEveryPath, NoSourceOfTheSessionMessagesCallsTheGeneratedDebugText) {
  namespace fs = std::filesystem;
  const std::regex debugText(R"(\b(Short|Utf8)?DebugString\s*\()");
  int read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ZOLVA_SOURCE_DIR) / "src")) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".pb.") != std::string::npos) continue;
    if (!name.ends_with(".cc") && !name.ends_with(".h")) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("runtime/session/v1") == std::string::npos && text.find("sv1::") == std::string::npos) continue;
    ++read;
    EXPECT_FALSE(std::regex_search(text, debugText)) << entry.path();
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace zolva::platform::sandbox
