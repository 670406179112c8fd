// The identity a client sends with every call: its client id and a fresh
// request id; and the process settings read from the environment.
#pragma once

#include <string>
#include <string_view>

namespace zolva::platform::connection {

struct envStruct {
  bool EnableClientHandlingTimeHistogram = true;
  bool EnableClientStreamReceiveTimeHistogram = true;
  bool EnableClientStreamSendTimeHistogram = true;
  unsigned GrpcClientMaxRetry = 0;
};

// Read once per process; an unparsable value warns and leaves it and every
// later setting false or 0.
const envStruct& Settings();
// Reads the settings now (tests).
envStruct readSettings();

// K_SERVICE, else ZV_CLIENT_ID, else the executable's name; once per process.
const std::string& ClientID();
std::string resolveClientID();

// The last element of an absolute path (Unix or Windows form); others unchanged.
std::string Normalize(std::string_view path);

// A random version-4 UUID, 36 characters; the process stops when the system
// has no random source.
std::string NewUUID();

}  // namespace zolva::platform::connection
