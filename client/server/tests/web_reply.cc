/*
 * Reads an HTTP answer's head line by line from a test connection, then asks for the body length
 * it announces.
 */
#include "client/server/tests/web_reply.h"

#include <algorithm>
#include <cctype>

namespace kd {

std::optional<WebReply> ReadWebReply(TestClient& client) {
  const std::optional<std::string> status = client.ReadLine();
  // "HTTP/1.1 200" is 12 characters, with the code at offset 9.
  if (!status || status->size() < 12) return std::nullopt;
  WebReply reply;
  reply.status = std::stoi(status->substr(9, 3));
  for (;;) {
    const std::optional<std::string> line = client.ReadLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    std::string name = line->substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Skips the colon and one space; for "Name:" the clamp turns 6 into 5, giving an empty value
    // where substr would throw.
    reply.headers.emplace(name, line->substr(std::min(line->size(), colon + 2)));
  }
  const std::string length = reply.Header("content-length");
  if (!length.empty()) reply.body = client.ReadBytes(std::stoul(length));
  return reply;
}

}  // namespace kd
