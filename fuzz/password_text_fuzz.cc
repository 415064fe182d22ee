// The stored password texts that the user store reads from the registry file. A scrypt text is taken
// apart within its bounds before any work; any other text is compared as an older digest text. A parsed
// text keeps to the bounds (it is not verified here: the bounds exist so that verifying one costs at most
// 4 times the production cost's 32 MiB and its time); every other text is checked without throwing and matches only the
// password's own digest.

#include <optional>
#include <string>
#include <string_view>

#include "client/users/hash.h"
#include "client/users/password_text.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<ScryptText> parsed = ParseScryptText(text);
  if (parsed) {
    const ScryptCost& c = parsed->cost;
    Check((c.n & (c.n - 1)) == 0 && c.n >= 1024 && c.n <= (1u << 20), "N is a power of two in bounds");
    Check(c.r >= 1 && c.r <= 16 && c.p >= 1 && c.p <= 4, "r and p in bounds");
    Check(128 * c.n * c.r <= (128u << 20), "at most 128 MiB of blocks");
    Check(c.n * c.r * c.p <= 4u * 32768 * 8, "at most 4 times the production cost's time");
    Check(parsed->salt.size() >= 8 && parsed->salt.size() <= 64 && parsed->key.size() == 32, "salt and key sizes");
    return 0;
  }
  const PasswordCheck check = VerifyPassword("fuzz", text);
  Check(!check.match || text == Hash().Digest("fuzz"), "only the password's own digest matches");
  Check(check.malformed == IsScryptText(text), "a scrypt text that does not parse is reported malformed");
  return 0;
}
