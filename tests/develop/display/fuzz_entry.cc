/*
 * Decodes a byte string into calls on one Display. The first byte picks the Row option, then each
 * record is an operation byte, a length byte and a payload cut short at the end of the input.
 * Output is discarded and time comes from a local clock that moves only on a Tick record, so
 * timing follows from the input.
 */
#include "fuzz_entry.h"

#include <string>
#include <string_view>

#include "develop/display/display.h"

namespace zolva::display {
namespace {

struct Null : Writer {
  Status Write(std::string_view) override { return OkStatus(); }
};

}  // namespace

void FuzzDisplayOnce(const uint8_t* data, size_t size) {
  if (size < 1) return;
  Null out;
  Time clock = Time{} + std::chrono::hours(1);
  Options o;
  o.Out = &out;
  o.Rows = 24;
  o.Cols = 80;
  o.Row = data[0] & 1;
  o.Clipboard = [](std::string_view) { return Error(); };
  o.Now = [&clock] { return clock; };
  auto d = Display::New(std::move(o));
  d->Start();
  size_t i = 1;
  while (i + 1 < size) {
    int op = data[i] % 12;
    // A length byte of 2 asks for 17 bytes. A record whose length byte ends the input gets 0,
    // hence the chunk.empty() checks below.
    size_t n = std::min<size_t>(data[i + 1] * 8u + 1u, size - i - 2);
    std::string_view chunk(reinterpret_cast<const char*>(data) + i + 2, n);
    i += 2 + n;
    switch (op) {
      case 0:
      case 1:
      case 2: (void)d->Write(chunk); break;
      case 3: (void)d->Input(chunk); break;
      case 4: d->Show(1 + int(chunk.empty() ? 0 : chunk[0] & 3), Shown(chunk.size() % 3)); break;
      case 5: d->Snapshot(chunk); break;
      case 6: d->OpenMenu(); break;
      case 7: d->DrawMenu({std::string(chunk)}); break;
      case 8: d->CloseMenu(); break;
      case 9: d->Resize(1 + int(chunk.size() % 40), 1 + int(chunk.empty() ? 0 : uint8_t(chunk[0]) % 120)); break;
      case 10:
        clock += std::chrono::milliseconds(300);
        d->Tick();
        break;
      default:
        if (chunk.size() % 2) d->Suspend();
        else d->Continue();
        break;
    }
  }
  d->Stop();
}

}  // namespace zolva::display
