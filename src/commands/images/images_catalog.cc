// zolva images catalog: every image the platform publishes, a screen at a
// time in a terminal (asking before the next), or collected up to --limit,
// sorted and printed once when piped or as JSON.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/gotext.h"
#include "commands/images/images.h"
#include "commands/images/images_catalog_table.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/spinnerctx.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "images/records_json.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

constexpr char kCatalogLong[] =
    "List the Zolvane Images catalog.\n\nShows every image Zolvane publishes, along with the upstream images each "
    "one\nreplaces. This is the full catalog, not the images your organization is\nentitled to pull: use 'zolva "
    "images repos list' for that.\n\n--name matches any image whose name contains the given text, so --name "
    "jdk\nfinds both \"jdk\" and \"adoptium-jdk\".\n\nAn image can carry hundreds of active tags, so a long page "
    "previews a few per\nimage and reports how many are left. A page short enough to afford it lists\nevery tag "
    "instead, which is what narrowing down gets you; --all-tags asks for\nthe full list whatever the page length. "
    "JSON always carries every tag.\n\nIn a terminal the catalog is shown a page at a time and --limit sets the "
    "page\nsize, so the whole catalog stays reachable. When the output is piped or JSON,\n--limit is the maximum "
    "number of images returned.";
constexpr char kCatalogExamples[] =
    "  zolva images catalog\n  zolva images catalog --name postgres\n  zolva images catalog --name go --all-tags\n"
    "  zolva images catalog --limit 200 -o json";

// Requests per batch run and per screen; a name filter reads pages this big.
constexpr int kMaxCatalogRequests = 1000;
constexpr int kNamePageSize = 1000;
constexpr int kPromptAttempts = 3;

// The answer of one next-page prompt, handed over from its task.
struct answer {
  // Stays false when the prompt failed, so err has to be looked at first.
  bool more = false;
  // Empty when the prompt itself worked, whatever the user chose.
  Error err;
};

// A one-slot queue the prompt task fills once.
struct answerSlot {
  // Guards value. The cancel hook in askNextPage takes it too before it notifies.
  std::mutex mu;
  std::condition_variable ready;
  // Empty until the prompt task has finished, which is how the waiter tells an answer from a
  // cancelled wait.
  std::optional<answer> value;
};

// Standard input read with read(2). A prompt left blocked on std::cin after
// an interrupt holds the stdio lock of stdin, and the exit's flush of every
// stream would wait on it for ever.
class fdInput final : public std::streambuf {
 public:
  explicit fdInput(int fd) : fd_(fd) {}

 protected:
  // The stream calls this when its buffered bytes are used up. One read(2) may bring less than a
  // full buffer, such as a single typed line, and whatever came is handed on at once.
  int_type underflow() override {
    ssize_t n;
    do {
      // A signal handled during the read fails it with EINTR and no data, so it is tried again
      // rather than taken for the end of input.
      n = ::read(fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    // End of input (0) and a read error (-1) both become eof; the stream cannot tell them apart.
    if (n <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    // to_int_type keeps a 0xFF byte distinct from eof, which a plain char conversion could
    // confuse.
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  int fd_;
  char buf_[256];
};

// The prompts' input for the whole run, so type-ahead is kept between them.
struct promptInput {
  // Declared before stream because members are built in this order and stream is given the address
  // of buf.
  fdInput buf{STDIN_FILENO};
  std::istream stream{&buf};
};

// Holds the flag values and runs the command. The flags write straight into name, limit and
// allTags, pre_run checks the limit and fills in, and only then may Run be called.
class imagesCatalogImpl {
 public:
  std::unique_ptr<Interactive> in;
  std::string name;
  int limit = 50;
  bool allTags = false;

  // Picks the paged mode only for non-JSON output on a terminal. Both modes stop the spinner
  // themselves before drawing, and the stop here covers their early returns, so stop has to bear
  // being called more than once.
  Status Run(const Context& ctx) {
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    Status done = in->OutputFormat != "json" && util::IsTTY() ? interactive(ctx, stop) : batch(ctx, stop);
    stop();
    return done;
  }

 private:
  // The name filter is ours: the request never carries it.
  bool matches(const facade::Repo& r) const {
    // Both sides are lowered, so "JDK" finds "adoptium-jdk"; an empty filter matches every image.
    return name.empty() || gotext::ToLower(r.Name).find(gotext::ToLower(name)) != std::string::npos;
  }

  // Without a filter this asks for just the shortfall: with a limit of 50 and 20 images pending it
  // asks for 30. The callers only get here unfiltered while pending is below limit, so the result
  // is at least 1. With a filter nobody can tell how many will match, so full pages are read.
  int32_t pageSize(size_t pending) const {
    if (!name.empty()) return kNamePageSize;
    return limit - static_cast<int32_t>(pending);
  }

  // Appends the matching images to into, behind what is already there. They are moved out of the
  // page, so callers should use the returned page for its token and total, not for its Images.
  Result<facade::CatalogPage> fetch(const Context& ctx, int32_t size, const std::string& token,
                                    std::deque<facade::Repo>& into) {
    facade::CatalogListOptions o;
    o.PageSize = size;
    o.PageToken = token;
    Result<facade::CatalogPage> page = in->Clients->ListCatalogImages(ctx, &o);
    if (!page.ok()) return zolverr::Proto(page.error());
    for (facade::Repo& r : page->Images)
      if (matches(r)) into.push_back(std::move(r));
    return page;
  }

  catalog::Screen screen() const { return {in->TermWidth(), util::IsTTY(), allTags}; }

  Status batch(const Context& ctx, const spinnerctx::StopFunc& stop) {
    // A name filter together with --all-tags lifts the limit; --all-tags alone leaves it in force.
    const bool unlimited = allTags && !name.empty();
    std::deque<facade::Repo> collected;
    std::string token;
    bool more = false;
    for (int requests = 0; requests < kMaxCatalogRequests; ++requests) {
      if (!unlimited && collected.size() >= static_cast<size_t>(limit)) {
        // Not reached on the first pass, since limit is at least 1 and nothing is collected yet. A
        // token still held here means the catalog goes on.
        more = !token.empty();
        break;
      }
      ZOLVA_ASSIGN_OR_RETURN(facade::CatalogPage page, fetch(ctx, pageSize(collected.size()), token, collected));
      token = page.NextPageToken;
      // An empty token marks the last page.
      if (token.empty()) break;
    }
    std::vector<facade::Repo> images(std::make_move_iterator(collected.begin()),
                                     std::make_move_iterator(collected.end()));
    // A filtered page can overshoot: with a limit of 50, 48 collected and 7 new matches there are
    // 55, so 5 are cut and more is set. The cut comes before the sort, so the images kept are the
    // first ones received, not the first by name.
    if (!unlimited && images.size() > static_cast<size_t>(limit)) {
      images.resize(static_cast<size_t>(limit));
      more = true;
    }
    // The JSON output relies on this order; the table sorts its own copy again.
    std::stable_sort(images.begin(), images.end(),
                     [](const facade::Repo& a, const facade::Repo& b) { return a.Name < b.Name; });
    // The spinner has to be gone before anything is printed.
    stop();
    if (more) {
      if (!name.empty()) {
        in->Infof("There may be more images matching {}; raise --limit or pass --all-tags to see them.\n",
                  gotext::Quote(name));
      } else {
        in->Info("More images exist; raise --limit to see them.\n");
      }
    }
    // Comes before the check for no images, so an empty result is still printed as JSON and not as
    // a message.
    if (in->OutputFormat == "json") {
      return in->PrintJSON(::zolva::images::ReposJSON(images));
    }
    if (images.empty()) {
      in->Info("No catalog images matched.\n");
      return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(catalog::renderCatalogTable(in->Out, images, screen()));
    in->Printf("\n{} image(s).\n", images.size());
    return OkStatus();
  }

  // Shows one screen per turn of the outer loop. buffer, token and done carry over between turns,
  // so matches beyond one screen wait in buffer and the next fetch goes on where the last one
  // ended.
  Status interactive(const Context& ctx, const spinnerctx::StopFunc& stop) {
    std::deque<facade::Repo> buffer;
    std::string token;
    bool done = false;
    int64_t total = 0;
    size_t shown = 0;
    for (;;) {
      // Requests pages until a screen is full, the catalog ends or the request cap is met. With a
      // filter many pages may add nothing, so the cap can leave a short or empty screen; the user
      // is then asked whether to go on.
      for (int requests = 0; !done && buffer.size() < static_cast<size_t>(limit) && requests < kMaxCatalogRequests;
           ++requests) {
        ZOLVA_ASSIGN_OR_RETURN(facade::CatalogPage page, fetch(ctx, pageSize(buffer.size()), token, buffer));
        token = page.NextPageToken;
        total = page.TotalCount;
        done = token.empty();
      }
      // If one filtered page holds 120 matches, is the last one and the limit is 50, the screens
      // show 50, 50 and 20 with no further request.
      size_t take = std::min(buffer.size(), static_cast<size_t>(limit));
      std::vector<facade::Repo> page(std::make_move_iterator(buffer.begin()),
                                     std::make_move_iterator(buffer.begin() + static_cast<long>(take)));
      // Drops the entries just moved from; the count must be the same take as above.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(take));
      if (!page.empty()) {
        stop();
        ZOLVA_RETURN_IF_ERROR(catalog::renderCatalogTable(in->Out, page, screen()));
        shown += page.size();
      }
      // Both conditions are needed: after the last page there may still be images waiting in
      // buffer. When nothing is left the command ends without asking.
      if (done && buffer.empty()) {
        if (shown == 0) in->Info("No catalog images matched.\n");
        return OkStatus();
      }
      // The total counts images before the name filter, so it is given only when there is none.
      std::string question = name.empty() ? fmt::format("\nShowing {} of about {} images.", shown, total)
                                          : fmt::format("\nShowing {} image(s) matching {}.", shown, gotext::Quote(name));
      ZOLVA_ASSIGN_OR_RETURN(bool next, askNextPage(ctx, question));
      if (!next) return OkStatus();
    }
  }

  // Asks in a task of its own so an interrupt ends the wait at once; the
  // task, blocked on its read, ends with the process.
  Result<bool> askNextPage(const Context& ctx, const std::string& question) {
    // The task is detached and can outlive this call, so it shares ownership of the slot instead
    // of pointing at locals.
    auto slot = std::make_shared<answerSlot>();
    // A copy, so that its input can be swapped without touching the command's own.
    auto asker = std::make_shared<Interactive>(*in);
    // Only the real standard input is replaced; any other stream set on the command is read as it
    // is.
    if (in->In == &std::cin) {
      if (!stdinReader_) stdinReader_ = std::make_shared<promptInput>();
      asker->In = &stdinReader_->stream;
    }
    // keep holds the prompt input alive, because asker->In is a bare pointer into it.
    std::thread([slot, asker, question, keep = stdinReader_] {
      Result<bool> yes = asker->ConfirmationPromptCustom(question, "Next page?", "y", kPromptAttempts);
      std::lock_guard<std::mutex> held(slot->mu);
      // A failed prompt is stored as a value as well; otherwise the waiter would sleep until the
      // context ended.
      slot->value = yes.ok() ? answer{*yes, Error()} : answer{false, yes.error()};
      slot->ready.notify_all();
    }).detach();
    // Taking the mutex first means the wake-up cannot slip in between the waiter's check and its
    // sleep and be lost.
    CancelFunc unhook = ctx.OnDone([slot] {
      std::lock_guard<std::mutex> held(slot->mu);
      slot->ready.notify_all();
    });
    answer got{false, Error()};
    bool answered = false;
    {
      std::unique_lock<std::mutex> held(slot->mu);
      slot->ready.wait(held, [&] { return slot->value.has_value() || ctx.Done(); });
      // Looks at the value first, so an answer that arrives together with an interrupt still
      // counts.
      if (slot->value) {
        got = *slot->value;
        answered = true;
      }
    }
    // Called with the mutex released, since the hook takes the same one.
    unhook();
    // 130 is the usual shell status for a command ended by SIGINT, 128 + 2.
    if (!answered) return zolverr::Exit(130);
    if (got.err) return got.err;
    return got.more;
  }

  // Null until the first prompt on std::cin, then reused. Shared with the prompt tasks, one of
  // which may still be reading when this object goes.
  std::shared_ptr<promptInput> stdinReader_;
};

}  // namespace

// The flags point into s and both callbacks hold a share of it, so it lives as long as the command
// does.
std::unique_ptr<cli::Command> ImagesCatalog() {
  auto s = std::make_shared<imagesCatalogImpl>();
  auto cmd = std::make_unique<cli::Command>(reserved::Catalog.Use(), "List the Zolvane Images catalog.");
  cmd->long_help = kCatalogLong;
  cmd->example = kCatalogExamples;
  cmd->args = argrules::NoArgs;
  cmd->disable_flags_in_use_line = true;
  cmd->silence_errors = true;
  cmd->silence_usage = true;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    // The rest of the code counts on this: the limit is cast to size_t, where -1 would turn into a
    // huge number.
    if (s->limit < 1) return Errorf("--limit must be a positive number, got {}", s->limit);
    Impl impl(c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.setFormats({"json"});
    impl.InitClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.normalizeOutputFormat();
    // Run uses in without a check, so it must be set by the time pre_run succeeds.
    s->in = std::make_unique<Interactive>(impl);
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status { return s->Run(c.GetContext()); };
  auto& f = cmd->LocalFlags();
  f.StringVar(&s->name, "name", "", "", "Show only images whose name contains this substring.");
  f.IntVar(&s->limit, "limit", "", 50,
             "The number of images per page in an interactive terminal; otherwise the maximum number to return.");
  f.BoolVar(&s->allTags, "all-tags", "", false,
            "List every active tag for each image, however long the page. A short page does this anyway.");
  return cmd;
}

}  // namespace zolva::commands::images
