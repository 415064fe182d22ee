#include "client/forms/t_f_camera_setting2.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/core/widgets/form_services.h"
#include "client/liveview/controls/tnt_m_panel.h"

namespace kd {
namespace {

constexpr int kMinimumWidth = 150;
constexpr int kDockedMessageMs = 1000;

using Design = std::vector<std::pair<std::string, ControlState>>;

Design DockedDesign() {
  Design controls = CameraSettingsEditor::DesignControls();
  for (auto& control : DockedCameraSettingsEditor::DockedControls()) controls.push_back(std::move(control));
  return controls;
}

bool HoldsControls(ControlKind kind) {
  return kind == ControlKind::kPanel || kind == ControlKind::kGroupBox || kind == ControlKind::kRadioGroup;
}

}  // namespace

TFCameraSetting2* FCameraSetting2 = nullptr;

TFCameraSetting2::TFCameraSetting2(QWidget* owner, const CameraSettingsEditor::Services& services, Links links)
    : TFCameraSetting(
          owner, services, "FCameraSetting2",
          [](CameraSettingsEditor::View& view, const CameraSettingsEditor::Services& s) {
            return std::make_unique<DockedCameraSettingsEditor>(view, s);
          },
          DockedDesign()) {
  setWindowTitle("Camera Setting");
  ArrangeInOneColumn();
  AddStandardBox(services);
  FitWidth();
  message_timer_.setSingleShot(true);
  message_timer_.setInterval(kDockedMessageMs);
  connect(&message_timer_, &QTimer::timeout, this, [this] { Guard([this] { Docked().ClearFreeDiskMessage(); }); });
  DockedCameraSettingsEditor& docked = Docked();
  docked.SetMessageTimer([this] { message_timer_.start(); });
  docked.SetChooser(std::move(links.chooser));
  docked.SetStandaloneRefresh(std::move(links.standaloneRefresh));
  connect(static_cast<QPushButton*>(Control("ButtonOK")), &QPushButton::clicked, this,
          [this] { Guard([this] { Docked().ButtonOKClick(true); }); });
  // The reset strip's buttons reset the group shown, not the whole camera.
  static_cast<TTntMPanel*>(Control("ResetPanel"))->SetOnClick([this](TTntMPanel&) {
    Guard([this] { Docked().ResetPanelClick(); });
  });
  static_cast<TTntMPanel*>(Control("ResetAllPanel"))->SetOnClick([this](TTntMPanel&) {
    Guard([this] { Docked().ResetAllPanelClick(); });
  });
  FCameraSetting2 = this;
}

TFCameraSetting2::~TFCameraSetting2() {
  message_timer_.stop();
  if (FCameraSetting2 == this) FCameraSetting2 = nullptr;
}

bool TFCameraSetting2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    auto* scroll = findChild<QScrollArea*>("ScrollBox");
    if (scroll != nullptr && watched == scroll->viewport() && scroll->widget() != nullptr)
      scroll->widget()->setMaximumWidth(scroll->viewport()->width());
  }
  return TFCameraSetting::eventFilter(watched, event);
}

void TFCameraSetting2::FitWidth() {
  auto* scroll = findChild<QScrollArea*>("ScrollBox");
  if (scroll == nullptr || scroll->widget() == nullptr) return;
  const int content = std::max(kMinimumWidth, scroll->widget()->layout()->minimumSize().width());
  scroll->setMinimumWidth(content + scroll->verticalScrollBar()->sizeHint().width());
}

void TFCameraSetting2::Guard(const std::function<void()>& body) { Guarded(this, body); }

void TFCameraSetting2::Localize() {
  Guard([this] {
    Docked().Localize();
    LocalizeStandardBox();
  });
}

// The same widgets as the standalone window's, in one column as wide as the chooser: groups below each other,
// a slider under its caption with the value at the right, wide rows wrapped.
void TFCameraSetting2::ArrangeInOneColumn() {
  // The standalone window's fixed sizes go: the column follows the chooser, and its minimum the shown group.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  QWidget* content = Control("Panel4")->parentWidget();
  content->setMinimumWidth(0);
  content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Never wider than the view, whichever group is shown.
  if (auto* scroll = findChild<QScrollArea*>("ScrollBox")) scroll->viewport()->installEventFilter(this);

  std::map<QWidget*, std::map<int, std::vector<std::pair<QWidget*, ControlKind>>>> rows;
  for (const auto& [name, state] : DockedDesign()) {
    if (state.parent.empty()) continue;  // the groups keep their rows of the window
    rows[Control(state.parent)][state.row].emplace_back(Control(name), state.kind);
  }
  for (auto& [container, container_rows] : rows) {
    auto* grid = qobject_cast<QGridLayout*>(container->layout());
    if (grid == nullptr) continue;
    for (const auto& [row, cells] : container_rows)
      for (const auto& cell : cells) grid->removeWidget(cell.first);
    for (int column = 0; column < grid->columnCount(); ++column) grid->setColumnStretch(column, 0);
    grid->setColumnStretch(0, 1);
    int at = 0;
    for (const auto& [row, cells] : container_rows) {
      const auto bar = std::find_if(cells.begin(), cells.end(),
                                    [](const auto& cell) { return cell.second == ControlKind::kTrackBar; });
      if (bar != cells.end()) {
        // Caption left, value right, the bar full width below them.
        if (bar != cells.begin()) grid->addWidget(cells.front().first, at, 0);
        if (bar + 1 != cells.end()) {
          QWidget* value = (bar + 1)->first;
          grid->addWidget(value, at, 1, Qt::AlignRight | Qt::AlignBottom);
          if (auto* label = qobject_cast<QLabel*>(value)) label->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        }
        grid->addWidget(bar->first, at + 1, 0, 1, 2);
        at += 2;
        continue;
      }
      // Groups get a line each; a caption shares its line with the control after it, other controls stand alone.
      QHBoxLayout* line = nullptr;
      for (const auto& [widget, kind] : cells) {
        if (HoldsControls(kind)) {
          grid->addWidget(widget, at++, 0, 1, 2);
          line = nullptr;
          continue;
        }
        if (line == nullptr) {
          line = new QHBoxLayout;
          line->setSpacing(2);
          grid->addLayout(line, at++, 0, 1, 2);
        }
        line->addWidget(widget, kind == ControlKind::kLabel ? 0 : 1);
        if (kind != ControlKind::kLabel) line = nullptr;
      }
    }
  }
  // "MAX" and "High" stand at the right end of their rows.
  for (const char* right : {"TntLabel12", "TntShiftLabel2"})
    if (auto* label = qobject_cast<QLabel*>(Control(right))) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The reset strip's two buttons share its width.
  if (auto* strip = qobject_cast<QGridLayout*>(Control("Panel3")->layout())) {
    strip->setColumnStretch(0, 1);
    strip->setColumnStretch(1, 1);
  }
}

}  // namespace kd
