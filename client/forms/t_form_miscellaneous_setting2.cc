/*
 * Rearranges the window its base class has built so that it can sit inside another one: tree and
 * message group are hidden, and the two button rows move out of Panel1 into a column below it. The
 * base constructor calls back a lambda that makes the docked pages with this object as their Tree,
 * through which they select a node. Resizes of the two rows, caught by an event filter, set the
 * button widths, and hiding is reported to the pages.
 */
#include "client/forms/t_form_miscellaneous_setting2.h"

#include <QEvent>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/form_texts.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

using Control = GeneralSettingsPages::Control;
using Page = GeneralSettingsPages::Page;

constexpr int kPageAreaHeight = 270;
constexpr int kSeparatorHeight = 6;

}  // namespace

TFormMiscellaneousSetting2* FormMiscellaneousSetting2 = nullptr;

TFormMiscellaneousSetting2::TFormMiscellaneousSetting2(QWidget* owner, ServerTable& servers, KDUsers* users,
                                                       KdLanguage* language, KDSetup* settings, Places places,
                                                       std::function<void()> unselect_chooser)
    : TFormMiscellaneousSetting(
          owner, servers, users, language, settings, std::move(places), "FormMiscellaneousSetting2",
          [this](ServerTable& s, KDUsers& u, KdLanguage& l, KDSetup& k, GeneralSettingsPages::Parts parts) {
            // Runs inside the base constructor, before the Tree base of this object is built, so
            // the pages may keep the reference there but must not call SelectNode through it yet.
            return std::make_unique<DockedGeneralSettingsPages>(static_cast<DockedGeneralSettingsPages::Tree&>(*this),
                                                                s, u, l, k, std::move(parts));
          }),
      language_(language) {
  Docked().SetUnselectChooser(std::move(unselect_chooser));
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The chooser's entries choose the page; the tree is never seen nor clicked.
  Menu().hide();
  Menu().setEnabled(false);
  BoxMessages().hide();
  QWidget& pages = Panel1();
  pages.setFixedHeight(kPageAreaHeight);
  for (Page page : {Page::kAuth, Page::kServer, Page::kSaveTo, Page::kAdvanced}) {
    if (auto* frame = qobject_cast<QFrame*>(&PagePanel(page))) frame->setFrameShape(QFrame::NoFrame);
  }
  auto* separator = new QFrame(&PagePanel(Page::kAdvanced));
  separator->setObjectName("Panel2");
  separator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  separator->setLineWidth(2);
  separator->setGeometry(0, PagePanel(Page::kAdvanced).height() - kSeparatorHeight, width(), kSeparatorHeight);
  auto& folder = static_cast<QLabel&>(ControlWidget(Control::kLabel10));
  folder.setText("Archive folder:");
  folder.adjustSize();
  MakeLabel(&PagePanel(Page::kSaveTo), "TntLabel4", "Archive Drives:", 8, 126);
  // Both rows leave the page area and lie below it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(&pages);
  for (QWidget* row : {&TntPanel1(), &PanelAction()}) {
    row->setParent(this);
    column->addWidget(row);
    row->installEventFilter(this);
  }
  column->addStretch(1);
  // In this body the virtual call reaches this class's FitPages; one made from the base
  // constructor would not.
  FitPages();
  FormMiscellaneousSetting2 = this;
}

TFormMiscellaneousSetting2::~TFormMiscellaneousSetting2() {
  // The rows are child widgets and die only in the base destructor, so the filter comes off while
  // this class's part still exists.
  TntPanel1().removeEventFilter(this);
  PanelAction().removeEventFilter(this);
  if (FormMiscellaneousSetting2 == this) FormMiscellaneousSetting2 = nullptr;
}

void TFormMiscellaneousSetting2::Localize() {
  TFormMiscellaneousSetting::Localize();
  auto& label = static_cast<QLabel&>(ControlWidget(Control::kLabel10));
  // The base pass can bring the caption back without its colon. The test keeps a repeated call, or
  // a translation that has one, from ending in two.
  if (!label.text().endsWith(':')) label.setText(label.text() + ':');
  label.adjustSize();
  if (auto* drives = findChild<QLabel*>("TntLabel4")) {
    drives->setText(ToQString(language_ != nullptr ? language_->Translate(u"Archive Drives:") : u"Archive Drives:"));
    drives->adjustSize();
  }
  // Needed again after the base's own fit, since the colon may have widened the label.
  FitPages();
}

void TFormMiscellaneousSetting2::FitPages() {
  const QMargins margins = Panel1().layout()->contentsMargins();
  setMinimumWidth(margins.left() + FitPageControls() + margins.right());
}

void TFormMiscellaneousSetting2::SelectNode(int node) {
  QTreeWidget& tree = Menu();
  // A node outside the tree, such as -1, leaves nothing selected.
  tree.clearSelection();
  if (QTreeWidgetItem* item = tree.topLevelItem(node)) {
    tree.setCurrentItem(item);
    item->setSelected(true);
  }
}

bool TFormMiscellaneousSetting2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == &TntPanel1()) TntPanel1Resize();
    if (watched == &PanelAction()) PanelActionResize();
  }
  return TFormMiscellaneousSetting::eventFilter(watched, event);
}

// "Add" and "Remove" a third each at the ends, "Change" between them.
void TFormMiscellaneousSetting2::TntPanel1Resize() {
  // A row 200 wide gives each end button 66 and leaves the remainder to the middle.
  const int third = TntPanel1().width() / 3;
  ControlWidget(Control::kBitBtn1).setFixedWidth(third);
  ControlWidget(Control::kBitBtn3).setFixedWidth(third);
}

// "Ok" half the row, "Apply" the rest.
void TFormMiscellaneousSetting2::PanelActionResize() {
  ControlWidget(Control::kButtonOk).setFixedWidth(PanelAction().width() / 2);
}

void TFormMiscellaneousSetting2::hideEvent(QHideEvent* event) {
  TFormMiscellaneousSetting::hideEvent(event);
  // Hiding the chooser around this page counts too, as Qt sends the children a hide event of their
  // own; minimising is spontaneous and is not reported.
  if (!event->spontaneous()) Guarded(this, [this] { Docked().TntFormHide(); });
}

}  // namespace kd
