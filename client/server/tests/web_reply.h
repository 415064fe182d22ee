#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (auto [it, end] = headers.equal_range(name); it != end; ++it) values.push_back(it->second);
    return values;
  }
  // The Set-Cookie that sets a session, not one that clears a cookie.
  std::string SessionCookie() const {
    for (const std::string& value : All("set-cookie")) {
      if (value.find("Max-Age=0") == std::string::npos) return value;
    }
    return "";
  }
  // The session's secret that a granted login's answer gives the page; empty when there is none.
  std::string SessionSecret() const {
    static constexpr std::string_view kKey = "\"secret\":\"";
    const std::size_t start = body.find(kKey);
    if (start == std::string::npos) return "";
    const std::size_t from = start + kKey.size();
    const std::size_t end = body.find('"', from);
    return end == std::string::npos ? "" : body.substr(from, end - from);
  }
};

// The next answer on the connection; nullopt when it ended (or timed out) before a whole head came.
std::optional<WebReply> ReadWebReply(TestClient& client);

}  // namespace kd
