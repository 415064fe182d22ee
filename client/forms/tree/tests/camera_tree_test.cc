/*
 * Runs the camera tree's logic against a recording view and two recording editors, with real
 * settings read from a temporary ini file. The fixture writes default settings and pictures, then
 * builds the tree at the first Tree() call, so a test can change the files before that. Input goes
 * in as direct calls such as MouseDown or as events through ProcessEvent. Results are read back
 * from the view's nodes, the editors' lists, the settings and the events left in the installed
 * queue. Reading that queue empties it, so a later check sees just what was posted since.
 */
#include "client/forms/tree/camera_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "client/core/kd_event_queue.h"
#include "client/core/types/camera_name.h"
#include "client/liveview/peer_roles.h"
#include "foundation/win_bitmap.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the window and keeps the last value given for each property, so tests can compare
// nodes and set the selection by hand.
class RecordingView : public CameraTree::View {
 public:
  struct Node {
    std::u16string label;
    int image = 0;
  };
  void SetImages(const WinBitmap& enabled, const WinBitmap& disabled) override {
    images = {enabled.Width(), disabled.Width()};
  }
  void AddNode(int node, const std::u16string& label, int image) override {
    // Node numbers must equal their position in the vector, since the other methods and the tests
    // use them as indexes.
    ASSERT_EQ(node, static_cast<int>(nodes.size()));
    nodes.push_back({label, image});
  }
  // at() throws for a node that was never added, so a wrong index fails the test instead of
  // writing outside the vector.
  void SetNodeImage(int node, int image) override { nodes.at(static_cast<std::size_t>(node)).image = image; }
  void SetNodeLabel(int node, const std::u16string& label) override {
    nodes.at(static_cast<std::size_t>(node)).label = label;
  }
  void ExpandAll() override { expanded = true; }
  void SelectNode(int node) override { selected = node; }
  int SelectedNode() override { return selected; }
  std::u16string Title() override { return title; }
  void SetTitle(const std::u16string& text) override { title = text; }
  void Repaint() override { ++repaints; }

  std::pair<int, int> images;
  std::vector<Node> nodes;
  bool expanded = false;
  int selected = -1;
  std::u16string title = u"Cameras";
  int repaints = 0;
};

// Keeps the whole sequence of selections, so that a repeated or unexpected call shows up as well
// as a wrong camera.
class Editor : public CameraSelectRole {
 public:
  void SelectCamera(int camera) override { selected.push_back(camera); }
  std::vector<int> selected;
};

class CameraTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three cameras cover three cases: 1 has a name, stored as hex text, 2 has no section and
    // lives on defaults, 3 is disabled.
    WriteSettings("[common]\r\ncameras=3\r\n[camera1]\r\nname=" + WideToHexText(u"Gate") +
                  "\r\n[camera3]\r\nenabled=0\r\n");
    WriteImages();
  }
  void WriteSettings(const std::string& ini) { root_.WriteIni(ini); }
  void WriteImages() {
    std::filesystem::create_directories(root_.AppFolder() / "images");
    WinBitmap picture(nullptr, 16, 16, 24);
    for (const char* name : {"cam_tree_node.bmp", "cam_tree_node_disabled.bmp"})
      ASSERT_TRUE(picture.SaveToFile(root_.AppFolder() / "images" / name));
  }
  // Built on first use and then kept. Settings, pictures and the language must be in place before
  // the first call; a later change to those files does not rebuild the tree.
  CameraTree& Tree() {
    if (!tree_) {
      settings_ = root_.Build();
      tree_ = std::make_unique<CameraTree>(
          view_, CameraTree::Services{settings_.get(), language_.get(), &admin_, &editor_, &editor2_});
    }
    return *tree_;
  }
  // Takes the events out of the queue, so a second call returns just the newer ones.
  std::vector<Event> Posted() {
    std::vector<Event> events;
    while (queue_.Size() > 0) events.push_back(queue_.Pop());
    return events;
  }
  // Gives each set event as "camera/property/value", for example "1/3/0". Events of other names
  // are dropped here and are gone from the queue afterwards.
  std::vector<std::string> SetEvents() {
    std::vector<std::string> texts;
    for (const Event& e : Posted()) {
      if (e.GetName() == "kdm_set_camera_property")
        texts.push_back(e.Get("cam") + "/" + e.Get("property") + "/" + e.Get("value"));
    }
    return texts;
  }
  int PrintMessages(const std::vector<Event>& events) {
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.GetName() == "print"; }));
  }
  // An empty optional leaves its parameter out altogether, which is how a malformed event is made.
  Event Updated(std::optional<std::string> camera, std::optional<std::string> property) {
    Event event("kdm_camera_property_updated", 5);
    if (camera) event.Set("cam", *camera);
    if (property) event.Set("property", *property);
    return event;
  }

  // Members are destroyed in reverse order, so the tree, declared last, goes before the view,
  // editors, settings and language it was given. The queue likewise outlives its installation.
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  kd::testing::SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<KdLanguage> language_;
  bool administrator_ = true;
  // Reads the flag at each call, so a test can take the rights away after the tree is built.
  AdminCheck admin_ = [this] { return administrator_; };
  Editor editor_, editor2_;
  RecordingView view_;
  std::unique_ptr<CameraTree> tree_;
};

TEST_F(CameraTreeTest, NoCamerasLeavesTheExpandedRoot) {
  WriteSettings("[common]\r\ncameras=0\r\n");
  Tree();
  ASSERT_EQ(view_.nodes.size(), 1u);
  EXPECT_EQ(view_.nodes[0].label, u"Cameras");
  EXPECT_EQ(view_.nodes[0].image, CameraTree::kNoImage);
  EXPECT_TRUE(view_.expanded);
}

TEST_F(CameraTreeTest, NodesCarryCaptionsAndPictures) {
  Tree();
  ASSERT_EQ(view_.nodes.size(), 4u);
  EXPECT_EQ(view_.images, std::make_pair(16, 16));
  // Camera 1 shows its configured name; 2 and 3 have none and are labelled with their numbers.
  // Without an enabled key a camera counts as enabled.
  const std::vector<std::pair<std::u16string, int>> expected{{u"Cameras", CameraTree::kNoImage},
                                                             {u"Gate", CameraTree::kEnabledImage},
                                                             {u"2", CameraTree::kEnabledImage},
                                                             {u"3", CameraTree::kDisabledImage}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(view_.nodes[i].label, expected[i].first) << i;
    EXPECT_EQ(view_.nodes[i].image, expected[i].second) << i;
  }
}

TEST_F(CameraTreeTest, MissingPictureFailsTheConstruction) {
  std::filesystem::remove(root_.AppFolder() / "images" / "cam_tree_node_disabled.bmp");
  EXPECT_THROW(Tree(), EWBitmap);
}

// The new state goes into the settings and into a posted event at once, while the picture waits
// for kdm_camera_property_updated.
TEST_F(CameraTreeTest, DoubleClickSwitchesAndPostsButLeavesThePicture) {
  WriteSettings("[common]\r\ncameras=3\r\n[camera2]\r\nenabled=0\r\n[camera3]\r\nenabled=2\r\n");
  Tree();
  struct Case {
    int node;
    std::string stored;
  };
  // Camera 1 has no enabled key and counts as on, so it goes to 0; camera 2 goes from 0 to 1;
  // camera 3 holds 2, which is switched off to 0 just as 1 would be.
  for (const Case& c : {Case{1, "0"}, Case{2, "1"}, Case{3, "0"}}) {
    const int image = view_.nodes[static_cast<std::size_t>(c.node)].image;
    view_.selected = c.node;
    Tree().DblClick();
    EXPECT_EQ(settings_->GetCameraProperty(c.node, cmENABLED), c.stored) << c.node;
    EXPECT_THAT(SetEvents(), ElementsAre(std::to_string(c.node) + "/3/" + c.stored));
    EXPECT_EQ(view_.nodes[static_cast<std::size_t>(c.node)].image, image) << "changed before the loader's answer";
  }
  // The settings already hold 0 for camera 1, so the update alone is enough to bring the disabled
  // picture.
  Event updated = Updated("1", "3");
  Tree().ProcessEvent(updated);
  EXPECT_EQ(view_.nodes[1].image, CameraTree::kDisabledImage);
}

TEST_F(CameraTreeTest, DoubleClickOnRootOrNothingDoesNothing) {
  Tree();
  for (int node : {0, -1}) {
    view_.selected = node;
    Tree().DblClick();
  }
  EXPECT_THAT(Posted(), IsEmpty());
  EXPECT_EQ(settings_->GetCameraProperty(1, cmENABLED), "1");
}

TEST_F(CameraTreeTest, EditedLabelPostsTheHexNameOnly) {
  Tree();
  Tree().Edited(2, u"Yard");
  // An empty label is still posted, with an empty value; the root's label below posts nothing.
  Tree().Edited(1, u"");
  Tree().Edited(0, u"Root");
  EXPECT_THAT(SetEvents(), ElementsAre("2/9/" + WideToHexText(u"Yard"), "1/9/"));
  // Unlike a double click, a rename leaves the local settings alone: the name is only posted.
  EXPECT_EQ(settings_->GetCameraProperty(2, cmNAME), "");
}

TEST_F(CameraTreeTest, UpdatesThatChangeNothingAndMalformedOnes) {
  Tree();
  struct Case {
    std::optional<std::string> camera, property;
    int messages;
  };
  // In turn: a property with no effect on the picture, passed over in silence, then a camera
  // beyond the three, a camera that is no number and a missing property, each answered by one
  // print message.
  for (const Case& c : {Case{"3", "9", 0}, Case{"7", "3", 1}, Case{"x", "3", 1}, Case{"1", std::nullopt, 1}}) {
    const auto before = view_.nodes;
    Event event = Updated(c.camera, c.property);
    Tree().ProcessEvent(event);
    EXPECT_EQ(PrintMessages(Posted()), c.messages) << c.camera.value_or("-") << "/" << c.property.value_or("-");
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(view_.nodes[i].image, before[i].image);
  }
}

TEST_F(CameraTreeTest, PressesSelectInBothEditorsAndArmTheDrag) {
  Tree();
  // The root is no camera to drag, so the answer is false, yet both editors are still told to show
  // 0.
  EXPECT_FALSE(Tree().MouseDown(0, true));
  EXPECT_THAT(editor_.selected, ElementsAre(0));
  EXPECT_THAT(editor2_.selected, ElementsAre(0));
  EXPECT_EQ(Tree().GetDragCamera(), 0);
  EXPECT_TRUE(Tree().MouseDown(2, true));
  EXPECT_THAT(editor_.selected, ElementsAre(0, 2));
  EXPECT_THAT(editor2_.selected, ElementsAre(0, 2));
  EXPECT_EQ(Tree().GetDragCamera(), 2);
  // With another button the press neither arms a drag nor reaches the editors.
  EXPECT_FALSE(Tree().MouseDown(3, false));
  EXPECT_THAT(editor_.selected, ElementsAre(0, 2));
  EXPECT_FALSE(Tree().MouseDown(-1, true));

  Tree().StartDrag(this);
  EXPECT_EQ(Tree().GetDragSource(), this);
  Tree().EndDrag();
  EXPECT_EQ(Tree().GetDragSource(), nullptr);
  EXPECT_EQ(Tree().GetDragCamera(), 0);
  // Counts repaints since construction, so EndDrag asks for one and the presses before it for
  // none.
  EXPECT_EQ(view_.repaints, 1);
}

TEST_F(CameraTreeTest, SelectionByCameraNumber) {
  Tree();
  // The root, a negative number and the number just past the last camera all leave the selection
  // as it was.
  for (int camera : {0, -1, 4}) Tree().SelectCamera(camera);
  EXPECT_EQ(view_.selected, -1);
  int camera = -5;
  EXPECT_FALSE(Tree().GetSelectedCamera(camera));
  Tree().SelectCamera(2);
  EXPECT_EQ(view_.selected, 2);
  ASSERT_TRUE(Tree().GetSelectedCamera(camera));
  EXPECT_EQ(camera, 2);
  // SelectCamera(0) selects nothing, but a root selected in the view itself is a valid answer and
  // gives camera 0.
  view_.selected = 0;
  ASSERT_TRUE(Tree().GetSelectedCamera(camera));
  EXPECT_EQ(camera, 0);
}

TEST_F(CameraTreeTest, SetCameraNameRelabelsKnownCamerasOnly) {
  Tree();
  Tree().SetCameraName(2, u"Dock");
  Tree().SetCameraName(0, u"Root");
  // Must not reach the view: there is no node 9, and the recording view would throw.
  Tree().SetCameraName(9, u"Far");
  EXPECT_EQ(view_.nodes[2].label, u"Dock");
  EXPECT_EQ(view_.nodes[0].label, u"Cameras");
}

TEST_F(CameraTreeTest, NonAdministratorChangesNothing) {
  Tree();
  administrator_ = false;
  view_.selected = 1;
  Tree().DblClick();
  Tree().Edited(1, u"Yard");
  const std::vector<Event> posted = Posted();
  EXPECT_EQ(PrintMessages(posted), 2);
  // Together with the count above this proves that the two refusals posted their messages and no
  // set event.
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_EQ(settings_->GetCameraProperty(1, cmENABLED), "1");
}

TEST_F(CameraTreeTest, GermanTranslatesTheTitleNotTheRoot) {
  const auto lang = root_.Folder() / "lang.ini";
  std::ofstream(lang, std::ios::binary) << Utf16Le(u"[Cameras]\r\nger=Kameras\r\n");
  language_ = std::make_unique<KdLanguage>([this] { return root_.Folder(); });
  language_->Load(lang);
  Tree();
  EXPECT_EQ(view_.title, u"Cameras");
  // The language file is loaded before the tree is built, but the title stays English until a
  // language is set and Localize runs.
  language_->SetLang(Language::lgGERMAN);
  Tree().Localize();
  EXPECT_EQ(view_.title, u"Kameras");
  // The file has a translation for this very text, so an unchanged label shows that the root is
  // not translated.
  EXPECT_EQ(view_.nodes[0].label, u"Cameras");
}

}  // namespace
}  // namespace kd
