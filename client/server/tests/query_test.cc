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

class SplitQueryTest : public testing::TestWithParam<SplitCase> {};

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
    testing::Values(SplitCase{"?a=1&&b=2&c=&=d&e", "a=1&b=2", "&b=2&c=&=d&e&a=1"}, SplitCase{"a=1", "", ""},
                    SplitCase{"?a=1&a=2", "a=2", "a=2"}, SplitCase{"?a=", "", "a="},
                    SplitCase{"?mode=live&", "mode=live", "mode=live&"},
                    SplitCase{"TCP ?mode=x&pwd=a%20b+c", "mode=x&pwd=a%20b+c", "mode=x&pwd=a%20b+c"},
                    SplitCase{"HTTP/1.0", "", ""}, SplitCase{"x?q=1?r=2", "q=1?r=2", "q=1?r=2"}));

}  // namespace
}  // namespace kd
