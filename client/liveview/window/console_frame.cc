/*
 * Builds the frameless window's title band and tool bar and turns raw pointer events into moves,
 * resizes and commands. Two event filters feed it: the one on the application sees the pointer
 * over the window's widgets, the one on ToolBar4 follows that bar's size. A press asks the core
 * what lies under the pointer, then remembers a title button, hands the move or resize to the
 * window system, or starts a drag of its own; `drag_` and `pressedButton_` carry that choice to
 * the later moves and the release. PaintTitleBand takes the band's new state and ends in
 * PlaceClock, which reserves the clock's room on the bar.
 */
#include "client/liveview/window/console_frame.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "client/liveview/controls/uni_tnt_ctrls.h"

// Outside the namespace: the resource's init function is a global symbol.
static void InitTitlePictures() { Q_INIT_RESOURCE(title_pictures); }

namespace kd {

namespace {

constexpr int kTitleHeight = 34;
constexpr int kToolBarHeight = 39;
constexpr int kClockRightGap = 28;
constexpr int kClockTop = 8;
constexpr int kTickMs = 1000;

// Only the four corners map to edges. The caption and every other answer give an empty set, which
// the move branch stores but FollowPointer does not read while moving.
Qt::Edges EdgesOf(TGImgFrm::HitAnswer answer) {
  switch (answer) {
    case TGImgFrm::kHitTopLeft:
      return Qt::TopEdge | Qt::LeftEdge;
    case TGImgFrm::kHitTopRight:
      return Qt::TopEdge | Qt::RightEdge;
    case TGImgFrm::kHitBottomLeft:
      return Qt::BottomEdge | Qt::LeftEdge;
    case TGImgFrm::kHitBottomRight:
      return Qt::BottomEdge | Qt::RightEdge;
    default:
      return {};
  }
}

}  // namespace

// Paints the five title pictures and the button cell; nothing while the band is hidden (full screen).
class ConsoleFrame::TitleWidget : public QWidget {
 public:
  explicit TitleWidget(QWidget* parent) : QWidget(parent) {
    InitTitlePictures();
    setObjectName("TitleLabel");
    setFixedHeight(kTitleHeight);
    // Without tracking, Qt sends moves only while a button is held, and hovering over the title
    // buttons would go unnoticed.
    setMouseTracking(true);
    left_.load(":/title/left.png");
    middle_.load(":/title/middle.png");
    end_.load(":/title/end.png");
    spacer_.load(":/title/spacer.png");
    buttons_.load(":/title/buttons.png");
    sheet_.load(":/title/button_sheet.png");
    // Until SetCaption gives another width, the middle piece is as wide as its own picture.
    middle_width_ = middle_.width();
  }
  void SetBand(const TGImgFrm::TitleBand& band) {
    band_ = band;
    update();
  }
  void SetCaption(const QImage& caption, int width) {
    // A null picture leaves the current one in place, so such a call changes the width alone.
    if (!caption.isNull()) middle_ = QPixmap::fromImage(caption);
    middle_width_ = width;
    update();
  }

 protected:
  // The pieces are laid from the left, each starting where the last one ended, and the buttons are
  // set from the right edge. The middle advances by its given width even when its picture is
  // narrower: a 200 pixel picture in a width of 260 leaves 60 pixels unpainted before the end
  // piece.
  void paintEvent(QPaintEvent*) override {
    if (!band_.visible) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, left_);
    int x = left_.width();
    // The middle piece shows as much of its picture as its width holds.
    painter.drawPixmap(x, 0, middle_, 0, 0, std::min(middle_width_, middle_.width()), middle_.height());
    x += middle_width_;
    painter.drawPixmap(x, 0, end_);
    x += end_.width();
    const int rest = width() - x - buttons_.width();
    // The spacer is cut to the gap, not stretched. The test is needed because Qt reads a source
    // width of zero or less as the whole picture, which would then be painted over a band with no
    // gap.
    if (rest > 0) painter.drawPixmap(x, 0, spacer_, 0, 0, rest, spacer_.height());
    painter.drawPixmap(width() - buttons_.width(), 0, buttons_);
    const TRect& cell = band_.buttonCell;
    // Drawn last, so the cell cut from the sheet lies over the plain button picture.
    painter.drawPixmap(TGImgFrm::TitleButtonsLeft(width()), 6, sheet_, cell.left, cell.top, cell.Width(),
                       cell.Height());
  }

 private:
  TGImgFrm::TitleBand band_;
  QPixmap left_, middle_, end_, spacer_, buttons_, sheet_;
  int middle_width_ = 0;
};

ConsoleFrame::ConsoleFrame(QMainWindow& window, CoreAccess core)
    : QObject(&window), window_(window), core_(std::move(core)) {
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setMinimumSize(640, 480);
  window.setMouseTracking(true);
  auto* top = new QWidget(&window);
  auto* rows = new QVBoxLayout(top);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  title_ = new TitleWidget(top);
  rows->addWidget(title_);
  coolbar_ = new QWidget(top);
  coolbar_->setObjectName("CoolBar2");
  auto* bands = new QHBoxLayout(coolbar_);
  bands->setContentsMargins(0, 0, 0, 0);
  bands->setSpacing(0);
  toolbar3_ = new QToolBar(coolbar_);
  toolbar3_->setObjectName("ToolBar3");
  toolbar3_->hide();
  toolbar4_ = new QToolBar(coolbar_);
  toolbar4_->setObjectName("ToolBar4");
  toolbar4_->setFixedHeight(kToolBarHeight);
  toolbar4_->setAutoFillBackground(true);
  QPalette colours = toolbar4_->palette();
  colours.setColor(QPalette::Window, QColor(0x51, 0x51, 0x51));
  colours.setColor(QPalette::WindowText, Qt::white);
  toolbar4_->setPalette(colours);
  bands->addWidget(toolbar3_);
  bands->addWidget(toolbar4_, 1);
  rows->addWidget(coolbar_);
  // The menu widget's place is above the dock areas, so the band and the bar span the whole
  // window; the window takes ownership of `top` and all within it.
  window.setMenuWidget(top);
  // A plain child of the bar, not one of its actions: the bar's layout does not move it,
  // PlaceClock does.
  clock_ = new QLabel(toolbar4_);
  clock_->setObjectName("Clock");
  QFont font("Arial");
  font.setPixelSize(24);
  clock_->setFont(font);
  clock_->setPalette(colours);
  BuildToolBars();

  timer3_ = new QTimer(this);
  timer3_->setInterval(kTickMs);
  connect(timer3_, &QTimer::timeout, this, [this] { core_.Run([](TGImgFrm& core) { core.Timer3Timer(); }); });
  timer3_->start();
  timer4_ = new QTimer(this);
  timer4_->setInterval(kTickMs);
  // One tick per start: each further look at the pointer's height needs another StartTimer4.
  timer4_->setSingleShot(true);
  connect(timer4_, &QTimer::timeout, this,
          [this] { core_.Run([](TGImgFrm& core) { core.Timer4Timer(QCursor::pos().y()); }); });
  toolbar4_->installEventFilter(this);
  // Mouse events go to the innermost widget, so a filter on the window alone would miss presses
  // and moves over its children.
  QCoreApplication::instance()->installEventFilter(this);
}

// Taken off before the members go, so no event reaches a half-destroyed frame. The application
// object must still exist here.
ConsoleFrame::~ConsoleFrame() { QCoreApplication::instance()->removeEventFilter(this); }

// The calls' order is the buttons' order on the bar. The object names are keys: Command looks
// actions up by them, and ConsoleMenus places Panel1 beside "ToolButton13", the last one added
// here.
void ConsoleFrame::BuildToolBars() {
  const auto command = [this](const char* name, const char* hint, auto call) {
    QAction* action = toolbar4_->addAction(hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    // `call` is captured by value because the click comes long after this function has returned.
    connect(action, &QAction::triggered, this, [this, call] { core_.Run(call); });
    return action;
  };
  command("ToolButton1", "Toggle camera-tree window", [](TGImgFrm& core) { core.ToolButton1Click(); });
  command("ToolButton2", "Toggle settings window", [](TGImgFrm& core) { core.ToolButton2Click(); });
  command("ToolButton3", "Maximized display", [](TGImgFrm& core) { core.ToggleFullScreen(); });
  command("ToolButton4", "1x1", [](TGImgFrm& core) { core.ToolButton4Click(); });
  command("ToolButton5", "2x2", [](TGImgFrm& core) { core.ToolButton5Click(); });
  command("ToolButton6", "3x3", [](TGImgFrm& core) { core.ToolButton6Click(); });
  QAction* four = command("ToolButton7", "4x4", [](TGImgFrm& core) { core.ToolButton7Click(); });
  auto* templates = new QMenu(toolbar4_);
  templates->setObjectName("TemplMenu");
  const std::pair<const char*, void (TGImgFrm::*)()> items[] = {{"5x5", &TGImgFrm::N5x51Click},
                                                                {"6x6", &TGImgFrm::N6x61Click},
                                                                {"8x8", &TGImgFrm::N8x81Click},
                                                                {"10x10", &TGImgFrm::N10x101Click},
                                                                {"15x15", &TGImgFrm::N15x151Click}};
  for (const auto& [caption, click] : items) {
    QAction* item = templates->addAction(caption);
    connect(item, &QAction::triggered, this,
            [this, click] { core_.Run([click](TGImgFrm& core) { (core.*click)(); }); });
  }
  four->setMenu(templates);
  if (auto* button = qobject_cast<QToolButton*>(toolbar4_->widgetForAction(four))) {
    // A click on the button itself still runs 4x4; only its arrow opens the larger grids.
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }
  command("ToolButton11", "2+2x4mini", [](TGImgFrm& core) { core.ToolButton11Click(); });
  command("ToolButton12", "1+5mini", [](TGImgFrm& core) { core.ToolButton12Click(); });
  command("ToolButton10", "1+12mini", [](TGImgFrm& core) { core.ToolButton10Click(); });
  command("ToolButton18", "2x4", [](TGImgFrm& core) { core.ToolButton18Click(); });
  command("ToolButton19", "2+2x4", [](TGImgFrm& core) { core.ToolButton19Click(); });
  command("ToolButton20", "2x2 quad", [](TGImgFrm& core) { core.ToolButton20Click(); });
  command("ToolButton9", "6x6", [](TGImgFrm& core) { core.ToolButton9Click(); });
  command("ToolButton14", "View Archive", [](TGImgFrm& core) { core.ToolButton14Click(); });
  command("ToolButton13", "Snapshot", [](TGImgFrm& core) { core.ToolButton13Click(); });
}

QWidget* ConsoleFrame::TitleLabel() const { return title_; }

// Null when no action of the bar has that name.
QAction* ConsoleFrame::Command(const char* name) const { return toolbar4_->findChild<QAction*>(name); }

void ConsoleFrame::RemoveMenuButtons() {
  // Only the menu buttons: the tool bar's own extension button is a tool button too.
  for (QToolButton* button : toolbar3_->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
    // findChildren returned a list of its own, so deleting a button, which also takes it off the
    // bar, does not disturb the loop.
    if (dynamic_cast<TATntToolButton*>(button) != nullptr) delete button;
  }
}

void ConsoleFrame::SetCaption(const QImage& picture, int width) { title_->SetCaption(picture, width); }

void ConsoleFrame::PaintTitleBand(const TGImgFrm::TitleBand& band) {
  title_->SetBand(band);
  clock_->setVisible(band.visible);
  // A hidden band leaves the clock's text and the bar's margin as they were until the next
  // PlaceClock.
  if (!band.visible) return;
  clock_->setText(QString::fromStdU16String(band.clock));
  // The size has to follow the text before PlaceClock, which reckons with the clock's width.
  clock_->adjustSize();
  PlaceClock();
}

void ConsoleFrame::PlaceClock() {
  // The traffic meters and the clock's area after them are the bar's right margin, so buttons that do not fit
  // beside them go to the bar's extension menu instead of lying under the text or hiding the meters.
  QWidget* meters = Meters();
  // `isHidden` asks only whether the widget itself was hidden; `isVisible` would also be false
  // while the bar or the window is not shown, and the room would be lost.
  const int meters_width = meters != nullptr && !meters->isHidden() ? meters->width() : 0;
  // With a bar of 1000, meters of 120 and a clock of 90, the area is 120 + 90 + 28 = 238: the
  // meters start at 762 and the clock at 882, just where the meters end.
  const int area = meters_width + (!clock_->isHidden() ? clock_->width() + kClockRightGap : 0);
  if (toolbar4_->contentsMargins().right() != area) toolbar4_->setContentsMargins(0, 0, area, 0);
  if (meters != nullptr) meters->move(toolbar4_->width() - area, 0);
  clock_->move(toolbar4_->width() - clock_->width() - kClockRightGap, kClockTop);
}

// Looked up at each call, since the panel may be added after this frame is built; null until then.
QWidget* ConsoleFrame::Meters() const {
  return toolbar4_->findChild<QWidget*>("NetworkPanel", Qt::FindDirectChildrenOnly);
}

void ConsoleFrame::ApplyFullScreen(bool on) {
  title_->setVisible(!on);
  coolbar_->setVisible(!on);
}

void ConsoleFrame::StartTimer4() {
  // A running timer is not restarted, otherwise a steady stream of calls would keep putting its
  // tick off.
  if (!timer4_->isActive()) timer4_->start();
}

void ConsoleFrame::StopTimer4() { timer4_->stop(); }

bool ConsoleFrame::Timer4Active() const { return timer4_->isActive(); }

// Returns whether the bar's visibility changed. The height counts from the top of the screen, not
// of the window: 38 shows the bar, 39 hides it.
bool ConsoleFrame::ShowToolbarNearTop(int pointer_screen_y) {
  const bool before = coolbar_->isVisible();
  const bool now = pointer_screen_y < kToolBarHeight;
  coolbar_->setVisible(now);
  return before != now;
}

bool ConsoleFrame::eventFilter(QObject* receiver, QEvent* event) {
  // More cameras widen the meters.
  if (event->type() == QEvent::Resize && receiver->parent() == toolbar4_ && receiver == Meters()) {
    PlaceClock();
    return false;
  }
  if (receiver == toolbar4_) {
    if (event->type() == QEvent::Resize) {
      PlaceClock();
    } else if (event->type() == QEvent::MouseMove) {
      core_.Run([](TGImgFrm& core) { core.ToolBar4MouseMove(); });
    }
    return false;
  }
  // The application filter also sees the QWindow behind the widgets, which receives the same mouse
  // events first; taking widgets only avoids acting on them there.
  if (!receiver->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(receiver);
  // Dialogs, open menus and floating tool windows are windows of their own and keep their events.
  if (widget->window() != &window_) return false;
  bool consumed = false;
  // The result is written through a reference and read on the next line, so the callback must run
  // before Run returns. If it is not run, the event passes on.
  core_.Run([&](TGImgFrm& core) { consumed = PointerEvent(event, core); });
  return consumed;
}

// An event the first receiver ignores reaches its parents too; acting again there changes nothing.
bool ConsoleFrame::PointerEvent(QEvent* event, TGImgFrm& core) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();
  if (type == QEvent::MouseMove) {
    if (drag_ != Drag::kNone) {
      FollowPointer(global);
      return true;
    }
    // Hovering only: with a button held, the move belongs to whatever widget was pressed.
    if (mouse->buttons() == Qt::NoButton) core.PointerOverWindow(global.x(), global.y());
    return false;
  }
  if (type == QEvent::MouseButtonRelease) {
    if (drag_ != Drag::kNone) {
      drag_ = Drag::kNone;
      return true;
    }
    // Forgotten before the test, so a release elsewhere cancels the click and the next release
    // starts afresh. The click counts only when the pointer is still over the button that was
    // pressed.
    const int button = pressedButton_;
    pressedButton_ = 0;
    if (button != 0 && core.PointerOverWindow(global.x(), global.y()).titleButton == button) {
      core.TntFormClick();
      return true;
    }
    return false;
  }
  if (mouse->button() != Qt::LeftButton) return false;
  const TGImgFrm::HitResult hit = core.PointerOverWindow(global.x(), global.y());
  if (hit.titleButton != 0) {
    pressedButton_ = hit.titleButton;
    return true;
  }
  if (hit.answer == TGImgFrm::kHitClient) return false;
  QWindow* handle = window_.windowHandle();
  // The window system is asked first; when it accepts, `drag_` stays none and no move is followed
  // here. There is no handle until the native window exists.
  const bool system =
      handle != nullptr && (hit.answer == TGImgFrm::kHitCaption ? handle->startSystemMove()
                                                                : handle->startSystemResize(EdgesOf(hit.answer)));
  if (!system) {
    drag_ = hit.answer == TGImgFrm::kHitCaption ? Drag::kMove : Drag::kResize;
    edges_ = EdgesOf(hit.answer);
    dragStart_ = global;
    geometryAtStart_ = window_.geometry();
  }
  return true;
}

// Each step starts from the geometry at the press, not from the last one, so clamping leaves no
// drift. A window from 100 to 899 with its left edge pulled 300 right gets min(400, 899 - 640 + 1)
// = 260, which is exactly 640 wide; the opposite edge stays put. The ones make up for QRect's
// right and bottom being the last pixel inside.
void ConsoleFrame::FollowPointer(QPoint global) {
  const QPoint d = global - dragStart_;
  QRect r = geometryAtStart_;
  if (drag_ == Drag::kMove) {
    r.moveTopLeft(r.topLeft() + d);
  } else {
    if (edges_ & Qt::LeftEdge) r.setLeft(std::min(r.left() + d.x(), r.right() - window_.minimumWidth() + 1));
    if (edges_ & Qt::RightEdge) r.setRight(std::max(r.right() + d.x(), r.left() + window_.minimumWidth() - 1));
    if (edges_ & Qt::TopEdge) r.setTop(std::min(r.top() + d.y(), r.bottom() - window_.minimumHeight() + 1));
    if (edges_ & Qt::BottomEdge) r.setBottom(std::max(r.bottom() + d.y(), r.top() + window_.minimumHeight() - 1));
  }
  window_.setGeometry(r);
}

}  // namespace kd
