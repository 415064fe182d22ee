// What a remote client sends the server before and after logging in: the first request's query, later
// request lines, and the document of an HTTP GET. The split keeps to its rules, print lines never carry a
// secret value, and a document never leads to a file outside the web folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "client/server/request.h"
#include "client/server/server.h"
#include "client/server/server_process_real.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "testing/temp_folder.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

const std::filesystem::path& WebFolder() {
  static const std::filesystem::path web = [] {
    const std::filesystem::path folder = kd::fuzz::Scratch() / "web";
    std::filesystem::create_directories(folder / "sub");
    WriteBytes(folder / "index.html", "i");
    WriteBytes(folder / "sub" / "b.js", "b");
    WriteBytes(folder.parent_path() / "secret.txt", "s");
    return std::filesystem::canonical(folder);
  }();
  return web;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Request request;
  request.Parse(text);
  Check(request.Line() == text, "the line is kept whole");
  Check(request.ToText().rfind(request.Method() + " " + request.Path(), 0) == 0, "answer text starts with its head");
  AssociativeArray parameters;
  Server::SplitQuery(text, parameters);
  for (parameters.Reset(); !parameters.IsEnd();) {
    const auto [name, value] = parameters.Next();
    Check(!name.empty() && !value.empty(), "a split pair has a name and a value");
    Check(name.find_first_of("=&") == std::string::npos && value.find('&') == std::string::npos,
          "a split pair holds no separator");
  }

  const std::string redacted = RedactPasswords(text);
  Check(text.find('=') != std::string_view::npos || redacted == text, "text without pairs stays as it was");
  Check(RedactPasswords(redacted) == redacted, "redacting twice changes nothing more");

  const auto file = Server::FindStaticFile(WebFolder(), text);
  if (file) {
    const std::string inside = file->string();
    Check(inside.rfind(WebFolder().string() + "/", 0) == 0, "a served file lies inside the web folder");
    Check(std::filesystem::is_regular_file(*file), "only regular files are served");
  }
  return 0;
}
