// The few places where a compiler warning is silenced on purpose, each for
// the one statement it wraps. Everywhere else the warnings stand.
#pragma once

// Reads or sets a field the API definitions mark deprecated: older servers
// still read it, or newer ones still fill it in, so it stays on the wire.
#define ZOLVA_DEPRECATED_FIELD(...)                               \
  _Pragma("GCC diagnostic push")                                  \
  _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"") \
  __VA_ARGS__ _Pragma("GCC diagnostic pop")
