/*
 * Exercises how ImcodecImport binds its library entries and reports failure. A test resolver
 * replaces single answers of the linked library and logs what it was asked, while the binding
 * itself is kept in one record reached through ImcodecImport::Library(). Because that record
 * outlives a codec, the fixture unloads it before and after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/imcodec_import.h"

namespace kd {
namespace {

// A zero handle is how Create signals failure here; binding itself still succeeds.
imcodec::Handle CreateNothing(void*) { return 0; }

// Global because the entry is a plain function pointer and has no place for a test object. A test
// must clear it before counting calls.
std::vector<std::pair<imcodec::Handle, int>> g_ipp_calls;
int RecordIpp(imcodec::Handle handle, int value) {
  g_ipp_calls.emplace_back(handle, value);
  return 0;
}

// The linked library seen through a test's eyes: absent, short of an entry, with a Create that fails,
// or with a processor switch. It records what was asked of it.
class TestResolver : public imcodec::Resolver {
 public:
  bool present = true;
  std::string missing;
  bool failing_create = false;
  bool with_ipp = false;
  // Open and Find are const in the interface, so the counters need mutable.
  mutable int opens = 0;
  mutable std::vector<std::string> asked;

  bool Open(int& error) const override {
    ++opens;
    if (!present) error = 2;
    return present;
  }
  imcodec::Entry Find(std::string_view name, int& error) const override {
    // Logged before the outcome is known, so a missing entry is the last name in the list.
    asked.emplace_back(name);
    if (name == missing) {
      error = 127;
      return nullptr;
    }
    if (failing_create && name == "Create") return reinterpret_cast<imcodec::Entry>(&CreateNothing);
    if (with_ipp && name == "UseIntelIpp") return reinterpret_cast<imcodec::Entry>(&RecordIpp);
    return imcodec::LinkedLibrary().Find(name, error);
  }
};

class ImcodecBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { ImcodecImport::Library().UnloadForTesting(); }
  void TearDown() override { ImcodecImport::Library().UnloadForTesting(); }

  // Construction alone must throw; the resolver's error number is expected back unchanged in
  // GetCode.
  static void ExpectFailure(const TestResolver& resolver, const char* text, int code) {
    try {
      ImcodecImport codec(resolver);
      ADD_FAILURE() << "no exception";
    } catch (const EIMCODEC& e) {
      EXPECT_STREQ(e.what(), text);
      EXPECT_EQ(e.GetCode(), code);
    }
  }
};

TEST_F(ImcodecBindingTest, MissingLibraryFailsAndLeavesTheLockFree) {
  TestResolver absent;
  absent.present = false;
  ExpectFailure(absent, "\"imcodec.dll\" not loaded", 2);
  EXPECT_FALSE(ImcodecImport::Library().IsLoaded());
  EXPECT_TRUE(absent.asked.empty());

  // Another thread binds at once: the failed binding holds nothing.
  auto other = std::async(std::launch::async, [] {
    ImcodecImport codec;
    return ImcodecImport::Library().IsLoaded();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

TEST_F(ImcodecBindingTest, MissingEntryNamesItAndLooksNoFurther) {
  TestResolver short_of_one;
  short_of_one.missing = "Decompress";
  ExpectFailure(short_of_one, "function: \"Decompress\" not loaded", 127);
  // Entries are looked up in a fixed order, and the fifth one ends the search.
  EXPECT_EQ(short_of_one.asked,
            (std::vector<std::string>{"Create", "Destroy", "GetMaxSize", "Compress", "Decompress"}));
  EXPECT_FALSE(ImcodecImport::Library().IsLoaded());

  // The record stayed empty, so the next construction binds afresh.
  TestResolver whole;
  ImcodecImport codec(whole);
  EXPECT_EQ(whole.opens, 1);
  EXPECT_TRUE(ImcodecImport::Library().IsLoaded());
}

TEST_F(ImcodecBindingTest, CreateGivingNothingFails) {
  TestResolver resolver;
  resolver.failing_create = true;
  ExpectFailure(resolver, "jpeg Error Create", 0);
}

TEST_F(ImcodecBindingTest, ProcessorSwitchIsOptionalAndTheLibraryIsBoundOnce) {
  TestResolver without;
  {
    ImcodecImport first(without);
    EXPECT_FALSE(first.IntelIppAvailable());
    // Without the switch, this call must simply return.
    first.UseIntelIpp(1);
    ImcodecImport second(without);
    EXPECT_EQ(without.opens, 1);
    // A second binding would have raised the count to 30.
    EXPECT_EQ(without.asked.size(), 15u);  // 14 entries and the optional one, once
  }

  // The inner block has already ended both codecs, so neither outlives the binding it was built
  // on.
  ImcodecImport::Library().UnloadForTesting();
  g_ipp_calls.clear();
  TestResolver with;
  with.with_ipp = true;
  ImcodecImport codec(with);
  EXPECT_TRUE(codec.IntelIppAvailable());
  codec.UseIntelIpp(1);
  ASSERT_EQ(g_ipp_calls.size(), 1u);
  // The recorded handle is the one the real Create returned, hence not zero.
  EXPECT_NE(g_ipp_calls[0].first, 0u);
  EXPECT_EQ(g_ipp_calls[0].second, 1);
}

}  // namespace
}  // namespace kd
