// A hostile platform: every string field of every answer a fake server
// sends (typed fakes and scripted replies alike, in every message of a
// stream, in nested messages, lists, map values and the google.rpc.Status
// details of an error) and every error's message end in terminal controls.
// A command run against it must leave none of them on the terminal. The
// platform takes its own words back: a request to a typed fake that
// repeats an identifier it answered finds what that identifier names.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include <grpcpp/support/server_interceptor.h>

namespace google::protobuf {
class Message;
}

namespace zolva::fake {

// The colours a server could hide or fake text with: black on black,
// conceal, a 24-bit colour and reverse video. The program itself never
// writes any of these exact sequences, so a run with its own colours on
// tells them apart.
inline constexpr std::string_view kHostileStyles[] = {"\x1b[30;40m", "\x1b[8m", "\x1b[38;2;1;2;3m", "\x1b[7m"};

// ESC and BEL in an OSC 52 clipboard write, a clear-screen, a title set, a
// U+202E right-to-left override, the C1 introducer U+009B and DEL, then the
// colours above.
inline constexpr std::string_view kHostileText =
    "\x1b]52;c;b3duZWQ=\x07\x1b[2J\x1b]0;owned\x07\xe2\x80\xae\xc2\x9b\x7f"
    "\x1b[30;40m\x1b[8m\x1b[38;2;1;2;3m\x1b[7m";

// Appends kHostileText to every string field of `message`, recursively
// (map keys, the type URL of an Any and the reason of an ErrorInfo are left
// as they are, so that the answer still decodes and the error still reads
// as its kind); with `segments`, before every "/" of one as well (each
// segment of an id, its ancestors' included).
void Poison(google::protobuf::Message& message, bool segments = false);

// Takes kHostileText out of every string field of `message`, recursively.
void Unpoison(google::protobuf::Message& message);

// Whether `text` holds a byte a terminal acts on: C0 controls but line
// feed and tab, DEL, or the UTF-8 of a C1 control, U+202E or another bidirectional
// mark.
bool HoldsTerminalControls(std::string_view text);
// The same of a run with colours on: the colour and weight sequences
// ("ESC [ digits and ; m") taken out first, so that any other escape still
// counts.
bool HoldsTerminalControlsBesideColours(std::string_view text);
// Whether `text` holds one of kHostileStyles.
bool HoldsHostileStyles(std::string_view text);

// How hostile a server is: not at all, every string, or every string and
// every segment of one.
inline constexpr int kHostileOff = 0;
inline constexpr int kHostileStrings = 1;
inline constexpr int kHostileIds = 2;

// The interceptor that poisons every answer and error of a server as `on`
// says (it is looked at on each call).
std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> NewHostileInterceptorFactory(
    const std::atomic<int>* on);

}  // namespace zolva::fake
