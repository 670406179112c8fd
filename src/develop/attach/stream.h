// One attach stream of a run (an attempt): what the run hands it and what
// it hands back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "develop/attach/attach.h"

namespace zolva::display {
class Display;
class Writer;
}  // namespace zolva::display

namespace zolva::develop::attach {

struct Sink {
  display::Writer* w = nullptr;
  bool reaches = false;
};

struct AttemptInputs {
  display::Display* disp = nullptr;
  Sink out, err;
  std::function<void(bool resident, bool multi)> opened;
  std::function<void()> opening;
  std::function<void(bool snapshot)> preface;
  std::function<void()> snapshot;
  std::function<bool()> bannerClosed;
  std::function<void()> live;
  Writer* terminal = nullptr;
  std::function<void(std::unique_ptr<LiveTerminal>)> keepTerminal;
  bool multiPTY = false;
  // Set again before each attempt.
  bool reconnecting = false;
  const Workspace* workspace = nullptr;
  ResumeState* resume = nullptr;
  std::vector<std::string> endpoints;
};

struct AttemptResult {
  bool progress = false;
  // The session's side answered with a preface, output or a snapshot: the
  // stream went live there, so what was typed into it has run.
  bool sessionSide = false;
  Error err;
};

AttemptResult attachOnce(GRPCAttacher& a, const Context& ctx, const std::string& name, Winsize& ws,
                         StdinPump& pump, RowWriter& row, const AttemptInputs& in);

}  // namespace zolva::develop::attach
