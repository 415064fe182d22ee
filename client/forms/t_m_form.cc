#include "client/forms/t_m_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/named_control.h"

namespace kd {
namespace {

constexpr int kDeveloperClientWidth = 634;
constexpr int kDeveloperClientHeight = 540;
constexpr int kWindowColour = 5329233;  // RGB (81, 81, 81)
constexpr int kRowHeight = 22;
constexpr int kFontPixels = 11;

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, const QRect& bounds) {
  return MakeControl<QLabel>(parent, name, bounds, text);
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* text, const QRect& bounds) {
  return MakeControl<QLineEdit>(parent, name, bounds, text);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, const QRect& bounds) {
  return MakeControl<QPushButton>(parent, name, bounds, caption);
}

QCheckBox* MakeBox(QWidget* parent, const char* name, const char* caption, const QRect& bounds, bool checked) {
  auto* box = MakeControl<QCheckBox>(parent, name, bounds, caption);
  box->setChecked(checked);
  return box;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items, const QRect& bounds) {
  auto* combo = MakeControl<QComboBox>(parent, name, bounds);
  combo->addItems(items);
  return combo;
}

}  // namespace

TMForm* MForm = nullptr;

TMForm::TMForm(QWidget* /*owner: the start-up owns every window*/, DeveloperPage::Services services)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("MForm");
  setWindowTitle("Kaleidan");
  setFixedSize(kDeveloperClientWidth, kDeveloperClientHeight);
  // The design's 8-point font, 11 pixels high: the captions' places are measured for it.
  QFont small = font();
  small.setPixelSize(kFontPixels);
  setFont(small);
  // The design's buttons are as narrow as their captions: the application's wide padding would cut them.
  setStyleSheet("QPushButton { padding: 1px 4px; }");
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFromTColor(kWindowColour));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  // Queues, top left.
  auto* queues = MakeControl<QGroupBox>(this, "GroupBox1", QRect(2, 0, 200, 152), "Queues");
  const struct {
    const char* label;
    const char* edit;
    Control control;
  } queue_rows[] = {{"decompress", "Edit23", Control::kEdit23}, {"analyzer", "Edit2", Control::kEdit2},
                    {"video", "Edit1", Control::kEdit1},        {"save", "Edit13", Control::kEdit13},
                    {"alarms", "Edit4", Control::kEdit4},       {"messages", "Edit5", Control::kEdit5}};
  int y = 18;
  for (const auto& row : queue_rows) {
    MakeLabel(queues, "", row.label, QRect(6, y, 74, 20));
    Add(row.control, MakeEdit(queues, row.edit, "", QRect(80, y, 114, 20)));
    y += kRowHeight;
  }

  // The statistics list with its strip.
  MakeLabel(this, "Label1", "Time update, sec.", QRect(208, 2, 112, 20));
  auto* interval = MakeCombo(this, "ComboBox3", {"1", "2", "3", "5", "10"}, QRect(322, 0, 50, 22));
  auto* clear_statistic = MakeButton(this, "Button6", "Clear statistic", QRect(376, 0, 100, 22));
  auto* panel2 = MakeControl<QWidget>(this, "Panel2", QRect(206, 24, kDeveloperClientWidth - 208, 128));
  list_ = MakeControl<QTableWidget>(panel2, "ListView1", QRect(0, 0, panel2->width(), panel2->height()));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->setVisible(false);
  list_->verticalHeader()->setDefaultSectionSize(18);

  Add(Control::kEdit19, MakeEdit(this, "Edit19", "", QRect(2, 156, kDeveloperClientWidth - 4, 20)));
  Add(Control::kEdit20, MakeEdit(this, "Edit20", "", QRect(2, 178, kDeveloperClientWidth - 4, 20)));
  Add(Control::kEdit6, MakeEdit(this, "Edit6", "", QRect(2, 200, kDeveloperClientWidth - 80, 20)));
  auto* update = MakeButton(this, "Button16", "Update", QRect(kDeveloperClientWidth - 74, 200, 72, 20));

  Add(Control::kEdit3, MakeEdit(this, "Edit3", "Edit3", QRect(2, 224, 288, 20)));
  MakeLabel(this, "Label9", "decompress Mode", QRect(294, 224, 108, 20));
  auto* mode = MakeCombo(this, "ComboBox1", {"default", "speed", "quality"}, QRect(404, 224, 80, 22));
  Add(Control::kEdit27, MakeEdit(this, "Edit27", "Edit27", QRect(488, 224, 70, 20)));
  Add(Control::kEdit28, MakeEdit(this, "Edit28", "Edit28", QRect(562, 224, 70, 20)));
  Add(Control::kLabel21, MakeLabel(this, "Label21", "Label21", QRect(2, 248, 300, 16)));

  auto* vblank = Add(Control::kVBlankBox, MakeBox(this, "VBlankBox", "VBlank", QRect(2, 268, 70, 20), false));
  auto* show_request = MakeButton(this, "Button9", "ShowRequest", QRect(76, 268, 90, 22));
  MakeButton(this, "Button13", "Show Img size", QRect(170, 268, 100, 22));
  auto* video_accept =
      Add(Control::kCheckBox1, MakeBox(this, "CheckBox1", "Video Accept", QRect(280, 268, 110, 20), true));
  auto* test_decompress =
      Add(Control::kCheckBox2, MakeBox(this, "CheckBox2", "Test Decompress", QRect(394, 268, 130, 20), true));

  // The quantization panel: nothing uses it, so it stays disabled.
  const struct {
    const char* label;
    const char* caption;
    const char* edit;
    const char* text;
  } quantization[] = {
      {"Label22", "ImageColumns", "Edit25", "1600"},      {"Label23", "ImageRows", "Edit26", "1200"},
      {"Label24", "RestartInterval", "Edit24", "16"},     {"Label25", "QuantizationLuma", "Edit30", "1.0"},
      {"Label26", "QuantizationChroma", "Edit31", "1.0"}, {"Label27", "Quantization", "Edit32", "1.0"}};
  y = 294;
  QLineEdit* edit32 = nullptr;
  for (const auto& row : quantization) {
    MakeLabel(this, row.label, row.caption, QRect(2, y, 122, 20))->setEnabled(false);
    edit32 = MakeEdit(this, row.edit, row.text, QRect(124, y, 58, 20));
    edit32->setEnabled(false);
    y += kRowHeight;
  }
  Add(Control::kEdit32, edit32);
  auto* up_down = MakeControl<QSpinBox>(this, "UpDown1", QRect(184, y - kRowHeight, 18, 20));
  up_down->setRange(-32767, 32767);
  up_down->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  up_down->setEnabled(false);
  MakeButton(this, "Button10", "Hand", QRect(208, 294, 88, 22));
  MakeButton(this, "Button11", "Update All", QRect(208, 318, 88, 22))->setEnabled(false);
  MakeButton(this, "Button12", "Quantization", QRect(208, 342, 88, 22))->setEnabled(false);

  auto* server = MakeControl<QGroupBox>(this, "GroupBox3", QRect(300, 290, 140, 44), "server");
  auto* connections = Add(Control::kEdit15, MakeEdit(server, "Edit15", "0", QRect(6, 18, 128, 20)));
  connections->setReadOnly(true);
  auto* ipp = Add(Control::kCheckBox3, MakeBox(this, "CheckBox3", "Use intel ipp", QRect(300, 338, 140, 20), false));
  MakeBox(this, "CheckBox4", "TestPrmQ", QRect(300, 360, 140, 20), true);
  auto* archive_priority =
      Add(Control::kCheckBox7, MakeBox(this, "CheckBox7", "Archive Priority", QRect(300, 382, 140, 20), true));
  auto* black_white =
      Add(Control::kBlackWhiteBox, MakeBox(this, "BlackWhiteBox", "BlackWhite", QRect(208, 370, 90, 20), false));
  Add(Control::kBlackWhiteStretchBox, MakeBox(this, "BlackWhiteStretchBox", "Stretch", QRect(208, 392, 90, 20), false))
      ->setEnabled(false);
  auto* photo_half =
      Add(Control::kPhotoAsHalfBox, MakeBox(this, "PhotoAsHalfBox", "Photo as half", QRect(208, 414, 100, 20), false));

  Add(Control::kCheckBox5, MakeBox(this, "CheckBox5", "---", QRect(2, 440, 50, 20), false));
  Add(Control::kCheckBox6, MakeBox(this, "CheckBox6", "---", QRect(56, 440, 50, 20), false));
  auto* warning = MakeButton(this, "Button5", "Button5", QRect(110, 440, 80, 22));
  auto* photo = MakeButton(this, "Button15", "Button15", QRect(194, 440, 80, 22));

  auto* camera1 =
      Add(Control::kGroupBox6, MakeControl<QGroupBox>(this, "GroupBox6", QRect(450, 290, 180, 100), "Camera1 (50412)"));
  camera1->setEnabled(false);
  // Empty until a command's answer: the design's "Label28" was a placeholder.
  Add(Control::kLabel28, MakeLabel(camera1, "Label28", "", QRect(8, 18, 164, 18)));
  auto* factory = Add(Control::kButton8, MakeButton(camera1, "Button8", "Factory Defaults", QRect(8, 40, 164, 24)));
  auto* flash = Add(Control::kButton14, MakeButton(camera1, "Button14", "Save To Flash", QRect(8, 68, 164, 24)));
  read_line_ = MakeCombo(this, "ComboBox2", {}, QRect(450, 396, 60, 22));

  const int bottom = kDeveloperClientHeight - 28;
  auto* terminate = MakeButton(this, "Button2", "Terminate", QRect(2, bottom, 100, 24));
  auto* restart = MakeButton(this, "Button3", "Restart", QRect(106, bottom, 100, 24));
  auto* clear_memory = Add(Control::kButton4, MakeButton(this, "Button4", "Clear memory", QRect(210, bottom, 110, 24)));
  auto* error_test = MakeButton(this, "Button1", "Error test", QRect(324, bottom, 100, 24));
  auto* stop_shutdown = MakeButton(this, "Button7", "Stop system shutdown", QRect(428, bottom, 204, 24));

  page_ = std::make_unique<DeveloperPage>(static_cast<DeveloperPage::View&>(*this), std::move(services));
  page_->FormCreate();
  MForm = this;

  // Connected only now: Qt emits clicked and activated for the user alone, so building posts nothing.
  const auto on = [this](QAbstractButton* button, void (DeveloperPage::*handler)()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { Slot([this, handler] { (page_.get()->*handler)(); }); });
  };
  on(terminate, &DeveloperPage::Button2Click);
  on(restart, &DeveloperPage::Button3Click);
  on(clear_memory, &DeveloperPage::Button4Click);
  on(stop_shutdown, &DeveloperPage::Button7Click);
  on(error_test, &DeveloperPage::Button1Click);
  on(clear_statistic, &DeveloperPage::Button6Click);
  on(video_accept, &DeveloperPage::CheckBox1Click);
  on(test_decompress, &DeveloperPage::CheckBox2Click);
  on(show_request, &DeveloperPage::Button9Click);
  on(black_white, &DeveloperPage::BlackWhiteBoxClick);
  on(photo_half, &DeveloperPage::PhotoAsHalfBoxClick);
  on(vblank, &DeveloperPage::VBlankBoxClick);
  on(warning, &DeveloperPage::Button5Click);
  on(photo, &DeveloperPage::Button15Click);
  on(ipp, &DeveloperPage::CheckBox3Click);
  on(update, &DeveloperPage::Button16Click);
  on(archive_priority, &DeveloperPage::CheckBox7Click);
  on(factory, &DeveloperPage::Button8Click);
  on(flash, &DeveloperPage::Button14Click);
  connect(interval, &QComboBox::activated, this,
          [this](int index) { Slot([this, index] { page_->ComboBox3Select(index); }); });
  connect(mode, &QComboBox::activated, this,
          [this](int index) { Slot([this, index] { page_->ComboBox1Select(index); }); });
  connect(read_line_, &QComboBox::activated, this, [this](int index) {
    Slot([this, index] { page_->ComboBox2Select(read_line_->itemText(index).toStdString()); });
  });
  // The arrows step the text of Edit32; the spin box's own value is not used.
  connect(up_down, &QSpinBox::valueChanged, this, [this, up_down](int value) {
    static_cast<void>(value);
    Slot([this, up_down] {
      const bool up = up_down->value() > 0;
      const QSignalBlocker block(up_down);
      up_down->setValue(0);
      page_->UpDown1Click(up);
    });
  });
}

TMForm::~TMForm() {
  if (MForm == this) MForm = nullptr;
}

template <class Control_>
Control_* TMForm::Add(Control control, Control_* widget) {
  controls_[control] = widget;
  return widget;
}

void TMForm::Slot(const std::function<void()>& body) { Guarded(this, body); }

void TMForm::ProcessEvent(Event& event) {
  Slot([this, &event] { page_->ProcessEvent(event); });
}

void TMForm::RefreshTick() {
  Slot([this] { page_->RefreshTick(); });
}

void TMForm::ShowFormAt(int left, int top) { kd::ShowFormAt(this, left, top); }

void TMForm::ShowForm() {
  show();
  raise();
  activateWindow();
}

TRect TMForm::FormBounds() { return FrameBounds(*this); }

void TMForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TMForm::SetText(Control control, const std::string& text) {
  QWidget* widget = controls_.at(control);
  const QString value = QString::fromStdString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  }
}

std::string TMForm::Text(Control control) {
  QWidget* widget = controls_.at(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  return {};
}

void TMForm::SetChecked(Control control, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(controls_.at(control))) box->setChecked(checked);
}

bool TMForm::IsChecked(Control control) {
  const auto* box = qobject_cast<QCheckBox*>(controls_.at(control));
  return box != nullptr && box->isChecked();
}

void TMForm::SetEnabled(Control control, bool enabled) { controls_.at(control)->setEnabled(enabled); }

void TMForm::SetReadLineItems(const std::vector<std::string>& items) {
  read_line_->clear();
  for (const std::string& item : items) read_line_->addItem(QString::fromStdString(item));
  read_line_->setCurrentText("4");
}

void TMForm::SetTable(const std::vector<DeveloperPage::Column>& columns, const std::vector<std::string>& rows) {
  list_->setColumnCount(static_cast<int>(columns.size()));
  list_->setRowCount(static_cast<int>(rows.size()));
  QStringList captions;
  for (const auto& column : columns) captions << QString::fromStdString(column.caption);
  list_->setHorizontalHeaderLabels(captions);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    if (columns[static_cast<std::size_t>(i)].width >= 0)
      list_->setColumnWidth(i, columns[static_cast<std::size_t>(i)].width);
  }
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    list_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(rows[static_cast<std::size_t>(row)])));
    for (int column = 1; column < static_cast<int>(columns.size()); ++column)
      list_->setItem(row, column, new QTableWidgetItem());
  }
}

void TMForm::SetRowCells(int row, const std::vector<std::string>& cells) {
  // One repaint for the whole table: the page fills it row by row, the totals row last.
  if (row == 0) list_->setUpdatesEnabled(false);
  for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
    if (QTableWidgetItem* item = list_->item(row, i + 1))
      item->setText(QString::fromStdString(cells[static_cast<std::size_t>(i)]));
  }
  if (row == list_->rowCount() - 1) list_->setUpdatesEnabled(true);
}

}  // namespace kd
