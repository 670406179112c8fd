/*
 * HTML pages, character references, URL references and concurrent calls are each checked against
 * fixed results. For pages, the tokens helper drains a Tokenizer and prints one line per token, so
 * the kind, order and content of the tokens are compared as a single string. The SingleFlight test
 * is the only one with threads; it holds the shared call open with a flag until the other callers
 * have had time to join it.
 */
#include "base/html_tokenizer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/singleflight.h"
#include "base/url_resolve.h"

namespace zolva {
namespace {

// The tokens as one line each: "<a href=x>", "</a>", "'text'", "<!--c-->".
std::string tokens(std::string_view page) {
  html::Tokenizer t(page);
  html::Token tok;
  std::string out;
  while (t.Next(&tok)) {
    switch (tok.Type) {
      case html::TokenType::StartTag:
      case html::TokenType::SelfClosingTag:
        out += "<" + tok.Data;
        // An attribute written without a value has an empty Val, so b prints as b= here.
        for (const auto& a : tok.Attr) out += " " + a.Key + "=" + a.Val;
        out += tok.Type == html::TokenType::SelfClosingTag ? "/>" : ">";
        break;
      case html::TokenType::EndTag: out += "</" + tok.Data + ">"; break;
      case html::TokenType::Text: out += "'" + tok.Data + "'"; break;
      case html::TokenType::Comment: out += "<!--" + tok.Data + "-->"; break;
      case html::TokenType::Doctype: out += "<!DOCTYPE " + tok.Data + ">"; break;
    }
    out += "\n";
  }
  return out;
}

// A < before a space or digit stays text, so a < b <3 is one text token, while </ before a space
// opens a comment. Script content is raw up to </script>, so the </a> in it is text; title content
// still has &amp; decoded.
TEST(HTMLTokenizer, ReadsTagsAttributesTextAndMarkup) {
  struct Case {
    const char* page;
    const char* want;
  } cases[] = {
      {"<A HREF=\"x.whl#sha256=ab\" data-requires-python=\"&gt;=3.8\">x.whl</A>",
       "<a href=x.whl#sha256=ab data-requires-python=>=3.8>\n'x.whl'\n</a>\n"},
      {"<a href='q' b c=d/>", "<a href=q b= c=d/>\n"},
      {"<!DOCTYPE html><!-- note --><br/>", "<!DOCTYPE html>\n<!-- note -->\n<br/>\n"},
      {"a < b <3 </ x>", "'a < b <3 '\n<!-- x-->\n"},
      {"<script>if (a<b) x = '</a>'</script>t", "<script>\n'if (a<b) x = '</a>''\n</script>\n't'\n"},
      {"<title>&amp;</title>", "<title>\n'&'\n</title>\n"},
      {"<a", "<a>\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.page), c.want) << c.page;
}

TEST(HTMLTokenizer, UnescapesCharacterReferences) {
  // The longest known name wins: &notin; is one character, but &notanentity; yields only the
  // legacy &not and keeps the rest. Code 128 maps to the euro sign, and 0 or a number above 10ffff
  // to U+FFFD. The split literals keep the a of anentity out of the hex escape before it.
  struct Case {
    const char* in;
    bool attr;
    const char* want;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&#39;&#x41;&#65;", false, "<>&\"'AA"},
      {"&notin; &not;x &notanentity;", false, "\xe2\x88\x89 \xc2\xac" "x \xc2\xac" "anentity;"},
      {"?a=1&amp=2", true, "?a=1&amp=2"},  // a legacy name before "=" stays in attributes
      {"&amp", true, "&"},
      {"&#128;&#0;&#x110000;", false, "\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbd"},
      {"& &# &#x; &zz;", false, "& &# &#x; &zz;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::UnescapeString(c.in, c.attr), c.want) << c.in;
}

// A relative path replaces the last segment, d;p, before dots are resolved, and ../../../g stops
// at the root. An empty reference keeps the base query, while ?y replaces only that query.
TEST(URLResolve, FollowsRFC3986) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},           {"./g", "http://a/b/c/g"},    {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},              {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},    {"", "http://a/b/c/d;p?q"},   {"..", "http://a/b/"},
      {"../../../g", "http://a/g"},      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://h:8/x/../y#f", "https://h:8/y#f"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveReference(base, c.ref), c.want) << c.ref;
}

TEST(SingleFlight, ConcurrentCallersShareOneCall) {
  SingleFlight<int> group;
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  std::vector<int> got(8, 0);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot of the presized vector, so the results need no lock.
    threads.emplace_back([&, i] {
      got[i] = *group.Do("k", [&]() -> Result<int> {
        ++calls;
        while (!release) std::this_thread::yield();
        return 42;
      });
    });
  }
  // The first caller spins inside the work until release is set; the pause lets the other threads
  // reach Do while that call is still running, as a later arrival would start a second one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (int v : got) EXPECT_EQ(v, 42);
  // Nothing is kept: a later call runs the work again.
  EXPECT_EQ(*group.Do("k", [&]() -> Result<int> { ++calls; return 7; }), 7);
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace zolva
