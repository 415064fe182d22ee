/*
 * Shows the cameras as a QTreeWidget and leaves the decisions to CameraTree, which answers through
 * the View methods that add, label, select and retitle. Both sides speak of a node by its integer
 * index: each item carries it under kNodeRole, and items_ leads from the index back to the item.
 * Changes made by the code run with labelling_ raised, so that only the user's own label edits
 * reach CameraTree. A drag takes three steps through the event filter: a press may arm it, a long
 * enough move starts it, a release disarms it.
 */
#include "client/forms/t_form_structure.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "adapters/paint/surface_image.h"
#include "client/core/widgets/form_services.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/win_bitmap.h"

namespace kd {

TFormStructure* FormStructure = nullptr;

namespace {

constexpr int kNodeRole = Qt::UserRole;

QIcon IconOf(const WinBitmap& bitmap) {
  // The rows lie bottom-up; the copy stands them upright.
  return QIcon(QPixmap::fromImage(WrapAsSource(bitmap.MemoryDc().Surface()).mirrored(false, true)));
}

}  // namespace

TFormStructure::TFormStructure(QWidget* owner, KDSetup* settings, KdLanguage* language,
                               const AdminCheck* isAdministrator, CameraSelectRole* editor, CameraSelectRole* editor2,
                               Panel panel)
    : QWidget(nullptr, Qt::FramelessWindowHint), view_(new QTreeWidget(this)), panel_(std::move(panel)) {
  Q_UNUSED(owner);
  setObjectName("FormStructure");
  setWindowTitle("Cameras");
  resize(230, 169);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setObjectName("TntTreeView1");
  view_->setColumnCount(1);
  view_->setHeaderHidden(true);
  view_->setIndentation(19);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setIconSize(QSize(16, 16));
  // A double click belongs to CameraTree's DblClick, so the widget must not fold or unfold the
  // branch as well.
  view_->setExpandsOnDoubleClick(false);
  view_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  // The selection stays as bright without the focus, as the tree's selection is what the snapshot takes.
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  view_->setPalette(palette);
  // Mouse events of an item view arrive at its viewport, so a filter on view_ itself would not see
  // the presses and moves that make a drag.
  view_->viewport()->installEventFilter(this);

  // The tree receives this form as its View, so view_ must be complete before it. The signals are
  // connected only afterwards.
  tree_ = std::make_unique<CameraTree>(static_cast<CameraTree::View&>(*this),
                                       CameraTree::Services{settings, language, isAdministrator, editor, editor2});

  connect(view_, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded(this, [this] { tree_->DblClick(); }); });
  connect(view_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    // itemChanged comes for text, icon, data and flags alike, whoever sets them. Without this test
    // a label set by CameraTree would return to it as a user's edit.
    if (labelling_) return;
    Guarded(this, [&] { tree_->Edited(item->data(0, kNodeRole).toInt(), item->text(0).toStdU16String()); });
  });
  FormStructure = this;
}

TFormStructure::~TFormStructure() {
  // The pointer is cleared only while it still names this form, so a form created later stays
  // registered.
  if (FormStructure == this) FormStructure = nullptr;
}

void TFormStructure::ProcessEvent(Event& event) { tree_->ProcessEvent(event); }

void TFormStructure::Localize() { tree_->Localize(); }

void TFormStructure::SetCameraName(int camera, const std::u16string& name) { tree_->SetCameraName(camera, name); }

int TFormStructure::GetSelectedCamera() {
  int camera = 0;
  return tree_->GetSelectedCamera(camera) ? camera : 0;
}

void TFormStructure::SelectCamera(int camera) { tree_->SelectCamera(camera); }

void TFormStructure::ShowForm() {
  if (panel_.show) {
    panel_.show();
  } else {
    show();
  }
  // Storing the state here means that a show event arriving later finds no difference and does not
  // sync the menu again.
  reportedHidden_ = isHidden();
  if (GImgFrm != nullptr) GImgFrm->SyncItemsMenuCheck();
}

void TFormStructure::CloseForm() {
  if (panel_.close) {
    panel_.close();
  } else {
    hide();
  }
  reportedHidden_ = isHidden();
  if (GImgFrm != nullptr) GImgFrm->SyncItemsMenuCheck();
}

// Only a change of the window's own hidden state counts: a hidden dock passes show and hide events to its
// children without changing theirs.
void TFormStructure::ReportHiddenState() {
  // The flag starts true, as a new widget counts as hidden, so the first show differs and is
  // reported.
  if (isHidden() == reportedHidden_) return;
  reportedHidden_ = isHidden();
  if (GImgFrm != nullptr) GImgFrm->SyncItemsMenuCheck();
}

void TFormStructure::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Guarded(this, [this] { ReportHiddenState(); });
}

void TFormStructure::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Guarded(this, [this] { ReportHiddenState(); });
}

QTreeWidgetItem* TFormStructure::Node(int node) const {
  // Null both for an index out of range, such as the -1 of "no node", and for a slot that AddNode
  // left empty; callers test for it.
  return node >= 0 && node < static_cast<int>(items_.size()) ? items_[static_cast<std::size_t>(node)] : nullptr;
}

bool TFormStructure::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      QTreeWidgetItem* item = view_->itemAt(press->position().toPoint());
      const int node = item != nullptr ? item->data(0, kNodeRole).toInt() : -1;
      // CameraTree is told of the press before the widget handles it, so the selection it sees is
      // still the old one. A press beside the items counts as node -1.
      Guarded(this, [&] { dragArmed_ = tree_->MouseDown(node, press->button() == Qt::LeftButton); });
      pressPos_ = press->position().toPoint();
      break;
    }
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      // The distance is the sum of both axes: with a start distance of 10, moving 6 right and 4
      // down is enough, 6 and 3 is not.
      if (dragArmed_ && (move->buttons() & Qt::LeftButton) &&
          (move->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Disarmed first, since the drag runs its own event loop and further moves must not start
        // a second one.
        dragArmed_ = false;
        Guarded(this, [this] { StartDrag(); });
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      dragArmed_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TFormStructure::StartDrag() {
  const int camera = tree_->GetDragCamera();
  if (camera == 0) return;
  auto* data = new QMimeData;
  // The camera number travels as decimal text, so camera 12 is the two bytes "12". The QDrag takes
  // ownership of the data below.
  data->setData(kCameraMimeType, QByteArray::number(camera));
  QDrag* drag = new QDrag(this);
  drag->setMimeData(data);
  if (const QTreeWidgetItem* item = Node(tree_->GetCameraNode(camera))) drag->setPixmap(item->icon(0).pixmap(16));
  tree_->StartDrag(this);
  if (dragStartHook_) dragStartHook_(*data);
  // Returns once the drag is over, dropped or cancelled, so EndDrag follows StartDrag in both
  // cases.
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  tree_->EndDrag();
}

void TFormStructure::SetImages(const WinBitmap& enabled, const WinBitmap& disabled) {
  // Items copy their icon when SetNodeImage runs, so the images must be set before the nodes; a
  // later call does not change items already drawn with the old ones.
  images_[CameraTree::kEnabledImage] = IconOf(enabled);
  images_[CameraTree::kDisabledImage] = IconOf(disabled);
}

void TFormStructure::AddNode(int node, const std::u16string& label, int image) {
  labelling_ = true;
  // The first node becomes the root and later ones its children, which makes two levels. Index 0
  // must therefore come first, as items_.front() is the parent of the rest.
  QTreeWidgetItem* item = items_.empty() ? new QTreeWidgetItem(view_) : new QTreeWidgetItem(items_.front());
  item->setText(0, QString::fromStdU16String(label));
  item->setData(0, kNodeRole, node);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  // Grows but never shrinks: with 2 entries, node 4 makes 5, and slots 2 and 3 stay null until
  // their nodes arrive.
  items_.resize(std::max(items_.size(), static_cast<std::size_t>(node) + 1), nullptr);
  items_[static_cast<std::size_t>(node)] = item;
  labelling_ = false;
  SetNodeImage(node, image);
}

void TFormStructure::SetNodeImage(int node, int image) {
  QTreeWidgetItem* item = Node(node);
  if (item == nullptr) return;
  labelling_ = true;
  // Another image number gives an empty icon, which also keeps the index within the two entries of
  // images_.
  item->setIcon(0,
                image == CameraTree::kEnabledImage || image == CameraTree::kDisabledImage ? images_[image] : QIcon());
  item->setData(0, Qt::UserRole + 1, image);
  labelling_ = false;
}

void TFormStructure::SetNodeLabel(int node, const std::u16string& label) {
  QTreeWidgetItem* item = Node(node);
  if (item == nullptr) return;
  labelling_ = true;
  item->setText(0, QString::fromStdU16String(label));
  labelling_ = false;
}

void TFormStructure::ExpandAll() { view_->expandAll(); }

void TFormStructure::SelectNode(int node) {
  if (QTreeWidgetItem* item = Node(node)) view_->setCurrentItem(item);
}

int TFormStructure::SelectedNode() {
  const QList<QTreeWidgetItem*> selected = view_->selectedItems();
  return selected.isEmpty() ? -1 : selected.front()->data(0, kNodeRole).toInt();
}

std::u16string TFormStructure::Title() { return windowTitle().toStdU16String(); }

void TFormStructure::SetTitle(const std::u16string& title) { setWindowTitle(QString::fromStdU16String(title)); }

void TFormStructure::Repaint() { view_->viewport()->update(); }

}  // namespace kd
