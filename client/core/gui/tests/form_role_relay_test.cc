/*
 * Checks that a relay for one role finds its window by name in a FormSet at the time of the call,
 * not when the relay is built. Relays are made first, windows are put into the set or taken out
 * later, and the same relay objects are called each time. Commands that get through are read back
 * from the window's list of calls, while queries are checked by the values they return.
 */
#include "client/core/gui/form_role_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

// A window with every role of the live view's peers, noting each call.
class RoleWindow : public ClientForm,
                   public CameraFormRole,
                   public CameraTreeRole,
                   public PanelFormRole,
                   public CameraSelectRole {
 public:
  explicit RoleWindow(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  QWidget* Widget() override { return nullptr; }

  void ShowFormAt(int left, int top) override {
    calls.push_back("at " + std::to_string(left) + "," + std::to_string(top));
  }
  // One override answers for each role base that declares it, so the list shows that the call
  // arrived but not through which role.
  void ShowForm() override { calls.push_back("show"); }
  void HideForm() override { calls.push_back("hide"); }
  // The fixed answers differ from what a relay gives without a window (an empty TRect, 0, false),
  // so a forwarded query cannot be mistaken for an unanswered one.
  TRect FormBounds() override { return TRect{1, 2, 30, 40}; }
  int GetCameraCount() override { return 6; }
  void SetCamera(int camera) override { calls.push_back("camera " + std::to_string(camera)); }
  int GetSelectedCamera() override { return 4; }
  bool IsFormVisible() override { return true; }
  void CloseForm() override { calls.push_back("close"); }
  void SelectCamera(int camera) override { calls.push_back("select " + std::to_string(camera)); }

  std::vector<std::string> calls;

 private:
  std::string name_;
};

// A window of the same name that has none of the roles, as a placeholder.
class BareWindow : public ClientForm {
 public:
  std::string Name() const override { return "FCameraSetting"; }
  QWidget* Widget() override { return nullptr; }
};

TEST(FormRoleRelayTest, AnswersNothingWhileTheWindowIsMissingOrLacksTheRole) {
  FormSet forms;
  BareWindow placeholder;
  FormRoleRelay<CameraFormRole> camera(forms, "FCameraSetting");
  FormRoleRelay<CameraTreeRole> tree(forms, "FCameraSetting");
  FormRoleRelay<PanelFormRole> panel(forms, "FCameraSetting");
  FormRoleRelay<CameraSelectRole> select(forms, "FCameraSetting");
  // The first pass runs on an empty set, the second with a window of the right name that has none
  // of the roles; both must give the same defaults.
  for (bool with_placeholder : {false, true}) {
    if (with_placeholder) forms.insert(&placeholder);
    camera.ShowFormAt(5, 5);
    camera.ShowForm();
    camera.HideForm();
    camera.SetCamera(2);
    select.SelectCamera(2);
    panel.ShowForm();
    panel.CloseForm();
    EXPECT_EQ(camera.GetCameraCount(), 0);
    EXPECT_EQ(camera.FormBounds(), TRect{});
    EXPECT_EQ(tree.GetSelectedCamera(), 0);
    EXPECT_FALSE(panel.IsFormVisible());
  }
}

TEST(FormRoleRelayTest, ForwardsToTheWindowOfItsNameMadeAfterIt) {
  FormSet forms;
  FormRoleRelay<CameraFormRole> camera(forms, "FCameraSetting");
  // RoleWindow does not list ToolFormRole among its bases, yet calls through this relay are
  // expected to reach the same overrides.
  FormRoleRelay<ToolFormRole> tool(forms, "FCameraSetting");
  FormRoleRelay<CameraTreeRole> tree(forms, "FCameraSetting");
  FormRoleRelay<PanelFormRole> panel(forms, "FCameraSetting");
  FormRoleRelay<CameraSelectRole> select(forms, "FCameraSetting");
  // This name begins with the one looked up, so a prefix match would accept it too; its empty list
  // at the end shows that the whole name counts.
  RoleWindow other("FCameraSetting2");
  RoleWindow editor("FCameraSetting");
  forms.insert(&other);
  forms.insert(&editor);

  camera.ShowFormAt(10, 20);
  tool.ShowForm();
  camera.HideForm();
  camera.SetCamera(3);
  panel.CloseForm();
  select.SelectCamera(5);
  EXPECT_EQ(camera.GetCameraCount(), 6);
  // The parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_EQ(tool.FormBounds(), (TRect{1, 2, 30, 40}));
  EXPECT_EQ(tree.GetSelectedCamera(), 4);
  EXPECT_TRUE(panel.IsFormVisible());
  // Six commands give six entries in call order; the queries in between record nothing.
  EXPECT_EQ(editor.calls, (std::vector<std::string>{"at 10,20", "show", "hide", "camera 3", "close", "select 5"}));
  EXPECT_TRUE(other.calls.empty());

  // Destroying a window takes it out of the set first; the relay then does nothing.
  forms.erase(&editor);
  camera.SetCamera(1);
  EXPECT_EQ(camera.GetCameraCount(), 0);
  // The window object itself still lives here, so its list can be read: it has no seventh entry
  // for the camera 1 call.
  EXPECT_EQ(editor.calls.size(), 6u);
}

}  // namespace
}  // namespace kd
