// The listener's split of a first request beside the processor's line parser: the same texts, two rules.
#include <gtest/gtest.h>

#include <string>

#include "client/server/request.h"
#include "client/server/server.h"

namespace kd {
namespace {

struct SplitCase {
  std::string text;
  std::string listener;   // Server::SplitQuery
  std::string processor;  // Request::Parse of the same text
};

class SplitQueryTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitQueryTest, DiffersFromTheLineParserWhereTheRulesDo) {
  const SplitCase& c = GetParam();
  AssociativeArray parameters;
  parameters["stale"] = "x";
  Server::SplitQuery(c.text, parameters);
  EXPECT_EQ(parameters.ToString(), c.listener);
  Request request;
  request.Parse(c.text);
  EXPECT_EQ(request.ToString(), c.processor);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitQueryTest,
    ::testing::Values(SplitCase{"?a=1&&b=2&c=&=d&e", "a=1&b=2", "&b=2&c=&=d&e&a=1"}, SplitCase{"a=1", "", ""},
                      SplitCase{"?a=1&a=2", "a=2", "a=2"}, SplitCase{"?a=", "", "a="},
                      SplitCase{"?mode=live&", "mode=live", "mode=live&"},
                      SplitCase{"TCP ?mode=x&pwd=a%20b+c", "mode=x&pwd=a%20b+c", "mode=x&pwd=a%20b+c"},
                      SplitCase{"HTTP/1.0", "", ""}, SplitCase{"x?q=1?r=2", "q=1?r=2", "q=1?r=2"}));

// The text the listener prints for a first request: the same split, with every secret value masked.
TEST(SplitQuery, ShowsTheTextWithTheSecretsOfItsOwnSplitMasked) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"TCP ?login=u&pwd=x&Password=y&a=b", "TCP ?login=u&pwd=***&Password=***&a=b"},
      {"?ssl_pwd=a=b&c=d", "?ssl_pwd=***&c=d"},
      {"?pwd=&x&=pwd&pwd", "?pwd=***&x&=pwd&pwd"},
      {"a pwd=x?PWD=1?2&&pass=3", "a pwd=x?PWD=***&&pass=***"},
      {"pwd=no question mark", "pwd=no question mark"},
  };
  for (const auto& c : cases) {
    AssociativeArray parameters;
    EXPECT_EQ(Server::SplitQuery(c.text, parameters), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace kd
