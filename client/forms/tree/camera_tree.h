#pragma once

#include <map>
#include <memory>
#include <string>

#include "client/core/admin_check.h"
#include "client/core/form_processors.h"
#include "foundation/event.h"

namespace kd {

class CameraSelectRole;
class KDSetup;
class KdLanguage;
class WinBitmap;

// The camera tree's rules: a root "Cameras" and one node per configured camera, in camera order, labelled
// with the camera's caption and drawn enabled or disabled. Pressing a node makes both camera settings
// editors show its camera and arms a drag; a double click switches the camera on or off, an edited label
// renames it (both posted as kdm_set_camera_property, both for administrators only). Node n is camera n;
// node 0 is the root. GUI thread only.
class CameraTree {
 public:
  static constexpr int kEnabledImage = 0;
  static constexpr int kDisabledImage = 1;
  static constexpr int kNoImage = -1;

  class View {
   public:
    virtual ~View() = default;
    // The two pictures, enabled and disabled.
    virtual void SetImages(const WinBitmap& enabled, const WinBitmap& disabled) = 0;
    // Nodes are added root first, then the cameras in order; node n has absolute index n.
    virtual void AddNode(int node, const std::u16string& label, int image) = 0;
    virtual void SetNodeImage(int node, int image) = 0;
    virtual void SetNodeLabel(int node, const std::u16string& label) = 0;
    virtual void ExpandAll() = 0;
    virtual void SelectNode(int node) = 0;
    // The selected node's absolute index; -1 when none is selected.
    virtual int SelectedNode() = 0;
    virtual std::u16string Title() = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    virtual void Repaint() = 0;
  };

  struct Services {
    KDSetup* settings = nullptr;
    KdLanguage* language = nullptr;
    const AdminCheck* isAdministrator = nullptr;  // null: everybody may
    CameraSelectRole* editor = nullptr;           // "FCameraSetting"
    CameraSelectRole* editor2 = nullptr;          // "FCameraSetting2"
  };

  // Loads the pictures from the application folder's "images" (the bitmap's error when one cannot be
  // loaded) and builds every node.
  CameraTree(View& view, const Services& services);
  ~CameraTree();

  void ProcessEvent(Event& event) { processor_.Process(event); }
  void Localize();

  // What the live view calls.
  void SelectCamera(int camera);
  // The selected node's camera (0 for the root); false when nothing or no camera node is selected.
  bool GetSelectedCamera(int& camera);
  const void* GetDragSource() const { return dragSource_; }
  int GetDragCamera() const { return dragCamera_; }
  void SetCameraName(int camera, const std::u16string& name);

  // The window's input. MouseDown answers whether a drag is armed.
  bool MouseDown(int node, bool left_button);
  void StartDrag(const void* source) { dragSource_ = source; }
  void EndDrag();
  void DblClick();
  void Edited(int node, const std::u16string& label);

  int GetCameraNode(int camera) const;
  bool FindCameraOfNode(int node, int& camera) const;
  void UpdateCameraImage(int camera, int node);

 private:
  using Handlers = KdEventProcessorForm<CameraTree>::Table;

  void OnCameraPropertyUpdated(Event& event);
  bool Allowed(const char* action);
  void Refuse(const std::string& what, const std::string& why);
  void Post(int camera, const char* property, std::string value);

  View& view_;
  const Services services_;
  KDSetup& settings_;
  Handlers handlers_;
  KdEventProcessorForm<CameraTree> processor_;
  std::map<int, int> cameraNodes_;  // camera -> absolute node index; 0: the root
  const void* dragSource_ = nullptr;
  int dragCamera_ = 0;
};

}  // namespace kd
