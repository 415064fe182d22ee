#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/widgets/client_form.h"
#include "client/forms/tree/camera_tree.h"
#include "client/liveview/peer_roles.h"

class QMimeData;
class QTreeWidget;
class QTreeWidgetItem;

namespace kd {

class KDSetup;
class KdLanguage;

// The camera tree "Cameras": a thin view over CameraTree, docked into the main window's tool window 1. It
// mirrors the tree's nodes in TntTreeView1 and hands presses, drags, double clicks and edited labels to it,
// each inside Guarded. GUI thread only.
class TFormStructure : public QWidget,
                       public ClientForm,
                       public CameraNameRole,
                       public CameraTreeRole,
                       public CameraSelectRole,
                       public PanelFormRole,
                       private CameraTree::View {
 public:
  // How "Items" shows and closes the tool window that holds the tree; empty: the tree itself.
  struct Panel {
    std::function<void()> show;
    std::function<void()> close;
  };

  TFormStructure(QWidget* owner, KDSetup* settings, KdLanguage* language, const AdminCheck* isAdministrator,
                 CameraSelectRole* editor, CameraSelectRole* editor2, Panel panel = {});
  ~TFormStructure() override;

  // ClientForm
  std::string Name() const override { return "FormStructure"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  void Localize() override;
  // CameraNameRole
  void SetCameraName(int camera, const std::u16string& name) override;
  // CameraTreeRole: the selected camera, 0 for the root or nothing.
  int GetSelectedCamera() override;
  // CameraSelectRole
  void SelectCamera(int camera) override;
  // PanelFormRole
  bool IsFormVisible() override { return isVisible(); }
  void ShowForm() override;
  void CloseForm() override;

  CameraTree& Tree() { return *tree_; }
  QTreeWidget* TntTreeView1() const { return view_; }
  QTreeWidgetItem* Node(int node) const;
  // Runs as a drag begins, with its data (the offscreen platform runs no drag loop to look into).
  void SetDragStartHookForTesting(std::function<void(const QMimeData&)> hook) { dragStartHook_ = std::move(hook); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // CameraTree::View
  void SetImages(const WinBitmap& enabled, const WinBitmap& disabled) override;
  void AddNode(int node, const std::u16string& label, int image) override;
  void SetNodeImage(int node, int image) override;
  void SetNodeLabel(int node, const std::u16string& label) override;
  void ExpandAll() override;
  void SelectNode(int node) override;
  int SelectedNode() override;
  std::u16string Title() override;
  void SetTitle(const std::u16string& title) override;
  void Repaint() override;

  void StartDrag();
  void ReportHiddenState();

  QTreeWidget* view_;
  Panel panel_;
  std::vector<QTreeWidgetItem*> items_;  // by absolute node index
  QIcon images_[2];
  std::unique_ptr<CameraTree> tree_;
  bool labelling_ = false;  // the tree itself changes a label: no edit to report
  bool dragArmed_ = false;
  QPoint pressPos_;
  bool reportedHidden_ = true;
  std::function<void(const QMimeData&)> dragStartHook_;
};
extern TFormStructure* FormStructure;

}  // namespace kd
