/*
 * Holds the logic of the camera tree and leaves the drawing to a View: it builds the nodes, turns
 * presses into selections and drags, and turns double clicks and label edits into property events.
 * Changes go out as "kdm_set_camera_property", and "kdm_camera_property_updated" comes back to
 * refresh a node's picture. The map from camera to node links both directions and must be filled
 * before nodes are looked up.
 */
#include "client/forms/tree/camera_tree.h"

#include <filesystem>

#include "client/core/camera_caption.h"
#include "client/core/kd_event_queue.h"
#include "client/core/types/camera_name.h"
#include "client/liveview/peer_roles.h"
#include "foundation/conversions.h"
#include "foundation/win_bitmap.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr signed char kPriority = 5;

}  // namespace

CameraTree::CameraTree(View& view, const Services& services)
    : view_(view),
      services_(services),
      settings_(*services.settings),
      handlers_{{"kdm_camera_property_updated", &CameraTree::OnCameraPropertyUpdated}},
      processor_(this, &handlers_) {
  const std::filesystem::path images = std::filesystem::path(settings_.GetAppFolder()) / "images";
  WinBitmap enabled;
  enabled.LoadFromFile(images / "cam_tree_node.bmp");
  WinBitmap disabled;
  disabled.LoadFromFile(images / "cam_tree_node_disabled.bmp");
  view_.SetImages(enabled, disabled);

  view_.AddNode(0, u"Cameras", kNoImage);
  // The root is entered as camera 0 at node 0; the cameras follow from 1, each with a node of its
  // own number.
  cameraNodes_[0] = 0;
  for (int camera = 1; camera <= settings_.GetCameraCount(); ++camera) {
    view_.AddNode(camera, GetCameraCaption(settings_, camera), kEnabledImage);
    cameraNodes_[camera] = camera;
    // The node starts with the enabled picture, which this corrects from the settings; the node
    // has to exist by then.
    UpdateCameraImage(camera, camera);
  }
  Localize();
  view_.ExpandAll();
}

CameraTree::~CameraTree() = default;

void CameraTree::Localize() {
  if (services_.language == nullptr) return;
  view_.SetTitle(services_.language->Translate(KdLanguage::KeyOf(this), view_.Title()));
}

// Gives 0 for an unknown camera, which is also the root's node, so callers treat 0 as nothing to
// act on.
int CameraTree::GetCameraNode(int camera) const {
  const auto found = cameraNodes_.find(camera);
  return found == cameraNodes_.end() ? 0 : found->second;
}

// Searches the map backwards. The root is found too and gives camera 0; on false the output is
// left untouched.
bool CameraTree::FindCameraOfNode(int node, int& camera) const {
  for (const auto& [number, index] : cameraNodes_) {
    if (index == node) {
      camera = number;
      return true;
    }
  }
  return false;
}

// Any number other than 0 counts as enabled. A value that can't be read is reported and the
// picture stays as it was.
void CameraTree::UpdateCameraImage(int camera, int node) {
  int enabled = 0;
  try {
    enabled = StrToTruncatedInt(settings_.GetCameraProperty(camera, cmENABLED));
  } catch (const Exception& e) {
    Refuse("camera " + std::to_string(camera), e.Message());
    return;
  }
  view_.SetNodeImage(node, enabled != 0 ? kEnabledImage : kDisabledImage);
}

void CameraTree::SelectCamera(int camera) {
  // Camera 0 passes this check but maps to node 0, so it selects nothing.
  if (camera < 0 || camera > settings_.GetCameraCount()) return;
  const int node = GetCameraNode(camera);
  if (node != 0) view_.SelectNode(node);
}

bool CameraTree::GetSelectedCamera(int& camera) {
  const int node = view_.SelectedNode();
  return node >= 0 && FindCameraOfNode(node, camera);
}

void CameraTree::SetCameraName(int camera, const std::u16string& name) {
  const int node = GetCameraNode(camera);
  if (camera != 0 && node != 0) view_.SetNodeLabel(node, name);
}

// Tells both editors which camera was pressed and returns whether a drag may start. A press on the
// root still reaches the editors, as camera 0, but starts no drag.
bool CameraTree::MouseDown(int node, bool left_button) {
  int camera = 0;
  if (!left_button || node < 0 || !FindCameraOfNode(node, camera)) return false;
  for (CameraSelectRole* editor : {services_.editor, services_.editor2}) {
    if (editor != nullptr) editor->SelectCamera(camera);
  }
  if (camera == 0) return false;
  dragCamera_ = camera;
  return true;
}

void CameraTree::EndDrag() {
  dragSource_ = nullptr;
  dragCamera_ = 0;
  view_.Repaint();
}

bool CameraTree::Allowed(const char* action) {
  // No check supplied, be it a null pointer or an empty function, means that the action is
  // allowed. Otherwise the check is asked anew for each action.
  if (services_.isAdministrator == nullptr || !*services_.isAdministrator || (*services_.isAdministrator)()) {
    return true;
  }
  PostPrintMessage(std::string("[FormStructure] ") + action + ": refused, the operator is no administrator");
  return false;
}

void CameraTree::Refuse(const std::string& what, const std::string& why) {
  PostPrintMessage("[FormStructure] " + what + ": " + why);
}

void CameraTree::Post(int camera, const char* property, std::string value) {
  Event event("kdm_set_camera_property", kPriority);
  event.Set("cam", std::to_string(camera));
  event.Set("property", property);
  event.Set("value", std::move(value));
  PostEvent(event);
}

void CameraTree::DblClick() {
  int camera = 0;
  const int node = view_.SelectedNode();
  if (node < 0 || !FindCameraOfNode(node, camera) || camera == 0) return;
  if (!Allowed("switching a camera")) return;
  std::string value;
  try {
    // Toggles between two values: a stored 0 becomes 1, and anything else, such as 2, becomes 0.
    value = StrToTruncatedInt(settings_.GetCameraProperty(camera, cmENABLED)) == 0 ? "1" : "0";
    // Stored before the event is posted; if reading or storing throws, the refusal is reported and
    // no event goes out.
    settings_.SetCameraProperty(camera, cmENABLED, value);
  } catch (const Exception& e) {
    Refuse("switching camera " + std::to_string(camera), e.Message());
    return;
  }
  // The picture follows when the loader reports the property applied.
  Post(camera, "3", value);
}

// Posts the new label as hex text under property 9 without writing the settings. The root's label
// is ignored.
void CameraTree::Edited(int node, const std::u16string& label) {
  int camera = 0;
  if (node < 0 || !FindCameraOfNode(node, camera) || camera == 0) return;
  if (!Allowed("renaming a camera")) return;
  Post(camera, "9", WideToHexText(label.c_str()));
}

void CameraTree::OnCameraPropertyUpdated(Event& event) {
  int camera = 0;
  int property = 0;
  try {
    camera = StrToTruncatedInt(event.Get("cam"));
    property = StrToTruncatedInt(event.Get("property"));
  } catch (const Exception& e) {
    Refuse(event.GetName(), e.Message());
    return;
  }
  // Valid numbers run from 1 to the camera count, so with three cameras both 0 and 4 are refused
  // with a message.
  if (camera < 1 || camera > settings_.GetCameraCount()) {
    Refuse(event.GetName(), "no camera " + std::to_string(camera));
    return;
  }
  const int node = GetCameraNode(camera);
  if (node == 0) return;
  // The event says just which property changed; the new state is read from the settings. Other
  // properties leave the tree as it is.
  if (property == cmENABLED) UpdateCameraImage(camera, node);
}

}  // namespace kd
