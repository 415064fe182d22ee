#include "foundation/same_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

// Every length around the word sizes, compared inside larger buffers at every offset so no load leans on
// alignment or on a terminator: equal texts, a difference at each position, and a length apart.
TEST(SameTextTest, EveryLengthAndEveryDifferingByte) {
  const std::string pattern = "kdm_data_activity/value=180017&cam=16;kdm_camera_warning";
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n + offset <= 48; ++n) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(n));
      const std::string a = pattern.substr(offset, n);
      const std::string b = "#" + a + "#";  // the same bytes at another address
      const std::string_view same(b.data() + 1, n);
      EXPECT_TRUE(SameText(a, same));
      for (std::size_t i = 0; i < n; ++i) {
        std::string other = b;
        other[i + 1] = static_cast<char>(other[i + 1] ^ 0x80);
        EXPECT_FALSE(SameText(a, std::string_view(other.data() + 1, n))) << "byte " << i;
      }
      if (n > 0) {
        EXPECT_FALSE(SameText(a, std::string_view(b.data() + 1, n - 1)));
      }
      EXPECT_FALSE(SameText(a, std::string_view(b.data() + 1, n + 1)));
    }
  }
}

}  // namespace
}  // namespace kd
