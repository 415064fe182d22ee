/*
 * Checks the window placement, text and registry helpers, and the event processors that drain a
 * queue into an owner's handlers. The rectangle tests pass a fake control through WindowRect,
 * while the placement tests save and load through settings built from an ini file written first.
 * The processor tests push events, drain them and compare the owner's recorded calls, so both
 * which handlers ran and their order are checked.
 */
#include "client/core/window_helpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/core/form_processors.h"
#include "foundation/kdexception.h"
#include "foundation/registry.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

// A control as WindowRect sees it.
struct FakeControl : ControlGeometry {
  int left = 0, top = 0, width = 0, height = 0, min_width = 0, min_height = 0;
  int Left() const override { return left; }
  int Top() const override { return top; }
  int Width() const override { return width; }
  int Height() const override { return height; }
  int MinWidth() const override { return min_width; }
  int MinHeight() const override { return min_height; }
  void SetGeometry(int l, int t, int w, int h) override { left = l, top = t, width = w, height = h; }
};

// On read the width of 300 rises to its minimum of 400, while the height of 200 stays because its
// minimum is 0.
TEST(WindowRectTest, TheMinimumSizeHoldsOnReadAndApply) {
  FakeControl control;
  control.width = 300, control.height = 200, control.min_width = 400;
  WindowRect rect;
  rect.ReadFrom(control);
  EXPECT_EQ(rect.width, 400);
  EXPECT_EQ(rect.height, 200);

  // With no minimum set, applying an empty rectangle really shrinks the control from 50 to 0.
  FakeControl free_control;
  free_control.width = 50;
  WindowRect zero;
  zero.ApplyTo(free_control);
  EXPECT_EQ(free_control.width, 0);

  // A control already above its minimum comes through a read and an apply unchanged, negative left
  // edge included.
  FakeControl fitting;
  fitting.left = -5, fitting.top = 7, fitting.width = 640, fitting.height = 480, fitting.min_width = 100;
  WindowRect round;
  round.ReadFrom(fitting);
  round.ApplyTo(fitting);
  EXPECT_EQ(std::vector<int>({fitting.left, fitting.top, fitting.width, fitting.height}),
            std::vector<int>({-5, 7, 640, 480}));
}

TEST(TextHelpersTest, GroupTextAndVersionText) {
  // Groups are counted from the right, and a length that is a multiple of three, such as "123456",
  // gets no leading separator.
  struct Case {
    const char* text;
    const char* grouped;
  } cases[] = {{"1234567", "1.234.567"}, {"12345", "12.345"}, {"7", "7"}, {"", ""}, {"123456", "123.456"}};
  for (const Case& c : cases) EXPECT_EQ(GroupText(c.text, 3, '.'), c.grouped) << c.text;
  EXPECT_EQ(VersionText({}), "");
  const std::uint8_t nine[] = {9};
  EXPECT_EQ(VersionText(nine), "9");
  const std::uint8_t version[] = {4, 7, 1, 1};
  EXPECT_EQ(VersionText(version), "4.7.1.1");
}

TEST(TextHelpersTest, ToWideCharKeepsLongAndNonAsciiTextWhole) {
  EXPECT_EQ(ToWideChar(std::string(1023, 'a')).size(), 1023u);
  EXPECT_EQ(ToWideChar(std::string(5000, 'b')), std::u16string(5000, u'b'));
  // The last character lies outside the 16-bit range, so it must come out as a surrogate pair.
  EXPECT_EQ(ToWideChar("Kamera Ü € 𝄞"), u"Kamera Ü € 𝄞");
  // The literal is split because "\xffb" would be read as one escape. Each undecodable byte gives
  // its own replacement character, so the cut-off sequence e2 82 gives two.
  EXPECT_EQ(ToWideChar("a\xff"
                       "b\xe2\x82"),
            u"a\uFFFDb\uFFFD\uFFFD");
}

class WindowPlacementTest : public ::testing::Test {
 protected:
  // The ini text must be written before Build makes the settings from it. Of the Bad keys only the
  // left one is malformed, so the conversion error can come from no other key.
  void SetUp() override {
    root_.WriteIni(
        "[common]\r\ncameras=1\r\n[menu]\r\nGImgFrm_left=120.9\r\nGImgFrm_top=-5.5\r\n"
        "GImgFrm_width=800\r\nGImgFrm_height=600\r\nBad_left=abc\r\nBad_top=1\r\nBad_width=1\r\n"
        "Bad_height=1\r\n");
    settings_ = root_.Build();
  }
  // Declared before settings_, so the root outlives the settings built on it.
  testing::SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
};

// Fractions are cut toward zero: -5.5 gives -5, where rounding down would give -6. A missing key
// and an unreadable number raise different exception types.
TEST_F(WindowPlacementTest, LoadTruncatesAndRaisesForMissingOrMalformedKeys) {
  const WindowRect rect = LoadWindowRect(*settings_, "GImgFrm");
  EXPECT_EQ(rect.left, 120);
  EXPECT_EQ(rect.top, -5);
  EXPECT_EQ(rect.width, 800);
  EXPECT_THROW(LoadWindowRect(*settings_, "Nobody"), ESETException);
  EXPECT_THROW(LoadWindowRect(*settings_, "Bad"), EConvertError);
}

// The first save replaces keys the ini file already has, the second creates new ones.
TEST_F(WindowPlacementTest, SaveWritesAllFourKeysOverExistingOnes) {
  SaveWindowRect(*settings_, "GImgFrm", WindowRect{1, 2, 3, 4});
  SaveWindowRect(*settings_, "FormIris", WindowRect{-10, 20, 30, 40});
  EXPECT_EQ(settings_->Get("menu", "GImgFrm_left"), "1");
  EXPECT_EQ(settings_->Get("menu", "GImgFrm_height"), "4");
  const WindowRect iris = LoadWindowRect(*settings_, "FormIris");
  EXPECT_EQ(std::vector<int>({iris.left, iris.top, iris.width, iris.height}), std::vector<int>({-10, 20, 30, 40}));
}

// The inner scope destroys the registry object before the removal starts. The result is 1 when the
// key was there and 0 on the repeat, which must not fail.
TEST_F(WindowPlacementTest, RemoveClassIdKeyDeletesOnceThenFindsNone) {
  {
    TRegistry registry(root_.Root().Registry());
    registry.SetRootKey(RegistryRoot::kClassesRoot);
    ASSERT_TRUE(registry.OpenKey("CLSID\\{A47D0C83-91E6-4F2B-B5D8-6E03F9A2C714}", true));
    registry.WriteString("x", "y");
  }
  EXPECT_EQ(RemoveClassIdKey(root_.Root()), 1);
  EXPECT_EQ(RemoveClassIdKey(root_.Root()), 0);
}

// The processors: an owner recording what its handlers saw.
struct Owner {
  std::vector<std::string> calls;
  bool throw_default = false;
  void Default(Event& e) {
    // Recorded before the throw, so a failing default still shows up in calls.
    calls.push_back("default:" + e.GetName());
    if (throw_default) throw Exception("default failed");
  }
  // The value of "n" is appended to tell events of one name apart; an event that never set it
  // gives just "named:a".
  void Named(Event& e) { calls.push_back("named:" + e.GetName() + e["n"]); }
  void ThrowQueue(Event&) { throw KdEventQueue::Exception(); }
  void ThrowLibrary(Event&) { throw Exception("handler failed"); }
};

// Case and trailing blanks count. The entry with the empty name is an ordinary key and no
// fallback: "kdm" finds nothing although "" is in the table.
TEST(FormProcessorsTest, LookupIsExact) {
  Owner owner;
  KdEventProcessorCommon<Owner>::Table table{{"kdm_x", &Owner::Named}, {"", &Owner::Default}};
  KdEventProcessorForm<Owner> form(&owner, &table);
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"kdm_x", true}, {"KDM_X", false}, {"kdm_x ", false}, {"", true}, {"kdm", false}};
  for (const Case& c : cases) EXPECT_EQ(form.FindHandler(Event(c.name, 5)) != nullptr, c.found) << c.name;
  Event empty("", 5);
  form.Process(empty);
  EXPECT_EQ(owner.calls, std::vector<std::string>{"default:"});
}

TEST(FormProcessorsTest, TheDrainRunsTheDefaultFirstInPriorityOrder) {
  Owner owner;
  KdEventQueue queue;
  KdEventProcessorCommon<Owner>::Table table{{"a", &Owner::Named}};
  KdEventProcessorThread<Owner> pump(&owner, &queue, &table, &Owner::Default);
  pump.ProcessQueue();
  EXPECT_TRUE(owner.calls.empty());
  // Priority 7 overtakes both events of priority 5, and those two keep their push order, so the
  // drain sees 2, 1, 3.
  for (auto [n, priority] : {std::pair{"1", 5}, {"2", 7}, {"3", 5}}) {
    Event event("a", static_cast<signed char>(priority));
    event.Set("n", n);
    queue.Push(event);
  }
  pump.ProcessQueue();
  EXPECT_EQ(owner.calls,
            (std::vector<std::string>{"default:a", "named:a2", "default:a", "named:a1", "default:a", "named:a3"}));

  // The queue is empty again after the first pump, so a second one can share it. Without a default
  // handler, "b" matches nothing and is dropped without a trace in calls.
  Owner plain;
  KdEventProcessorThread<Owner> no_default(&plain, &queue, &table, nullptr);
  queue.Push(Event("a", 5));
  queue.Push(Event("b", 5));
  no_default.ProcessQueue();
  EXPECT_EQ(plain.calls, std::vector<std::string>{"named:a"});
}

TEST(FormProcessorsTest, HandlerFailuresEndTheDrainAsThePartsSay) {
  KdEventQueue input;
  // Makes input the queue that receives the "print" event checked further down.
  ScopedInputQueue installed(input);
  KdEventQueue queue;
  Owner owner;
  KdEventProcessorCommon<Owner>::Table table{
      {"q", &Owner::ThrowQueue}, {"lib", &Owner::ThrowLibrary}, {"a", &Owner::Named}};
  KdEventProcessorThread<Owner> pump(&owner, &queue, &table, nullptr);

  // Priority 9 puts the failing event first, so "a" is still waiting when the drain ends.
  queue.Push(Event("q", 9));
  queue.Push(Event("a", 5));
  pump.ProcessQueue();  // ends silently, the queue's failure loses only that event
  EXPECT_EQ(queue.Size(), 1);

  // Any other exception leaves the drain and reaches the caller, after its text was posted as a
  // "print" event. The waiting "a" is again untouched.
  queue.Push(Event("lib", 9));
  EXPECT_THROW(pump.ProcessQueue(), Exception);
  EXPECT_EQ(queue.Size(), 1);
  const Event print = input.Pop();
  EXPECT_EQ(print.GetName(), "print");
  EXPECT_NE(print.ToString().find("handler failed"), std::string::npos);

  // The "a" left over from the steps above is the event drained here. Its named handler does not
  // run once the default has thrown.
  owner.throw_default = true;
  KdEventProcessorThread<Owner> failing_default(&owner, &queue, &table, &Owner::Default);
  owner.calls.clear();
  EXPECT_THROW(failing_default.ProcessQueue(), Exception);
  EXPECT_EQ(owner.calls, std::vector<std::string>{"default:a"});
}

}  // namespace
}  // namespace kd
