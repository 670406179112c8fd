/*
 * Reads one HTTP request per connection, keeps it and sends back the answer stored for its path.
 * The acceptor hands each connection to serve(), which shares answers_ and requests_ with the
 * test's own calls, so both are touched under mu_. Answer() must come before the request it is
 * meant for; until then the "*" answer or the 404 goes out.
 */
#include "fake/rawhttp/scripted_http.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace zolva::fake {

namespace {

constexpr size_t kMaxRequest = 1 << 20;

size_t contentLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\ncontent-length:");
  // 17 is the length of the text searched for, its CRLF included, so parsing starts right after
  // the colon; strtoull skips the blank before the digits. The offset found in `lower` holds for
  // `head` too, as lowering keeps the length.
  return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

ScriptedHTTP::ScriptedHTTP() {
  acceptor_.start([this](int fd, int) { serve(fd); });
}

ScriptedHTTP::~ScriptedHTTP() { acceptor_.stop(); }

void ScriptedHTTP::Answer(const std::string& path, int status, const std::vector<std::string>& fields,
                          const std::string& body) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const std::string& field : fields) answer += field + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::lock_guard<std::mutex> held(mu_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> ScriptedHTTP::requests() const {
  std::lock_guard<std::mutex> held(mu_);
  return requests_;
}

void ScriptedHTTP::serve(int fd) {
  std::string got;
  char chunk[8192];
  size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos && got.size() < kMaxRequest) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    got.append(chunk, static_cast<size_t>(n));
  }
  // A head that reaches the limit without its blank line is dropped, neither kept nor answered.
  if (end == std::string::npos) return;
  const size_t whole = end + 4 + contentLength(got.substr(0, end + 2));
  while (got.size() < whole && got.size() < kMaxRequest) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A body cut short by the client is still kept and answered.
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  const size_t sp = got.find(' ');
  const size_t sp2 = sp == std::string::npos ? sp : got.find(' ', sp + 1);
  const std::string path = sp2 == std::string::npos ? "" : got.substr(sp + 1, sp2 - sp - 1);
  std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  {
    // Kept before the answer is sent, so a client that has its answer finds its request in
    // requests().
    std::lock_guard<std::mutex> held(mu_);
    requests_.push_back(got);
    if (auto it = answers_.find(path); it != answers_.end()) {
      answer = it->second;
    } else if (auto any = answers_.find("*"); any != answers_.end()) {
      answer = any->second;
    }
  }
  for (std::string_view rest = answer; !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace zolva::fake
