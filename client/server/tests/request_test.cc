#include "client/server/request.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kdexception.h"

namespace kd {
namespace {

struct ParseCase {
  std::string line;
  std::string method;
  std::string path;
  std::string parameters;  // AssociativeArray::ToString of what was stored
  std::string text;        // ToText
};

class RequestParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RequestParse, SplitsLineAndWritesItBack) {
  const ParseCase& c = GetParam();
  Request request;
  request.Parse(c.line);
  EXPECT_EQ(request.Line(), c.line);
  EXPECT_EQ(request.Method(), c.method);
  EXPECT_EQ(request.Path(), c.path);
  EXPECT_EQ(request.ToString(), c.parameters);
  EXPECT_EQ(request.ToText(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RequestParse,
    testing::Values(
        ParseCase{"TCP ?mode=live&cam=1", "TCP", "", "cam=1&mode=live", "TCP ?cam=1&mode=live"},
        ParseCase{"TCP ?cam=1&cam=2", "TCP", "", "cam=2", "TCP ?cam=2"},
        ParseCase{"TCP ?a=", "TCP", "", "a=", "TCP ?a="}, ParseCase{"TCP ?=x&b", "TCP", "", "", "TCP "},
        ParseCase{"TCP ?mode=live&&cam=1", "TCP", "", "&cam=1&mode=live", "TCP ?&cam=1&mode=live"},
        ParseCase{"TCP ?mode=live&", "TCP", "", "mode=live&", "TCP ?mode=live&"},
        ParseCase{"TCP ?mode=live HTTP/1.0", "TCP", "", "mode=live", "TCP ?mode=live"},
        ParseCase{"TCP ? mode=live", "TCP", "", " mode=live", "TCP ? mode=live"},
        ParseCase{"TCP mode=live", "", "", "", " "}, ParseCase{"GET /a/?x=1", "GET", "/a", "x=1", "GET /a?x=1"},
        ParseCase{"GET /x?y=1", "GET", "/x", "y=1", "GET /x?y=1"}, ParseCase{"GET x?y=1", "GET", "", "y=1", "GET ?y=1"},
        ParseCase{"GET //?y=1", "GET", "", "y=1", "GET ?y=1"},
        ParseCase{"GET /cam/view/?m=1", "GET", "/cam/view", "m=1", "GET /cam/view?m=1"},
        ParseCase{" /abc?y=1", "", "/abc", "y=1", " /abc?y=1"}, ParseCase{"TCP?y=1", "", "", "y=1", " ?y=1"},
        ParseCase{"TCP ?v=a%20b+c&w=x=y", "TCP", "", "v=a%20b+c&w=x=y", "TCP ?v=a%20b+c&w=x=y"},
        ParseCase{"", "", "", "", " "}));

TEST(Request, AnswerLinesAndAssignment) {
  Request answer;
  answer.SetMethod("TCP");
  EXPECT_EQ(answer.ToText(), "TCP ");
  answer["mode"] = "auth";
  answer["regime"] = "3";
  EXPECT_EQ(answer.ToText(), "TCP ?mode=auth&regime=3");

  // Assignment carries the parameters only.
  Request other;
  other.Parse("GET /pic?cam=2");
  other = answer;
  EXPECT_EQ(other.Method(), "GET");
  EXPECT_EQ(other.Path(), "/pic");
  EXPECT_EQ(other.ToText(), "GET /pic?mode=auth&regime=3");

  other.Parse("TCP ?x=1");
  EXPECT_THROW(other.Get("mode"), EAAException);
  other.Clear();
  EXPECT_EQ(other.ToText(), " ");
  EXPECT_TRUE(other.Line().empty());
}

}  // namespace
}  // namespace kd
