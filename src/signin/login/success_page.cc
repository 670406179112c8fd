/*
 * Assembles the sign-in success page from fixed HTML fragments, joined in a set order: head and
 * links, the offline script, the optional countdown, then the closing tags. The fragments are not
 * complete on their own, because the countdown's first part stops inside a parseInt call that the
 * quoted timeout and the next part finish. The timeout is the only variable text in the page, and
 * it passes through the string quoting first.
 */
#include "signin/login/success_page.h"

#include "base/json.h"

namespace zolva::login {

namespace {

constexpr char kHead[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Zolvane Authentication</title>
<style>
  :root { --bg: #ffffff; --fg: #1d1b2e; --accent: #5b3fd6; --muted: #5f5d6e; }
  @media (prefers-color-scheme: dark) {
    :root { --bg: #14121f; --fg: #eceaf6; --accent: #a996ff; --muted: #a6a3b8; }
  }
  body { background: var(--bg); color: var(--fg); font-family: system-ui, sans-serif; margin: 0; }
  header { display: flex; align-items: center; gap: 0.6rem; padding: 1.5rem 2rem; font-weight: 600; }
  main { max-width: 40rem; margin: 3rem auto; padding: 0 2rem; }
  a { color: var(--accent); }
  #autoclose { color: var(--muted); font-size: 0.9rem; margin-top: 2rem; }
  .offline .links { display: none; }
</style>
</head>
<body>
<header>
  <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden="true"><rect width="28" height="28" rx="7" fill="#5b3fd6"/><path d="M8 9h12L8 19h12" stroke="#fff" stroke-width="2.5" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>
  <span>Zolvane</span>
</header>
<main>
  <h1>zolva authentication successful!</h1>
  <p>You may now close <span id="rest">this page or visit:</span></p>
  <ul class="links">
    <li><a href="https://console.zolvane.dev">Zolvane Console</a></li>
    <li><a href="https://docs.zolvane.dev/zolva">zolva documentation</a></li>
    <li><a href="https://learn.zolvane.dev">Zolvane Academy</a></li>
    <li><a href="https://www.zolvane.dev/blog">Zolvane Blog</a></li>
  </ul>
)html";

// Must follow kHead, because the script runs as soon as it is parsed and looks up the "rest" span
// there. Offline, the new body class triggers the ".offline .links" rule that hides the list, and
// the sentence becomes "You may now close this page."
constexpr char kOffline[] = R"html(  <script>
    if (!navigator.onLine) {
      document.body.classList.add("offline");
      document.getElementById("rest").textContent = "this page.";
    }
  </script>
)html";

constexpr char kAutocloseStart[] = R"html(  <div id="autoclose"></div>
  <noscript><p>You may close this page</p></noscript>
  <script>
    (function () {
      var seconds = parseInt()html";

// parseInt reads leading digits, so "10" and "10s" both count from 10, while text without a number
// or a negative one closes at once. With "3" the note shows 3, 2 and 1, a second each, before the
// closing text. That text is set before window.close() because browsers may refuse to close a
// window no script opened, and the note then stays readable.
constexpr char kAutocloseEnd[] = R"html(, 10);
      if (isNaN(seconds) || seconds < 0) seconds = 0;
      var note = document.getElementById("autoclose");
      function tick() {
        if (seconds <= 0) {
          note.textContent = "This page will close now";
          window.close();
          return;
        }
        note.textContent = "This page will close automatically in " + seconds + " seconds";
        seconds--;
        setTimeout(tick, 1000);
      }
      tick();
    })();
  </script>
)html";

constexpr char kTail[] = R"html(</main>
</body>
</html>
)html";

// The timeout is configuration text; it enters the script only as a quoted
// string literal that cannot end the script element.
std::string scriptString(const std::string& text) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
  // Other non-ASCII text stays as it is, which fits the page's utf-8 charset.
  std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (char ch : quoted) {
    if (ch == '<') out += "\\u003c";
    else if (ch == '>') out += "\\u003e";
    else if (ch == '&') out += "\\u0026";
    else out += ch;
  }
  return out;
}

}  // namespace

std::string HTMLAuthSuccessful(bool autoclose, const std::string& timeout) {
  std::string page = kHead;
  page += kOffline;
  if (autoclose) {
    page += kAutocloseStart;
    page += scriptString(timeout);
    page += kAutocloseEnd;
  }
  page += kTail;
  return page;
}

}  // namespace zolva::login
