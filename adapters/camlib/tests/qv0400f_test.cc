/*
 * Checks how QV0400F::Load fills a table of function slots through a resolver that turns an export
 * name into an address. The tests start from CamlibResolve, or from Without, which hides chosen
 * names from it, and then look at which slots are set. A missing library, a missing required
 * export and a missing optional export each have their own outcome, and the EDll text and code are
 * compared exactly.
 */
#include "adapters/camlib/qv0400f.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "adapters/net/gid_exception.h"

namespace kd {
namespace {

// The production table less the names given.
QV0400F::Resolver Without(std::set<std::string> missing) {
  // Hidden names must be spelled as Load asks for them, leading underscore included; a misspelt
  // one hides nothing. The copy to std::string is needed because this set's count takes a
  // std::string, not a string_view.
  return [missing](std::string_view name) -> void* {
    return missing.count(std::string(name)) ? nullptr : CamlibResolve(name);
  };
}

TEST(QV0400FTest, ProductionResolverBindsEverySlot) {
  QV0400F table;
  table.Load(CamlibResolve);
  EXPECT_NE(table.Module, nullptr);
  EXPECT_NE(table.CreateClient, nullptr);
  EXPECT_NE(table.GetSockets, nullptr);
  EXPECT_NE(table.DefineInfoGetRegister, nullptr);
  EXPECT_EQ(table.DestroyClient(77), 0);  // never created
  // GetImage is bound, yet calling it throws GIdException, so a non-null slot does not prove a
  // working function. The cast lets the test call it without building arguments.
  auto never_called = reinterpret_cast<int (*)()>(table.GetImage);
  EXPECT_THROW(never_called(), GIdException);
}

TEST(QV0400FTest, MissingLibrary) {
  QV0400F table;
  try {
    // An empty resolver stands for a library that did not load. It gives code -1, where a missing
    // export gives 1.
    table.Load(QV0400F::Resolver());
    FAIL() << "bound";
  } catch (const EDll& e) {
    EXPECT_STREQ(e.what(), "\"QV0400SDK.dll\" library not found");
    EXPECT_EQ(e.Code(), -1);
  }
}

// Load binds in a fixed order and keeps what it had bound when it throws. Each case therefore
// names a slot filled before the missing export and slots still null after it. The texts differ in
// form: "_CreateClient" is reported as "CreateClient", "_MaxClients" keeps its underscore, and
// "_GetQV0400Register" appears as "pGetQV0400Register".
TEST(QV0400FTest, MissingExportStopsTheBindingAtItsStep) {
  struct Case {
    const char* name;
    const char* text;
    std::function<bool(const QV0400F&)> earlier_bound;
    std::function<bool(const QV0400F&)> later_null;
  };
  const Case cases[] = {
      {"_CreateClient", "function \"CreateClient\" not found", [](const QV0400F& t) { return t.Module != nullptr; },
       [](const QV0400F& t) { return t.CreateClient == nullptr && t.DestroyClient == nullptr; }},
      {"_MaxClients", "function \"_MaxClients\" not found", [](const QV0400F& t) { return t.DestroyClient != nullptr; },
       [](const QV0400F& t) { return t.GetLastClientError == nullptr; }},
      {"_SetQV0400Register", "function \"_SetQV0400Register\" not found",
       [](const QV0400F& t) { return t.GetClientTimeout != nullptr; },
       [](const QV0400F& t) { return t.SetQV0400Register == nullptr && t.GetQV0400Register == nullptr; }},
      {"_GetQV0400Register", "function \"pGetQV0400Register\" not found",
       [](const QV0400F& t) { return t.SetQV0400Register != nullptr; },
       [](const QV0400F& t) { return t.GetQV0400Register == nullptr && t.TriggerSingleCapture == nullptr; }},
      {"_GetMac", "function \"GetMac\" not found",
       [](const QV0400F& t) { return t.GetWindowImageQ != nullptr && t.IsBlackWhite != nullptr; },
       [](const QV0400F& t) {
         return t.GetMac == nullptr && t.GetDefaultImage == nullptr && t.GetIrisStatus == nullptr &&
                t.GetSockets == nullptr;
       }},
      {"_SetAuxIO", "function \"SetAuxIO\" not found",
       [](const QV0400F& t) { return t.GetCalibrationNumber != nullptr; },
       [](const QV0400F& t) { return t.SetAuxIO == nullptr && t.GetImage == nullptr && t.Mini == nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the try block so that the half-filled table can still be examined after the
    // exception.
    QV0400F table;
    try {
      table.Load(Without({c.name}));
      ADD_FAILURE() << "bound";
    } catch (const EDll& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.Code(), 1);
    }
    EXPECT_TRUE(c.earlier_bound(table));
    EXPECT_TRUE(c.later_null(table));
  }
}

TEST(QV0400FTest, OptionalExportsMayBeMissing) {
  QV0400F table;
  table.Load(
      Without({"_DefineOnReceivePacket", "_DefineOnSendAck", "_DefineInfoSetRegister", "_DefineInfoGetRegister"}));
  // Hidden optional exports leave null slots and raise no EDll, so a user of these slots has to
  // test them first.
  EXPECT_EQ(table.DefineOnReceivePacket, nullptr);
  EXPECT_EQ(table.DefineInfoGetRegister, nullptr);
  EXPECT_NE(table.IsBlackWhite, nullptr);
  EXPECT_NE(table.GetSockets, nullptr);
}

TEST(QV0400FTest, LongMessageKeepsItsFirst255Characters) {
  // 300 characters go in and 255 come out, so the cut is at the end and no mark is added.
  const std::string text(300, 'x');
  const EDll error(text, 1);
  EXPECT_EQ(std::string(error.what()), text.substr(0, 255));
}

}  // namespace
}  // namespace kd
