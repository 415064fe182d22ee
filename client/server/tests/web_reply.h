#pragma once

#include <map>
#include <optional>
#include <string>

#include "client/server/tests/test_client.h"

namespace kd {

// One HTTP answer as a test reads it: the status, the headers (names in lower case) and the body of its
// Content-Length (none for a stream).
struct WebReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// The next answer on the connection; nullopt when it ended (or timed out) before a whole head came.
std::optional<WebReply> ReadWebReply(TestClient& client);

}  // namespace kd
