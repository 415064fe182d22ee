// This test program is built with the version step that every program gets, so it reads its own block
// exactly as a program does.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/producer.h"
#include "platform/version/version_section.h"

namespace kd {
namespace {

std::vector<std::uint8_t> ProjectVersion() {
  std::vector<std::uint8_t> parts;
  std::istringstream text(KD_PROJECT_VERSION);
  for (std::string part; std::getline(text, part, '.');) parts.push_back(static_cast<std::uint8_t>(std::stoul(part)));
  parts.resize(4, 0);
  return parts;
}

TEST(ProducerProgramTest, RunningProgramCarriesTheMakersBlock) {
  const Producer producer;
  EXPECT_EQ(producer.GetName(), "Quovant Optics");
  EXPECT_TRUE(producer.IsDefault());
  EXPECT_EQ(producer.GetShortName(), "QV");
  EXPECT_EQ(producer.GetVersion(), ProjectVersion());
  EXPECT_TRUE(ReadVersionBlock("/proc/self/exe"));
}

}  // namespace
}  // namespace kd
