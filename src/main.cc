// Process entry: the Docker credential-helper mode, or the command tree.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/abort.h"
#include "base/allocator.h"
#include "base/context.h"
#include "base/gotext.h"
#include "base/printable.h"
#include "base/taskgroup.h"
#include "cli/command.h"
#include "commands/credhelper.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/exit_status.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "frame/signals.h"
#include "frame/tempdirs.h"
#include "frame/useragent.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "protoreg/deferred.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZOLVA_LEAK_CHECK 1
#endif
#endif
#ifdef ZOLVA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif
#ifdef ZOLVA_LSAN_SUPPRESSIONS_HEADER
#include ZOLVA_LSAN_SUPPRESSIONS_HEADER
// LeakSanitizer's default list, read before any environment's: the leaks
// of Debian's libraries that the tests skip (cmake/lsan.supp), whatever
// environment the program was started in.
extern "C" const char* __lsan_default_suppressions() { return ZOLVA_LSAN_SUPPRESSIONS; }
#endif

// This executable registers generated descriptors on first need.
extern "C" const bool zolva_defer_descriptors = true;
// Static initialisation is over once main runs (src/main_load.cc).
extern "C" {
bool zolva_main_started = false;
}

namespace {

using namespace zolva;

// Ends the process at once. The signal handler calls it from its own task,
// so it must not run static destructors: flush what we wrote, then _exit.
// _exit also skips the exit handler LeakSanitizer checks from, so a
// sanitized build checks here, while every thread still holds what it
// holds; a leak is reported on standard error and ends the process with
// LeakSanitizer's own status, 23.
[[noreturn]] void exitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef ZOLVA_LEAK_CHECK
  if (__lsan_do_recoverable_leak_check() != 0) status = 23;
#endif
  tempdirs::HandOverKeptFiles();
  ::_exit(status);
}

// An exception that no thread caught (a library's worker, a watcher) ends
// the process here: running out of memory or a refused resource still ends
// with a clear error rather than an abort. Nothing here allocates.
[[noreturn]] void onUncaught() {
  auto write = [](std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); };
  // A reserved standard error gets the error's object: the text escaped as
  // a JSON string, a character at a time.
  const bool json = printable::StderrReserved();
  auto say = [&](std::string_view text) {
    if (!json) return write(text);
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        const char escaped[2] = {'\\', c};
        write({escaped, 2});
      } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
        const char hex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
        write({escaped, 6});
      } else {
        write({&c, 1});
      }
    }
  };
  auto begin = [&] { write(json ? "{\"error\":\"" : "Error: "); };
  auto endLine = [&] { write(json ? "\"}\n" : "\n"); };
  // Ends without the leak check exitNow may run: a thread stopped midway
  // leaves what it held.
  auto end = [] {
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(1);
  };
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    begin();
    say(kOutOfMemoryText);
    endLine();
    end();
  } catch (const std::system_error& e) {
    begin();
    say(kResourceRefusedText);
    say(": ");
    say(e.what());
    endLine();
    end();
  } catch (...) {
  }
  std::abort();
}

std::string baseName(const char* argv0) {
  std::string p = argv0 ? argv0 : "";
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The format an error is printed in. Raised before the flags were parsed,
// it still honours -o; once they are, it is the format the command ran
// with: the global flag's, or the command's own format flag's (a command's
// own -o that names a file, as in `vms get`, is no format).
std::string errorFormat(cli::Command* root, const std::vector<std::string>& args, bool flagsParsed) {
  if (!flagsParsed) {
    std::string format = output::Global().Output;
    return format.empty() ? exitstatus::PeekOutputFlag(args) : format;
  }
  if (!root) return output::Global().Output;
  auto ran = root->Find(args);
  return ran.ok() ? output::FormatOf(*ran->command) : output::Global().Output;
}

int runTree(const std::vector<std::string>& args) {
  auto [root_ctx, cancel] = WithCancelCause(Context::Background());
  // Never stopped: the process ends right after the command, and waking the
  // handler's task only to let it end would cost more than the exit does.
  (void)signals::InstallSignalHandler(cancel, exitNow);
  Context ctx = root_ctx;
  std::string ua = useragent::UserAgent();
  if (!ua.empty()) ctx = useragent::WithUserAgent(ctx, ua);
  std::unique_ptr<cli::Command> root;
  // The configuration must be read once before any command runs; that is
  // also when the command's flags have been parsed.
  bool flagsParsed = false;
  cli::OnInitialize([&root, &args, &flagsParsed] {
    flagsParsed = true;
    // From here on the global format is known: a run for a program to read
    // says nothing on standard error but its error (the configuration's
    // warnings included). A command's own format flag is seen by the root's
    // pre-run; looking the command up again here would reset its flags.
    if (output::ReservesStderr(output::Global().Output)) printable::ReserveStderr();
    if (const std::string& note = logging::StartupLevelNote(); !note.empty())
      printable::Writer(std::cerr) << note << "\n\n" << std::flush;
    commands::InitializeConfig(*root, args, std::cerr);
  });

  Error result;
  try {
    root = commands::New();
    Status s = argrules::UnknownSubcommandError(*root, args);
    if (s.ok()) s = root->Execute(ctx, args);
    result = s.error();
  } catch (const Abort& abort) {
    if (util::IsDebug()) printable::Stderr() << abort.stack() << "\n";
    result = abort.error();
  } catch (const std::bad_alloc&) {
    // Unwinding has given the memory back, so the message can be printed.
    result = OutOfMemoryError();
  } catch (const std::system_error& e) {
    result = ResourceRefusedError(e.what());
  }
  cancel(Canceled());
  std::string format = errorFormat(root.get(), args, flagsParsed);
  // The process ends right after this; taking the tree apart would cost
  // more than a short command does. Held here (a store the compiler keeps),
  // it is not a leak.
  [[maybe_unused]] static cli::Command* volatile tree = nullptr;
  tree = root.release();
  return exitstatus::Decide(result, signals::Terminated(), printable::ResultStderr(), format);
}

}  // namespace

int main(int argc, char** argv) {
  zolva_main_started = true;
  // A write past a file-size limit (ulimit -f, a CI runner's quota) fails
  // with EFBIG, which the writers handle, instead of ending the process
  // midway; a child gets the default back (base/subprocess).
  ::signal(SIGXFSZ, SIG_IGN);
  TuneAllocator();
  std::set_terminate(onUncaught);
  // Until the root's hook installs the commands' logger, records are JSON
  // for Cloud Logging.
  logging::InstallStartupLogger();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string name = baseName(argc > 0 ? argv[0] : "");
  if (gotext::HasPrefix(name, credhelper::kExecutablePrefix)) {
    // Docker reads the helper's standard output only.
    if (const std::string& note = logging::StartupLevelNote(); !note.empty()) printable::Stderr() << note << "\n";
    credhelper::GetSource() = credhelper::PlatformGet;
    int status = credhelper::Serve(name, args, std::cin, std::cout);
    exitNow(status);
  }
  exitNow(runTree(args));
}
