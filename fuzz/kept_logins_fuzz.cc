// The refused logins a previous run kept in the data folder, which any account that may write that folder
// could have written: read within its bounds, every source taken is a plain bounded text with at most its
// refusals, and writing them and reading them again gives them back.

#include <string>
#include <string_view>
#include <vector>

#include "client/users/kept_logins.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<KeptSource> sources = ParseKeptLogins(text);
  Check(sources.size() <= KeptLogins::kSources, "at most kSources sources");
  for (const KeptSource& source : sources) {
    Check(!source.source.empty() && source.source.size() <= KeptLogins::kSourceBytes, "a bounded source");
    Check(source.source.find_first_of("\t\n") == std::string::npos, "a source of one field");
    Check(source.refusals.size() <= KeptLogins::kRefusals, "at most kRefusals refusals");
  }
  const std::string written = KeptLoginsText(sources);
  Check(written.size() <= KeptLogins::kFileBytes, "the written text within the bound");
  const std::vector<KeptSource> again = ParseKeptLogins(written);
  Check(again.size() == sources.size(), "every source read back");
  for (std::size_t i = 0; i < again.size(); ++i) {
    Check(again[i].source == sources[i].source && again[i].blocked == sources[i].blocked &&
              again[i].last == sources[i].last && again[i].refusals == sources[i].refusals &&
              again[i].granted == sources[i].granted,
          "a source read back as written");
  }
  return 0;
}
