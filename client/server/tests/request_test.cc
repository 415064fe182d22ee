/*
 * Checks how a Request splits a line into method, path and parameters and how ToText writes them
 * back. The table cases compare each part, then parse the written text with a second Request, so
 * the output must mean the same to the reader even where it differs from the original line. A
 * separate test covers building an answer, assignment, parsing over old content and clearing.
 */
#include "client/server/request.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/kdexception.h"

namespace kd {
namespace {

// Keeps the order in which ForEachPair visits the pairs, so comparing two results compares that
// order too.
std::vector<std::pair<std::string, std::string>> Pairs(const Request& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  request.ForEachPair([&](const std::string& name, const std::string& value) { pairs.emplace_back(name, value); });
  return pairs;
}

struct ParseCase {
  std::string line;
  std::string method;
  std::string path;
  std::string parameters;  // AssociativeArray::ToString of what was stored
  std::string text;        // ToText
};

class RequestParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RequestParse, SplitsLineAndWritesItBack) {
  const ParseCase& c = GetParam();
  Request request;
  request.Parse(c.line);
  EXPECT_EQ(request.Line(), c.line);
  EXPECT_EQ(request.Method(), c.method);
  EXPECT_EQ(request.Path(), c.path);
  EXPECT_EQ(request.ToString(), c.parameters);
  EXPECT_EQ(request.ToText(), c.text);
  // GET /a/?x=1 comes back as GET /a?x=1, so the second reading is compared by its pairs and not
  // by its line.
  Request again;
  again.Parse(request.ToText());
  EXPECT_EQ(Pairs(again), Pairs(request));
}

// The last duplicate wins, so cam=1&cam=2 stores cam=2. Neither =x nor b stores anything. TCP?y=1
// has no blank before its '?', so its method is empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestParse,
    ::testing::Values(
        ParseCase{"TCP ?mode=live&cam=1", "TCP", "", "cam=1&mode=live", "TCP ?cam=1&mode=live"},
        ParseCase{"TCP ?cam=1&cam=2", "TCP", "", "cam=2", "TCP ?cam=2"},
        ParseCase{"TCP ?a=", "TCP", "", "a=", "TCP ?a="}, ParseCase{"TCP ?=x&b", "TCP", "", "", "TCP "},
        // A pair holding an '&' is written last and a blank first, so that the line reads back the same.
        ParseCase{"TCP ?mode=live&&cam=1", "TCP", "", "&cam=1&mode=live", "TCP ?mode=live&&cam=1"},
        ParseCase{"TCP ?pwd=again&&zgin=u", "TCP", "", "&zgin=u&pwd=again", "TCP ?pwd=again&&zgin=u"},
        ParseCase{"TCP ?b=1&a=2&", "TCP", "", "a=2&&b=1", "TCP ?b=1&a=2&"},
        ParseCase{"TCP ? a=1&b c=2", "TCP", "", " a=1&b c=2", "TCP ? a=1&b c=2"},
        ParseCase{"TCP ? j&c=1 x&d=2", "TCP", "", "c=1 x&d=2", "TCP ? &c=1 x&d=2"},
        ParseCase{"TCP ? j&c=1& b=1&", "TCP", "", " b=1&&c=1", "TCP ? &c=1& b=1&"},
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

  // A value with a blank reads back whole: the pairs start with a piece the reader passes over.
  answer["value"] = "Gate north";
  EXPECT_EQ(answer.ToText(), "TCP ? &mode=auth&regime=3&value=Gate north");
  Request read;
  read.Parse(answer.ToText());
  EXPECT_EQ(read.Get("value"), "Gate north");
  answer.Erase("value");

  // Assignment carries the parameters only.
  Request other;
  // The text below keeps this method and path, but cam=2 is gone: assignment replaces the
  // parameters instead of adding to them.
  other.Parse("GET /pic?cam=2");
  other = answer;
  EXPECT_EQ(other.Method(), "GET");
  EXPECT_EQ(other.Path(), "/pic");
  EXPECT_EQ(other.ToText(), "GET /pic?mode=auth&regime=3");

  // Parsing again drops the assigned parameters, so Get throws for mode.
  other.Parse("TCP ?x=1");
  EXPECT_THROW(other.Get("mode"), EAAException);
  // Clear empties method, path and line too; the blank left is the separator ToText writes even
  // with nothing around it.
  other.Clear();
  EXPECT_EQ(other.ToText(), " ");
  EXPECT_TRUE(other.Line().empty());
}

}  // namespace
}  // namespace kd
