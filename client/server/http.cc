#include "client/server/http.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "client/server/connection.h"
#include "client/server/eid_exception.h"

namespace kd {

void HttpResponse::SetStatus(int code, std::string text) {
  code_ = code;
  text_ = std::move(text);
}

void HttpResponse::SetContentType(std::string type) { type_ = std::move(type); }

void HttpResponse::SetContentText(std::string text) {
  content_.assign(text.begin(), text.end());
  file_.clear();
}

void HttpResponse::SetContentBytes(std::vector<std::uint8_t> bytes) {
  content_ = std::move(bytes);
  file_.clear();
}

void HttpResponse::SetContentFile(std::filesystem::path file, std::uintmax_t size) {
  content_.clear();
  file_ = std::move(file);
  file_size_ = size;
}

void HttpResponse::WriteHeader() {
  if (header_written_) throw EIdException("HTTP header already written");
  header_written_ = true;
  std::string header = "HTTP/1.1 " + std::to_string(code_) + " " + text_ + "\r\n";
  if (!type_.empty()) header += "Content-Type: " + type_ + "\r\n";
  const std::uintmax_t length = file_.empty() ? content_.size() : file_size_;
  header += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  connection_.Write(header);
}

void HttpResponse::WriteContent() {
  if (!header_written_) WriteHeader();
  if (file_.empty()) {
    connection_.Write(content_);
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) throw EIdException("cannot open " + file_.filename().string());
  std::vector<std::uint8_t> piece(connection_.SendBufferSize());
  std::uintmax_t left = file_size_;
  while (left > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(piece.size(), left));
    in.read(reinterpret_cast<char*>(piece.data()), want);
    if (in.gcount() != want) throw EIdException("file changed while sent: " + file_.filename().string());
    connection_.Write(std::span(piece.data(), static_cast<std::size_t>(want)));
    left -= static_cast<std::uintmax_t>(want);
  }
}

std::string ContentTypeOf(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {{"html", "text/html"},
                                                            {"htm", "text/html"},
                                                            {"js", "application/javascript"},
                                                            {"css", "text/css"},
                                                            {"jpg", "image/jpeg"},
                                                            {"jpeg", "image/jpeg"},
                                                            {"png", "image/png"},
                                                            {"gif", "image/gif"},
                                                            {"ico", "image/x-icon"},
                                                            {"txt", "text/plain"},
                                                            {"xml", "text/xml"},
                                                            {"json", "application/json"},
                                                            {"class", "application/java-vm"},
                                                            {"jar", "application/java-archive"}};
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = kTypes.find(extension);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace kd
