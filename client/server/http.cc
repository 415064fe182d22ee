/*
 * Builds one HTTP answer and writes it to the connection, header first. The content is either
 * bytes in memory or an open file; the setter called last decides, and a negative descriptor in
 * file_ means the bytes count. Status, type and content have to be set before WriteHeader, which
 * fixes them in what the peer reads.
 */
#include "client/server/http.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
  // Closes a file set earlier, so that WriteHeader and WriteContent go by content_ again.
  file_ = UniqueFd();
}

void HttpResponse::SetContentBytes(std::vector<std::uint8_t> bytes) {
  content_ = std::move(bytes);
  file_ = UniqueFd();
}

void HttpResponse::SetContentFile(UniqueFd file, std::uintmax_t size, std::string name) {
  content_.clear();
  file_ = std::move(file);
  file_size_ = size;
  file_name_ = std::move(name);
}

void HttpResponse::WriteHeader() {
  // A second header would land inside the content that the first one announced.
  if (header_written_) throw EIdException("HTTP header already written");
  header_written_ = true;
  std::string header = "HTTP/1.1 " + std::to_string(code_) + " " + text_ + "\r\n";
  if (!type_.empty()) header += "Content-Type: " + type_ + "\r\n";
  // Has to match what WriteContent sends: the bytes in memory, or the size given with the file,
  // which SendFile keeps to even if the file has grown.
  const std::uintmax_t length = file_.get() < 0 ? content_.size() : file_size_;
  header += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  connection_.Write(header);
}

void HttpResponse::WriteContent() {
  if (!header_written_) WriteHeader();
  if (file_.get() < 0) {
    connection_.Write(content_);
    return;
  }
  SendFile(connection_, file_.get(), file_size_, file_name_);
}

void SendFile(Connection& connection, int file, std::uintmax_t size, const std::string& name) {
  // One buffer serves the whole file, and `want` cuts the last piece to what is left. With a
  // buffer of 4096 bytes and reads that fill it, 10000 bytes go out as 4096, 4096 and 1808.
  std::vector<std::uint8_t> piece(connection.SendBufferSize());
  std::uintmax_t left = size;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(piece.size(), left));
    const ssize_t got = ::read(file, piece.data(), want);
    if (got < 0 && errno == EINTR) continue;
    // Shorter than its size at the open: the header already promised more bytes than there are.
    if (got <= 0) throw EIdException("file changed while sent: " + name);
    connection.Write(std::span(piece.data(), static_cast<std::size_t>(got)));
    left -= static_cast<std::uintmax_t>(got);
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
  // extension() keeps its dot and the table has none, so ".HTML" is looked up as "html". A name
  // without an extension gives an empty text, which matches no entry.
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = kTypes.find(extension);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace kd
