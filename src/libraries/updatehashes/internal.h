// What the JavaScript and Python runs share: reading and parsing the
// lockfile, the bounded lookups, and writing the result. Included by the
// updater's own sources and its tests only.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/idle_deadline.h"
#include "base/parse_budget.h"
#include "base/taskgroup.h"
#include "libraries/updatehashes/updatehashes.h"

namespace zolva::updatehashes {

namespace internal {

struct Parsed {
  std::string path;
  std::string bytes;
};
// Detection (when no path is given) and reading.
::zolva::Result<Parsed> readLockfile(const Options& opts, ::zolva::Result<std::string> (*detect)(const std::string&));

template <class Handler>
struct Opened {
  Parsed file;
  std::unique_ptr<Handler> codec;
};

// The lockfile read, its codec chosen and parsed.
template <class Handler, class Detect, class DetectFormat>
::zolva::Result<Opened<Handler>> openLockfile(const Options& opts, Detect detect, DetectFormat detectFormat) {
  ZOLVA_ASSIGN_OR_RETURN(Parsed file, readLockfile(opts, detect));
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<Handler> codec, detectFormat(file.path, file.bytes));
  // What a codec keeps of each entry beyond its text's tree (a million
  // empty entries) is held to the read's budget too.
  ZOLVA_RETURN_IF_ERROR(ReadWithinBudget(file.bytes.size(), "the lockfile " + file.path,
                                         [&]() -> Status { return codec->Parse(file.bytes); }));
  return Opened<Handler>{std::move(file), std::move(codec)};
}

template <class T>
struct fetchResult {
  T value{};
  Error err;
};

// The answers of a run of lookups, and why the run stopped short: a lookup
// that the service failed in a way no other lookup can pass stops the run,
// which then asks nothing more. Such a failure judges the run
// (netidle::JudgesTheRun): the service failed its certificate, or fell
// silent (base/idle_deadline.h). A lookup that fails while the service
// answers others is its entry's error alone. What was answered before the
// stop is kept: the run writes it, and lists the entries the stop left
// unanswered (entryError).
template <class T>
struct prefetched {
  std::vector<fetchResult<T>> answers;
  Error stopped;
  // Lookups answered: with none, the stop came before the service served
  // the run at all.
  size_t answered = 0;
};

// The lookup error an entry (`who`: "name@version") lists: its own, or,
// in a run the registry's verdict stopped, that it was not looked up when
// it got no answer or was not asked; the stop itself is said once
// (Result::Stopped).
Error entryError(const Error& stopped, const Error& err, std::string_view who);

// The verdict on a run of lookups the registry answered none of: the first
// failure, when every lookup that ran failed with nothing answered
// (netidle::JudgedAtEnd); none when one was answered, even by a refusal.
template <class T>
Error unansweredThroughout(const std::vector<size_t>& todo, const std::vector<fetchResult<T>>& out) {
  Error first;
  for (size_t i : todo) {
    const Error& err = out[i].err;
    if (!err) continue;
    if (!netidle::Unanswered(err)) return Error();
    if (!first) first = err;
  }
  return netidle::JudgedAtEnd(first);
}

// Entries that ask the same question (`keyOf`: one name and version) share
// its answer: one that failed takes what another of its key was answered,
// whichever came first.
template <class T>
void shareAnswers(const std::vector<size_t>& todo, const std::function<std::string(size_t)>& keyOf,
                  std::vector<fetchResult<T>>& out) {
  std::map<std::string, size_t> answeredAt;
  for (size_t i : todo)
    if (!out[i].err) answeredAt.emplace(keyOf(i), i);
  for (size_t i : todo) {
    if (!out[i].err) continue;
    auto answered = answeredAt.find(keyOf(i));
    if (answered == answeredAt.end()) continue;
    out[i].value = out[answered->second].value;
    out[i].err = Error();
  }
}

// The entries `todo` (in lockfile order) in the order they are asked: the
// first of each group (`groups`, by entry: one scope or name), then the
// second of each, and so on; each round dealt across the `lanes` lookups
// in flight, its entries taken evenly spaced through the lockfile (with
// 4,000 in a round and 100 lanes, every 40th, then the entries after
// those). However early a group or a block of the lockfile comes and
// however many entries it holds, the lookups in flight are of many groups
// and from all through the file while there are many: a group or block
// the registry's front refuses (a scope a firewall resets) takes its share
// of them, the rest are answered beside it, and an origin that went down
// fails requests of many groups at once, which judge it
// (base/idle_deadline.h).
inline std::vector<size_t> roundsByGroup(const std::vector<size_t>& todo, const std::vector<std::string>& groups,
                                         size_t lanes = kLookups) {
  std::map<std::string_view, size_t> seen;
  std::vector<std::pair<size_t, size_t>> ranked;  // (round, entry)
  ranked.reserve(todo.size());
  for (size_t i : todo) ranked.push_back({seen[groups[i]]++, i});
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> order;
  order.reserve(ranked.size());
  for (size_t begin = 0; begin < ranked.size();) {
    size_t end = begin;
    while (end < ranked.size() && ranked[end].first == ranked[begin].first) ++end;
    const size_t size = end - begin, apart = (size + lanes - 1) / std::max<size_t>(lanes, 1);
    for (size_t offset = 0; offset < apart; ++offset)
      for (size_t k = begin + offset; k < end; k += apart) order.push_back(ranked[k].second);
    begin = end;
  }
  return order;
}

// lookup(ctx, i) for each of the n entries that `wanted` names, at most
// kLookups at a time; each answer or error stays at its entry's position
// and a failure of the entry's own (not found, a bad answer) never stops
// the others. A fixed set of workers takes the entries in turn, so a quick
// lookup (a cached or in-memory answer) costs no task or thread of its own.
// Entries of one key (shareAnswers) are served by any answer to it. With
// `groupOf`, entries are asked by rounds of their groups (roundsByGroup),
// each lookup under its group (netidle::WithPathGroup).
template <class T>
prefetched<T> prefetchAll(const Context& ctx, size_t n, const std::function<bool(size_t)>& wanted,
                          const std::function<::zolva::Result<T>(const Context&, size_t)>& lookup,
                          const std::function<std::string(size_t)>& keyOf = {},
                          const std::function<std::string(size_t)>& groupOf = {}) {
  prefetched<T> run;
  std::vector<fetchResult<T>>& out = run.answers;
  out.resize(n);
  std::vector<size_t> todo;
  for (size_t i = 0; i < n; ++i)
    if (wanted(i)) todo.push_back(i);
  std::vector<std::string> groups(groupOf ? n : 0);
  for (size_t i : todo)
    if (groupOf) groups[i] = groupOf(i);
  const std::vector<size_t> order = groupOf ? roundsByGroup(todo, groups) : todo;
  std::vector<char> ran(n, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> stopping{false};
  std::atomic<size_t> answered{0};
  std::mutex stopMu;
  // A stop ends the lookups under way too: each would meet the same end,
  // some only at their own deadline (a resolver that drops queries).
  std::pair<Context, CancelFunc> asking = WithCancel(ctx);
  const CancelFunc& stopAsking = asking.second;
  {
    TaskGroup group(asking.first, kLookups);
    const size_t workers = std::min(todo.size(), static_cast<size_t>(kLookups));
    for (size_t w = 0; w < workers; ++w) {
      group.Go([&](const Context& c) -> Error {
        while (!c.Done() && !stopping.load()) {
          const size_t k = next.fetch_add(1);
          if (k >= order.size()) break;
          const size_t i = order[k];
          ran[i] = 1;
          ::zolva::Result<T> got = lookup(groupOf ? netidle::WithPathGroup(c, groups[i]) : c, i);
          if (got.ok()) {
            out[i].value = std::move(*got);
            ++answered;
            continue;
          }
          out[i].err = got.error();
          if (!netidle::JudgesTheRun(got.error())) continue;
          {
            std::lock_guard<std::mutex> held(stopMu);
            run.stopped = netidle::RunStop(run.stopped, got.error());
          }
          stopping = true;
          stopAsking();
        }
        return Error();
      });
    }
    (void)group.Wait();
  }
  stopAsking();
  run.answered = answered.load();
  if (!run.stopped && run.answered == 0) run.stopped = unansweredThroughout(todo, out);
  // Lookups a cancelled run never started report why (the runs then write
  // nothing: see diffAndWrite).
  for (size_t i : todo)
    if (!ran[i]) out[i].err = ctx.Err() ? ctx.Err() : run.stopped ? run.stopped : NewError("the lookup did not run");
  if (keyOf && !ctx.Err()) shareAnswers(todo, keyOf, out);
  return run;
}
// Some hash an entry held is not among those it holds now: the run replaced
// it, rather than adding one beside it. What both runs count as a replaced
// entry.
bool dropsAHash(const std::vector<std::string_view>& held, const std::vector<std::string_view>& now);
printable::Writer outStream(const Options& opts);
printable::Writer logStream(const Options& opts);
// Prints the diff, then writes unless a dry run; fills result.Diff. Once
// `ctx` is done it prints and writes nothing: a cancelled run is no lookup
// error, and the file keeps every byte it had.
Status diffAndWrite(const Context& ctx, const Options& opts, const std::string& path, const std::string& oldBytes,
                    const std::string& newBytes, Result* result);
// Replaces the file keeping its mode; a link is followed only while it
// stays inside `project`.
Status atomicWriteFile(const std::string& path, const std::string& data, const files::Confinement& project);

}  // namespace internal

}  // namespace zolva::updatehashes
