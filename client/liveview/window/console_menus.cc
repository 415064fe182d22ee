/*
 * Creates the drop-down menus, hangs them on the buttons of ToolBar3 and sends their items' clicks
 * to the core. Object names tie the parts together: BuildMenus makes each menu a named child of
 * the window, and BuildButtons then finds it through Menu, so the menus must be built first. Apart
 * from the menus, it keeps Panel1 fitted to ToolBar4 by watching that bar's events, and asks for
 * colours with one dialog that is kept between calls.
 */
#include "client/liveview/window/console_menus.h"

#include <QAction>
#include <QColorDialog>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <utility>

#include "client/core/widgets/window_helpers_qt.h"
#include "client/liveview/controls/uni_tnt_ctrls.h"
#include "client/liveview/g_img_frm.h"
#include "localisation/kd_language.h"

namespace kd {

namespace {

constexpr int kPanel1Width = 89;
constexpr int kPanel1Height = 39;
constexpr int kPanel1Colour = 14998228;
constexpr int kPanel1Overlap = 6;

// The sub-menu and the action that opens it share the name, so a search for either a QMenu or a
// QAction finds it.
QMenu* SubMenu(QMenu* menu, const char* name, const char* caption) {
  QMenu* sub = menu->addMenu(caption);
  sub->setObjectName(name);
  sub->menuAction()->setObjectName(name);
  return sub;
}

}  // namespace

ConsoleMenus::ConsoleMenus(QWidget& window, CoreAccess core, QToolBar& toolbar3, QToolBar& toolbar4,
                           QMenu& language_menu, KdLanguage* language)
    : QObject(&window), window_(window), core_(std::move(core)), toolbar4_(toolbar4) {
  BuildMenus(language_menu);
  BuildButtons(toolbar3, language);
  auto* panel = new QLabel(&toolbar4);
  panel->setObjectName("Panel1");
  panel->resize(kPanel1Width, kPanel1Height);
  panel->setAutoFillBackground(true);
  QPalette colours = panel->palette();
  colours.setColor(QPalette::Window, ColorFromTColor(kPanel1Colour));
  colours.setColor(QPalette::WindowText, Qt::white);
  panel->setPalette(colours);
  QFont font("MS Sans Serif");
  font.setPixelSize(15);
  font.setBold(true);
  panel->setFont(font);
  // Stays hidden here; PlacePanel1 goes on fitting it, so it has the right bounds whenever it is
  // shown.
  panel->hide();
  panel1_ = panel;
  toolbar4.installEventFilter(this);
}

void ConsoleMenus::BuildMenus(QMenu& language_menu) {
  const auto menu = [this](const char* name) {
    auto* created = new QMenu(&window_);
    created->setObjectName(name);
    return created;
  };
  // `call` is copied into the connection, which outlives this function. Each command gets the
  // check state after the click; most of them ignore it.
  const auto bind = [this](QAction* action, auto call) {
    connect(action, &QAction::triggered, this,
            [this, call](bool checked) { core_.Run([&](TGImgFrm& core) { call(core, checked); }); });
  };
  const auto item = [&bind](QMenu* parent, const char* name, const char* caption, auto call) {
    QAction* action = parent->addAction(caption);
    action->setObjectName(name);
    bind(action, call);
    return action;
  };
  // Items and Settings carry the check mark their windows' show and hide give them, not the click's: the
  // click's own toggle is undone before the command runs.
  const auto panel_item = [&bind](QMenu* parent, const char* name, const char* caption, void (TGImgFrm::*click)()) {
    QAction* action = parent->addAction(caption);
    action->setObjectName(name);
    action->setCheckable(true);
    action->setChecked(true);
    // Qt runs an action's slots in the order they were connected, so this line must stay before
    // `bind`. A click on a checked item first makes it unchecked and sends false; this slot checks
    // it again, and the command then runs with the mark as it was. setChecked does not emit
    // `triggered`, so there is no loop.
    connect(action, &QAction::triggered, action, [action](bool checked) { action->setChecked(!checked); });
    bind(action, [click](TGImgFrm& core, bool) { (core.*click)(); });
  };

  QMenu* file = menu("FileMenu");
  item(file, "Close1", "Exit", [](TGImgFrm& core, bool) { core.Close1Click(); });

  QMenu* view = menu("ViewMenu");
  QMenu* panels = SubMenu(view, "Panels1", "Panels");
  panel_item(panels, "Items1", "Items", &TGImgFrm::Items1Click);
  panel_item(panels, "Settings3", "Settings", &TGImgFrm::Settings3Click);
  QMenu* bars = SubMenu(view, "ToolBars1", "ToolBars");
  // Unlike the panel items, this one keeps the click's own toggle and passes the new state on.
  QAction* setbar = item(bars, "Setbar1", "Setbar", [](TGImgFrm& core, bool checked) { core.Setbar1Click(checked); });
  setbar->setCheckable(true);
  setbar->setChecked(true);
  // addMenu does not take ownership: the language menu stays with its owner, which must keep it
  // alive as long as this menu shows it.
  view->addMenu(&language_menu);

  QMenu* tools = menu("ToolsMenu");
  QMenu* colour = SubMenu(tools, "Color1", "Color");
  item(colour, "Background1", "Background", [](TGImgFrm& core, bool) { core.Background1Click(); });
  item(colour, "Font1", "Font", [](TGImgFrm& core, bool) { core.Font1Click(); });
  item(colour, "Reset1", "Reset", [](TGImgFrm& core, bool) { core.Reset1Click(); });
  // The archive is reached through "View Archive"; this item does nothing.
  tools->addAction("Archive viewer")->setObjectName("Archiveviewer1");
  item(tools, "MotionDetection", "Motion detection", [](TGImgFrm& core, bool) { core.MotionDetectionClick(); });

  QMenu* help = menu("HelpMenu");
  item(help, "About2", "About", [](TGImgFrm& core, bool) { core.About2Click(); });
}

void ConsoleMenus::BuildButtons(QToolBar& toolbar3, KdLanguage* language) {
  const struct {
    const char* menu;
    const char16_t* caption;
    const char* name;
  } buttons[] = {{"HelpMenu", u"Help", "HelpMenuButton"},
                 {"ToolsMenu", u"Tools", "ToolsMenuButton"},
                 {"ViewMenu", u"View", "ViewMenuButton"},
                 {"FileMenu", u"File", "FileMenuButton"}};
  for (const auto& b : buttons) {
    auto* button = new TATntToolButton(&toolbar3);
    button->setObjectName(b.name);
    // Without a language the English caption is used as it stands.
    button->SetCaption(language != nullptr ? language->Translate(b.caption) : b.caption);
    // setMenu leaves the ownership with the window, so the menus survive when
    // ConsoleFrame::RemoveMenuButtons deletes the buttons.
    button->setMenu(Menu(b.menu));
    // View is a drop-down button with its own arrow; a click anywhere on the others opens their menu.
    button->SetWholeDropDown(b.menu != std::string_view("ViewMenu"));
    toolbar3.addWidget(button);
  }
}

// Only direct children count: sub-menus such as "Panels1" belong to their parent menu and give
// null here.
QMenu* ConsoleMenus::Menu(const char* name) const {
  return window_.findChild<QMenu*>(name, Qt::FindDirectChildrenOnly);
}

std::optional<std::int32_t> ConsoleMenus::AskColour() {
  if (colourDialog_ == nullptr) {
    colourDialog_ = new QColorDialog(lastColour_, &window_);
    colourDialog_->setObjectName("ColorDialog1");
    colourDialog_->setOption(QColorDialog::DontUseNativeDialog);
  }
  // The dialog is reused, so after a cancel it would otherwise open with the colour that was given
  // up.
  colourDialog_->setCurrentColor(lastColour_);
  // Blocks until the dialog closes; a cancel leaves `lastColour_` as it was.
  if (colourDialog_->exec() != QDialog::Accepted) return std::nullopt;
  lastColour_ = colourDialog_->selectedColor();
  return TColorFromColor(lastColour_);
}

bool ConsoleMenus::eventFilter(QObject* watched, QEvent* event) {
  // A layout request matters as well as a resize, since the snapshot button can shift while the
  // bar keeps its size.
  if (watched == &toolbar4_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    PlacePanel1();
  }
  return false;
}

void ConsoleMenus::PlacePanel1() {
  QWidget* snapshot = toolbar4_.widgetForAction(toolbar4_.findChild<QAction*>("ToolButton13"));
  if (snapshot == nullptr) return;
  // With a bar of 1000 and the snapshot button from 600 to 640, the width is 1000 - 640 + 6 = 366,
  // so the panel starts at 634.
  const int width = toolbar4_.width() - (snapshot->x() + snapshot->width()) + kPanel1Overlap;
  panel1_->setGeometry(toolbar4_.width() - width, 0, width, kPanel1Height);
}

}  // namespace kd
