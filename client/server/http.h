#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

class Connection;

// The header of one HTTP request as the first line and Beast's parser gave it.
struct HttpRequest {
  std::string command;          // "GET", "POST", "HEAD" in upper case
  std::string document;         // the path of the target, percent-decoded once
  std::string unparsed_params;  // the text after '?' of the target, undecoded
  std::string host;
  std::string user_agent;
};

// The one answer of one HTTP GET: "HTTP/1.1 <code> <text>", Content-Type when set, Content-Length,
// "Connection: close", an empty line, then the content.
class HttpResponse {
 public:
  explicit HttpResponse(Connection& connection) : connection_(connection) {}

  void SetStatus(int code, std::string text);
  void SetContentType(std::string type);
  void SetContentText(std::string text);
  void SetContentBytes(std::vector<std::uint8_t> bytes);
  // An open file sent in pieces of the connection's send buffer size, never read whole; `name` for errors.
  void SetContentFile(UniqueFd file, std::uintmax_t size, std::string name);
  // A second call raises EIdException.
  void WriteHeader();
  void WriteContent();
  bool HeaderWritten() const { return header_written_; }
  int Status() const { return code_; }

 private:
  Connection& connection_;
  int code_ = 200;
  std::string text_ = "OK";
  std::string type_;
  std::vector<std::uint8_t> content_;
  UniqueFd file_;
  std::uintmax_t file_size_ = 0;
  std::string file_name_;
  bool header_written_ = false;
};

// `size` bytes of an open file to the connection in pieces of its send buffer size, never read whole;
// EIdException naming `name` when the file is shorter than that.
void SendFile(Connection& connection, int file, std::uintmax_t size, const std::string& name);

// The content type of a served file by its extension; application/octet-stream for any other.
std::string ContentTypeOf(const std::filesystem::path& file);

}  // namespace kd
