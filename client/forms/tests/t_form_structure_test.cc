/*
 * Drives the camera tree window through real mouse and key events, with a temporary settings
 * folder and a private event queue behind it. The fixture writes an ini of three cameras, shows
 * the window and waits until it is active, because the key events need focus. Tests then act on
 * tree nodes, where node N is camera N and 0 is the root, and check what reached the queue, the
 * settings, the two editor recorders or the drag state.
 */
#include "client/forms/t_form_structure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_event_queue.h"
#include "client/core/types/camera_name.h"
#include "foundation/win_bitmap.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using ::testing::ElementsAre;

// Records each camera number it is given, so a test sees both how often and in what order a
// selection arrived.
class Editor : public CameraSelectRole {
 public:
  void SelectCamera(int camera) override { selected.push_back(camera); }
  std::vector<int> selected;
};

class FormStructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWidgetApplication();
    // The three cameras cover different cases: 1 has a name, stored as hex text, 2 has no name and
    // an enabled value other than 0 or 1, and 3 is switched off.
    root_.WriteIni("[common]\r\ncameras=3\r\n[camera1]\r\nname=" + WideToHexText(u"Gate") +
                   "\r\n[camera2]\r\nenabled=2\r\n[camera3]\r\nenabled=0\r\n");
    std::filesystem::create_directories(root_.AppFolder() / "images");
    // One small blank bitmap stands for both node pictures; the tests check that an icon exists,
    // not what it shows.
    WinBitmap picture(nullptr, 16, 16, 24);
    for (const char* name : {"cam_tree_node.bmp", "cam_tree_node_disabled.bmp"})
      ASSERT_TRUE(picture.SaveToFile(root_.AppFolder() / "images" / name));
    settings_ = root_.Build();
    window_ = std::make_unique<TFormStructure>(nullptr, settings_.get(), nullptr, &admin_, &editor_, &editor2_);
    window_->resize(230, 300);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  QPoint Centre(int node) { return window_->TntTreeView1()->visualItemRect(window_->Node(node)).center(); }
  QWidget* Viewport() { return window_->TntTreeView1()->viewport(); }
  // Empties the queue and keeps the property changes as "cam/property/value", dropping other
  // events. A second call therefore returns just what was posted since the first.
  std::vector<std::string> SetEvents() {
    std::vector<std::string> texts;
    while (queue_.Size() > 0) {
      const Event e = queue_.Pop();
      if (e.GetName() == "kdm_set_camera_property")
        texts.push_back(e.Get("cam") + "/" + e.Get("property") + "/" + e.Get("value"));
    }
    return texts;
  }

  // Declared before the window, which is destroyed first and so can still reach the queue,
  // settings and editors it was given pointers to.
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  kd::testing::SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  AdminCheck admin_ = [] { return true; };
  Editor editor_, editor2_;
  std::unique_ptr<TFormStructure> window_;
};

TEST_F(FormStructureTest, ShowsTheNodesAsDesigned) {
  EXPECT_EQ(FormStructure, window_.get());
  QTreeWidget* tree = window_->TntTreeView1();
  EXPECT_TRUE(tree->isHeaderHidden());
  EXPECT_EQ(tree->indentation(), 19);
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "Cameras");
  EXPECT_TRUE(root->isExpanded());
  EXPECT_TRUE(root->icon(0).isNull());
  ASSERT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->child(0)->text(0), "Gate");
  // Camera 2 has no name in the ini, so its number is the caption.
  EXPECT_EQ(root->child(1)->text(0), "2");
  EXPECT_FALSE(root->child(2)->icon(0).isNull());
  EXPECT_TRUE(kd::testing::KeepArtefact(window_->grab().toImage(), "camera_tree.png"));
}

TEST_F(FormStructureTest, DoubleClickSwitchesAStoredTwoOff) {
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Centre(2));
  QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, Centre(2));
  // The stored 2 counts as on, so the toggle writes 0 rather than 1; property 3 in the event
  // carries the same value.
  EXPECT_EQ(settings_->GetCameraProperty(2, cmENABLED), "0");
  EXPECT_THAT(SetEvents(), ElementsAre("2/3/0"));
  EXPECT_EQ(window_->GetSelectedCamera(), 2);
}

TEST_F(FormStructureTest, F2EditsTheLabelAndPostsTheName) {
  window_->SelectCamera(2);
  window_->TntTreeView1()->setFocus();
  QTest::keyClick(window_->TntTreeView1(), Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor, window_->TntTreeView1());
  // Selecting the old label first makes the typed text replace it instead of being added to it.
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "Yard");
  QTest::keyClick(editor, Qt::Key_Return);
  // The delegate commits through a queued call.
  for (int i = 0; i < 100 && window_->Node(2)->text(0) != "Yard"; ++i) QTest::qWait(20);
  EXPECT_THAT(SetEvents(), ElementsAre("2/9/" + WideToHexText(u"Yard")));
  // Renaming just posts property 9 with the name as hex text; the store stays empty because
  // nothing here handles the event.
  EXPECT_EQ(settings_->GetCameraProperty(2, cmNAME), "");
  EXPECT_EQ(window_->Node(2)->text(0), "Yard");
}

TEST_F(FormStructureTest, PressAndMoveDragsTheCameraNumber) {
  // Optional, so that a hook that did not run is told apart from one that got empty data.
  std::optional<QByteArray> carried;
  const void* source_during = nullptr;
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, Centre(2));
  EXPECT_THAT(editor_.selected, ElementsAre(2));
  EXPECT_THAT(editor2_.selected, ElementsAre(2));
  EXPECT_EQ(window_->Tree().GetDragCamera(), 2);
  // Two pixels beyond Qt's drag distance, with the left button held, so the move counts as a drag
  // and not as a shaky click.
  QMouseEvent move(QEvent::MouseMove, Centre(2) + QPoint(QApplication::startDragDistance() + 2, 0),
                   Viewport()->mapToGlobal(Centre(2) + QPoint(QApplication::startDragDistance() + 2, 0)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  window_->SetDragStartHookForTesting([&](const QMimeData& data) {
    source_during = window_->Tree().GetDragSource();
    carried = data.data(kCameraMimeType);
  });
  QApplication::sendEvent(Viewport(), &move);
  EXPECT_NE(source_during, nullptr);
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(*carried, "2");
  // The drag has ended by the time sendEvent returns, so both source and camera are reset; that is
  // why the hook had to copy the source while it ran.
  EXPECT_EQ(window_->Tree().GetDragSource(), nullptr);
  EXPECT_EQ(window_->Tree().GetDragCamera(), 0);
}

}  // namespace
}  // namespace kd
