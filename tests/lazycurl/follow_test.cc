// Redirects as a transfer follows them, each hop a transfer of its own on
// the same handle: what reached each hop, and what the caller was handed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/rawhttp/scripted_http.h"
#include "lazycurl/transfer_watch.h"

namespace zolva::lazycurl {
namespace {

struct Fetched {
  Result<CURLcode> rc = CURLE_OK;
  long status = 0;
  std::string body, words;
};

struct sink {
  TransferWatch* watch;
  std::string* body;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<sink*>(user);
  if (!s->watch->Passing()) s->body->append(data, size * n);
  return size * n;
}

size_t onHead(char* data, size_t size, size_t n, void* user) {
  static_cast<TransferWatch*>(user)->Header(std::string_view(data, size * n));
  return size * n;
}

Fetched fetch(const std::string& url, const Redirects& redirects, const std::string& post = "") {
  const Context ctx = Context::Background();
  TransferWatch watch{&ctx};
  Fetched f;
  sink s{&watch, &f.body};
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!post.empty()) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHead);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &watch);
  Result<Ready> ready = watch.Route(easy, {url});
  EXPECT_TRUE(ready.ok());
  watch.Attach(easy);
  if (ready.ok()) f.rc = watch.Follow(*ready, {url}, redirects, [] { return false; });
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &f.status);
  if (f.rc.ok() && *f.rc != CURLE_OK) f.words = watch.Failed(*f.rc).Message();
  curl_easy_cleanup(easy);
  return f;
}

std::vector<std::string> requestLines(const fake::ScriptedHTTP& server) {
  std::vector<std::string> out;
  for (const std::string& r : server.requests()) out.push_back(r.substr(0, r.find("\r\n")));
  return out;
}

// Relative and absolute Locations to another origin are followed; the
// caller is handed the last answer's body alone; a 303 asks again with GET
// and a 307 keeps the method and its body, as curl -L does.
TEST(Follow, EachHopIsAskedAsCurlAsksItAndTheLastAnswerIsHanded) {
  fake::ScriptedHTTP first, second;
  first.Answer("/a", 302, {"Location: /b"}, "the first redirect's page");
  first.Answer("/b", 301, {"Location: " + second.origin() + "/c"}, "the second's");
  second.Answer("/c", 200, {}, "the answer");
  first.Answer("/post-303", 303, {"Location: " + second.origin() + "/c"}, "");
  first.Answer("/post-307", 307, {"Location: " + second.origin() + "/c"}, "");

  Fetched got = fetch(first.origin() + "/a", {10});
  ASSERT_TRUE(got.rc.ok()) << got.rc.error().Message();
  EXPECT_EQ(*got.rc, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "the answer");
  EXPECT_EQ(requestLines(first), (std::vector<std::string>{"GET /a HTTP/1.1", "GET /b HTTP/1.1"}));

  fetch(first.origin() + "/post-303", {10}, "form=1");
  fetch(first.origin() + "/post-307", {10}, "form=2");
  const std::vector<std::string> asked = second.requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(asked[1].starts_with("GET /c ")) << asked[1];
  EXPECT_EQ(asked[1].find("form=1"), std::string::npos) << asked[1];
  EXPECT_TRUE(asked[2].starts_with("POST /c ")) << asked[2];
  EXPECT_TRUE(asked[2].ends_with("form=2")) << asked[2];

  // Not following, the redirect is the answer, its body the caller's.
  Fetched kept = fetch(first.origin() + "/a", {0});
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.body, "the first redirect's page");
}

// The limit holds as curl's does, in curl's words; a scheme the caller does
// not take is not followed.
TEST(Follow, TheLimitAndTheSchemesHold) {
  fake::ScriptedHTTP server;
  server.Answer("/loop", 302, {"Location: /loop"}, "");
  Fetched looped = fetch(server.origin() + "/loop", {3});
  ASSERT_TRUE(looped.rc.ok());
  EXPECT_EQ(*looped.rc, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(looped.words, "Maximum (3) redirects followed");
  EXPECT_EQ(server.requests().size(), 4u);

  server.Answer("/to-http", 302, {"Location: " + server.origin() + "/loop"}, "");
  Fetched refused = fetch(server.origin() + "/to-http", {3, "https"});
  ASSERT_TRUE(refused.rc.ok());
  EXPECT_EQ(*refused.rc, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace zolva::lazycurl
