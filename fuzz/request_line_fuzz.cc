// What a remote client sends the server before and after logging in: the first request's query, later
// request lines, and the document of an HTTP GET. The split keeps to its rules, a built line reads back as
// the pairs it was built from, no password the login reads reaches a print line, and a document never
// leads to a file outside the web folder.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/server/request.h"
#include "client/server/server.h"
#include "client/server/server_process_real.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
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
    std::filesystem::create_symlink(folder.parent_path() / "secret.txt", folder / "link.txt");
    return std::filesystem::canonical(folder);
  }();
  return web;
}

std::vector<std::pair<std::string, std::string>> Pairs(const AssociativeArray& parameters) {
  std::vector<std::pair<std::string, std::string>> pairs;
  parameters.ForEachPair([&](const std::string& name, const std::string& value) { pairs.emplace_back(name, value); });
  return pairs;
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The password the login reads from these parameters, when the print line must not show it: a text that
// occurs in the printed request only as that value, and with no '*' (which the mask itself writes).
std::optional<std::string> TellingPassword(const AssociativeArray& parameters, std::string_view request) {
  std::string password;
  try {
    password = parameters.Get("pwd");
  } catch (const EAAException&) {
    return std::nullopt;
  }
  if (password.empty() || password.find('*') != std::string::npos || Occurrences(request, password) != 1) {
    return std::nullopt;
  }
  return password;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Request request;
  request.Parse(text);
  Check(request.Line() == text, "the line is kept whole");
  Check(request.ToText().rfind(request.Method() + " " + request.Path(), 0) == 0, "answer text starts with its head");
  Request again;
  again.Parse(request.ToText());
  Check(Pairs(again) == Pairs(request), "a built line reads back as the pairs it was built from");
  if (const auto password = TellingPassword(request, request.ToText())) {
    Check(MaskedLine(request).find(*password) == std::string::npos, "a later line's print shows no password");
  }

  // The first request as the listener takes it: line breaks removed, split, printed as split.
  const std::string cleaned = RemoveLineBreaks(text);
  AssociativeArray parameters;
  const std::string printed = "primary request: TCP " + Server::SplitQuery(cleaned, parameters);
  for (const auto& [name, value] : Pairs(parameters)) {
    Check(!name.empty() && !value.empty(), "a split pair has a name and a value");
    Check(name.find_first_of("=&") == std::string::npos && value.find('&') == std::string::npos,
          "a split pair holds no separator");
  }
  if (const auto password = TellingPassword(parameters, "primary request: TCP " + cleaned)) {
    Check(printed.find(*password) == std::string::npos, "the first line's print shows no password the login reads");
  }

  const std::string redacted = RedactPasswords(text);
  Check(text.find('=') != std::string_view::npos || redacted == text, "text without pairs stays as it was");
  Check(RedactPasswords(redacted) == redacted, "redacting twice changes nothing more");

  if (const auto file = Server::OpenStaticFile(WebFolder(), text)) {
    struct stat info {};
    Check(::fstat(file->fd.get(), &info) == 0 && S_ISREG(info.st_mode), "only regular files are served");
    const std::filesystem::path opened =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file->fd.get()));
    Check(opened.string().rfind(WebFolder().string() + "/", 0) == 0, "a served file lies inside the web folder");
  }
  return 0;
}
