/*
 * Shows message lines in a list, and beside it one text page per camera, of which at most one is
 * visible. MessagePages does the work: clicks, choices, timer ends and events go to it through
 * Slot, and it reads and fills the controls through the View methods. MakePages must have created
 * a camera's page before lines are written to it or read from it. Cameras count from 1, while the
 * camera box counts its entries from 0.
 */
#include "client/forms/t_kd_message.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextBlock>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/named_control.h"

namespace kd {
namespace {

constexpr int kMessageClientWidth = 636;
constexpr int kMessageClientHeight = 417;
constexpr int kSavePauseMs = 500;
const QColor kDarkGrey(81, 81, 81);

// Plain widgets draw with Window and WindowText, lists and text edits with Base and Text, so
// setting all four serves both kinds.
void Colour(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, kDarkGrey);
  palette.setColor(QPalette::Base, kDarkGrey);
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  widget->setPalette(palette);
}

}  // namespace

TKDMessage* KDMessage = nullptr;

TKDMessage::TKDMessage(QWidget* /*owner: the start-up owns every window*/, MessagePages::Services services)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("KDMessage");
  setWindowTitle("Messages");
  setFixedSize(kMessageClientWidth, kMessageClientHeight);
  move(274, 213);
  Colour(this);
  setAutoFillBackground(true);

  clear_list_ = MakeControl<QPushButton>(this, "Button1", QRect(4, 4, 76, 25), "Clear");
  save_ = MakeControl<QPushButton>(this, "Button4", QRect(84, 4, 76, 25), "Save");
  auto* group = MakeControl<QGroupBox>(this, "GroupBox1", QRect(4, 34, 437, 345), "Text Of Message");
  list_ = MakeControl<QListWidget>(group, "ListBox2", QRect(6, 18, 425, 321));
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The list may then take one row's height for all, which spares measuring every line of a long
  // list.
  list_->setUniformItemSizes(true);
  Colour(list_);

  clear_page_ = MakeControl<QPushButton>(this, "Button3", QRect(448, 4, 80, 25), "Clear");
  save_all_ = MakeControl<QPushButton>(this, "Button2", QRect(553, 4, 80, 25), "Save All");
  panel_ = MakeControl<QFrame>(this, "Panel1", QRect(448, 40, 185, 313));
  panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  show_ = MakeControl<QCheckBox>(this, "CheckBox1", QRect(448, 358, 80, 20), "show");
  camera_ = MakeControl<QComboBox>(this, "ComboBox1", QRect(448, 384, 88, 24));
  base_ = MakeControl<QComboBox>(this, "ComboBox2", QRect(545, 384, 88, 24));
  // SelectedBase casts the index of the entry to MessagePages::Base, so the order here must match
  // that enum.
  base_->addItems({"Dec", "Hex", "Bin"});

  // Fires once for each start, 500 ms later; a start while it is running begins the wait anew.
  save_timer_.setSingleShot(true);
  save_timer_.setInterval(kSavePauseMs);

  pages_ = std::make_unique<MessagePages>(static_cast<MessagePages::View&>(*this), std::move(services));
  // MessagePages works through the View methods, so FormCreate must wait until the controls exist.
  pages_->FormCreate();
  KDMessage = this;

  const auto on = [this](QPushButton* button, void (MessagePages::*handler)()) {
    // pages_.get() is needed because unique_ptr has no ->* operator for a pointer to a member
    // function.
    connect(button, &QPushButton::clicked, this,
            [this, handler] { Slot([this, handler] { (pages_.get()->*handler)(); }); });
  };
  on(clear_list_, &MessagePages::Button1Click);
  on(save_all_, &MessagePages::Button2Click);
  on(clear_page_, &MessagePages::Button3Click);
  on(save_, &MessagePages::Button4Click);
  // clicked comes from the user only, not from setChecked, so SetShowChecked does not call the
  // handler back.
  connect(show_, &QCheckBox::clicked, this, [this] { Slot([this] { pages_->CheckBox1Click(); }); });
  // activated also comes only from the user, and even when the current entry is chosen again.
  connect(camera_, &QComboBox::activated, this,
          [this](int index) { Slot([this, index] { pages_->ComboBox1Select(index); }); });
  connect(base_, &QComboBox::activated, this, [this] { Slot([this] { pages_->ComboBox2Select(); }); });
  connect(&save_timer_, &QTimer::timeout, this, [this] { Slot([this] { pages_->SaveTimer(); }); });
}

TKDMessage::~TKDMessage() {
  // Stopped before the members go, so that no timeout can reach pages_ during the teardown.
  save_timer_.stop();
  if (KDMessage == this) KDMessage = nullptr;
}

void TKDMessage::Slot(const std::function<void()>& body) { Guarded(this, body); }

void TKDMessage::ProcessEvent(Event& event) {
  Slot([this, &event] { pages_->ProcessEvent(event); });
}

// The qualifier is needed: inside the class the plain name finds this method, which hides the free
// function.
void TKDMessage::ShowFormAt(int left, int top) { kd::ShowFormAt(this, left, top); }

void TKDMessage::ShowForm() {
  show();
  raise();
  activateWindow();
}

TRect TKDMessage::FormBounds() { return FrameBounds(*this); }

void TKDMessage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Colour(panel_);
}

std::size_t TKDMessage::LineCount() { return static_cast<std::size_t>(list_->count()); }

void TKDMessage::AddLines(const std::vector<std::string>& lines) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(lines.size()));
  for (const std::string& line : lines) items << QString::fromStdString(line);
  list_->addItems(items);
}

void TKDMessage::ClearLines() { list_->clear(); }

std::vector<std::string> TKDMessage::Lines() {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(list_->count()));
  // The order is that of the rows, oldest first, as AddLines appends at the end.
  for (int i = 0; i < list_->count(); ++i) lines.push_back(list_->item(i)->text().toStdString());
  return lines;
}

// To be called once: a second call would list every number again in the camera box and replace the
// entries of page_widgets_, while the earlier pages remain children of the window.
void TKDMessage::MakePages(int cameras) {
  QFont face("Courier New");
  face.setStyleHint(QFont::TypeWriter);
  face.setFixedPitch(true);
  for (int camera = 1; camera <= cameras; ++camera) {
    auto* page = new QPlainTextEdit(this);
    page->setObjectName(QString("Page%1").arg(camera));
    // Page and panel share the same parent, so the geometry can be taken over as it is. Pages are
    // created after the panel and so lie above it.
    page->setGeometry(panel_->geometry());
    page->setReadOnly(true);
    page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    page->setLineWrapMode(QPlainTextEdit::NoWrap);
    page->setFont(face);
    // Without an explicit hide, showing the window would show all its pages, one on top of the
    // other.
    page->setVisible(false);
    page_widgets_[camera] = page;
    // Camera 1 becomes entry 0, camera 2 entry 1: the entry's index is the camera number less one.
    camera_->addItem(QString::number(camera));
  }
}

void TKDMessage::ShowPage(int camera) {
  // A number without a page hides them all and leaves the bare panel.
  for (const auto& [number, page] : page_widgets_) page->setVisible(number == camera);
}

void TKDMessage::AddPageLine(int camera, const std::string& line) {
  // at() throws std::out_of_range for a camera without a page, rather than adding a null entry as
  // operator[] would.
  page_widgets_.at(camera)->appendPlainText(QString::fromStdString(line));
}

void TKDMessage::SetPageLines(int camera, const std::vector<std::string>& lines) {
  QStringList text;
  text.reserve(static_cast<qsizetype>(lines.size()));
  for (const std::string& line : lines) text << QString::fromStdString(line);
  // Replaces the whole page. Each line becomes a text block of its own, which is what PageLines
  // reads back.
  page_widgets_.at(camera)->setPlainText(text.join('\n'));
}

std::vector<std::string> TKDMessage::PageLines(int camera) {
  const QTextDocument* document = page_widgets_.at(camera)->document();
  std::vector<std::string> lines;
  // An empty document still holds one block, so without this test a cleared page would return one
  // empty line. A page set to a single empty line therefore returns none.
  if (document->isEmpty()) return lines;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    lines.push_back(block.text().toStdString());
  return lines;
}

int TKDMessage::CameraIndex() { return camera_->currentIndex(); }

void TKDMessage::SetCameraIndex(int index) {
  // Silences the box until the method returns, so an index set by the code sends out no signal.
  const QSignalBlocker block(camera_);
  camera_->setCurrentIndex(index);
}

MessagePages::Base TKDMessage::SelectedBase() { return static_cast<MessagePages::Base>(base_->currentIndex()); }

void TKDMessage::SetShowChecked(bool checked) { show_->setChecked(checked); }

bool TKDMessage::ShowChecked() { return show_->isChecked(); }

void TKDMessage::SetSaveButton(const std::string& caption, bool enabled) {
  save_->setText(QString::fromStdString(caption));
  save_->setEnabled(enabled);
  // Draws the button at once instead of at the next pass of the event loop, so the new caption
  // shows even if the caller goes on working.
  save_->repaint();
}

void TKDMessage::SetSaveAllEnabled(bool enabled) { save_all_->setEnabled(enabled); }

}  // namespace kd
