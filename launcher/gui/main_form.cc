#include "launcher/gui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEnterEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSystemTrayIcon>
#include <cstdint>
#include <iostream>

#include "adapters/ui/localize_menu.h"
#include "adapters/ui/message_box.h"
#include "adapters/ui/tray_picture.h"
#include "foundation/class_library.h"
#include "foundation/data_folder.h"
#include "foundation/fatal_exit.h"
#include "foundation/producer.h"
#include "foundation/start_failure.h"
#include "launcher/instance.h"
#include "launcher/program_table.h"
#include "localisation/kd_language.h"
#include "localisation/shipped_language.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"

namespace kd {
namespace {

constexpr int kClientWidth = 320;
constexpr std::chrono::milliseconds kTimerInterval{3000};
constexpr std::chrono::milliseconds kWatcherDeadline{10000};
constexpr int kFadeMs = 1000;

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ActionLabel::ActionLabel(QWidget* parent, std::function<void()> click) : QLabel(parent), click_(std::move(click)) {}

void ActionLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void ActionLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  click_();
}

void ActionLabel::enterEvent(QEnterEvent*) {
  kept_ = palette();
  // The complement of the text colour on the text colour itself: the button shows inverted and stays readable
  // (the complement alone, white on the light face, reads as disabled).
  const QColor text = kept_.color(QPalette::WindowText);
  QPalette changed = kept_;
  changed.setColor(QPalette::WindowText, QColor::fromRgb(~text.rgb() & 0xFFFFFF));
  changed.setColor(QPalette::Window, text);
  setPalette(changed);
  setAutoFillBackground(true);
}

void ActionLabel::leaveEvent(QEvent*) {
  setAutoFillBackground(false);
  setPalette(kept_);
}

TForm1::TForm1(const SystemRoot& root, const std::filesystem::path& program_folder) : root_(root) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
  QPalette colour = palette();
  colour.setColor(QPalette::Window, QColor::fromRgb(0xEEEEEE));
  setPalette(colour);
  setAutoFillBackground(true);
  resize(kClientWidth, 1);
  Launcher::View view;
  view.run_failed = [](const std::string& text, const std::string& title) { ShowError(text, title); };
  view.bring_to_front = [this] { BringToFront(); };
  view.tile_changed = [this](std::size_t record) { UpdateTile(record); };
  view.after = [this](std::chrono::milliseconds delay, std::function<void()> action) {
    QTimer::singleShot(delay, this, [this, action] { Guarded(action); });
  };
  view.translate = [this](const std::string& text) { return Translate(text); };
  launcher_ = std::make_unique<Launcher>(program_folder, GetDataFolder(root_), view);

  const TileGeometry g = ComputeTileGeometry(frameGeometry().width());
  for (std::size_t i = 0; i < launcher_->Records().size(); ++i) {
    const Launcher::Process& record = launcher_->Records()[i];
    Tile tile{};
    tile.outer = new QFrame(this);
    tile.outer->setFrameStyle(QFrame::Panel | QFrame::Raised);
    tile.outer->resize(g.width, TileGeometry::kHeight);
    tile.outer->hide();
    tile.button = new QFrame(tile.outer);
    tile.button->setFrameStyle(QFrame::Panel | QFrame::Raised);
    tile.button->setGeometry(g.button_left, g.button_top, g.button_width, g.button_height);
    tile.title = new QLabel(Q(record.title), tile.outer);
    QFont underlined = tile.title->font();
    underlined.setUnderline(true);
    tile.title->setFont(underlined);
    tile.description = new QLabel(Q(record.description), tile.outer);
    QFont bold = tile.description->font();
    bold.setBold(true);
    tile.description->setFont(bold);
    tile.description->setWordWrap(true);
    tile.action = new ActionLabel(tile.button, [this, i] { Guarded([this, i] { launcher_->Toggle(i); }); });
    tile.action->setText("Run");
    tile.action->setFont(bold);
    tile.action->setAlignment(Qt::AlignCenter);
    tile.action->setGeometry(0, 0, g.button_width, g.button_height);
    tiles_.push_back(tile);
    PlaceLabels(tile);
  }
  for (std::size_t i = 0; i < tiles_.size(); ++i) UpdateTile(i);

  language_ =
      std::make_unique<KdLanguage>([this] { return std::filesystem::path(GetDataFolder(root_)); }, root_.Folder(),
                                   [](const std::string& line) { SayOnStandardError("Procwarden", "", line); });
  const std::filesystem::path data_folder = GetDataFolder(root_);
  if (const auto said = ProvideLanguageFile(ProgramFolder() / "lang.ini", data_folder, root_.Folder())) {
    std::cerr << "Procwarden: " << *said << '\n';
  }
  if (const auto problem = language_->Load(data_folder / "lang.ini")) {
    std::cerr << "Procwarden: " << problem->line << '\n';
  }
  language_->SetLang(Language::lgNONE);
  QAction* exit = popup_.addAction("Exit");
  connect(exit, &QAction::triggered, this, [] { Exit1Click(); });
  Localize();

  launcher_->StartWatcher(
      [this](int descriptor) {
        QMetaObject::invokeMethod(
            this, [this, descriptor] { Guarded([this, descriptor] { launcher_->ProcessEnded(descriptor); }); },
            Qt::QueuedConnection);
      },
      [this](const std::string& message) {
        QMetaObject::invokeMethod(
            this,
            [this, message] {
              ShowException(Exception(message));
              Guarded([this] { launcher_->RestartWatcher(); });
            },
            Qt::QueuedConnection);
      });

  tray_ = new QSystemTrayIcon(TrayPicture(), this);
  tray_->setContextMenu(&popup_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
      FromTray();
      BringToFront();
    }
  });
  LayoutTiles();
  launcher_->ScanRunning();
  timer1_.setInterval(kTimerInterval);
  connect(&timer1_, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  timer1_.start();
}

TForm1::~TForm1() {
  timer1_.stop();
  if (!launcher_->StopWatcher(kWatcherDeadline)) {
    // Threads are never killed: one still alive at its deadline ends the launcher.
    std::cerr << "FATAL ERROR ThreadWait: did not end within 10000 ms\n";
    EndProcessAtOnce();
  }
  launcher_.reset();
}

std::string TForm1::Translate(const std::string& text) {
  return QString::fromStdU16String(language_->Translate(QString::fromStdString(text).toStdU16String())).toStdString();
}

std::string TForm1::TranslateLabel(QLabel* label) {
  return QString::fromStdU16String(language_->Translate(KdLanguage::KeyOf(label), label->text().toStdU16String()))
      .toStdString();
}

void TForm1::Localize() {
  setWindowTitle(Q(Producer().GetShortName() + " " + Translate("Procwarden")));
  LocalizeMenu(popup_, *language_);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (!launcher_->Records()[i].exists) continue;
    Tile& tile = tiles_[i];
    tile.title->setText(Q(TranslateLabel(tile.title)));
    tile.description->setText(Q(TranslateLabel(tile.description)));
    tile.action->setText(Q(TranslateLabel(tile.action)));
    PlaceLabels(tile);
  }
  launcher_->TranslateIdleLabels();
}

void TForm1::PlaceLabels(Tile& tile) {
  // Each label as high as its text: the title at the top, at least its designed height; the description in
  // the room left of the button, its top at the tile's middle while one line fits, else wrapped and raised
  // to the title's bottom.
  const TileGeometry g = ComputeTileGeometry(tile.outer->width());
  const int title_height = std::max(g.title_height, tile.title->sizeHint().height());
  tile.title->setGeometry(0, 0, g.width, title_height);
  const int height = tile.description->heightForWidth(g.description_width);
  const int top = std::max(title_height, std::min(g.DescriptionTop(height), TileGeometry::kHeight - height));
  tile.description->setGeometry(g.description_left, top, g.description_width, height);
}

void TForm1::LayoutTiles() {
  int bottom = 0;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (!launcher_->Records()[i].exists) continue;
    tiles_[i].outer->setGeometry(0, bottom, width(), TileGeometry::kHeight);
    tiles_[i].outer->show();
    bottom += TileGeometry::kHeight;
  }
  setFixedSize(kClientWidth, bottom);
}

void TForm1::UpdateTile(std::size_t record) {
  const Launcher::Process& r = launcher_->Records()[record];
  Tile& tile = tiles_[record];
  tile.action->setText(Q(r.action));
  tile.button->setEnabled(r.button_enabled);
  tile.action->setEnabled(r.button_enabled && r.action_enabled);
  tile.action->repaint();
}

void TForm1::Timer1Timer() { launcher_->Tick(GetDataFolder(root_)); }

// exit, not quit: quit would first close the window, and its close waits for the fade.
void TForm1::Exit1Click() { QCoreApplication::exit(0); }

void TForm1::ToTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // No tray on this desktop: a minimised window can always be brought back.
    if (!isMinimized()) showMinimized();
    return;
  }
  if (tray_->isVisible()) return;
  tray_->show();
  if (!isVisible()) return;
  FadeOut([this] {
    hide();
    setWindowOpacity(1.0);
  });
}

void TForm1::FadeOut(const std::function<void()>& then) {
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(kFadeMs);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, this, [this, then] { Guarded(then); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void TForm1::FromTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    showNormal();
    return;
  }
  if (!isVisible()) show();
  if (tray_->isVisible()) tray_->hide();
}

void TForm1::BringToFront() {
  if (minimised_ || isMinimized()) showNormal();
  raise();
  activateWindow();
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    if (isMinimized() && !minimised_) {
      minimised_ = true;
      ToTray();
    } else if (!isMinimized()) {
      minimised_ = false;
    }
  }
  QWidget::changeEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing is always allowed; a window on the screen fades out first and closes when the fade is over.
  if (closing_ == Closing::kFaded || !isVisible()) {
    event->accept();
    return;
  }
  event->ignore();
  if (closing_ == Closing::kFading) return;
  closing_ = Closing::kFading;
  FadeOut([this] {
    closing_ = Closing::kFaded;
    close();
  });
}

bool TForm1::ListenForWake(const std::filesystem::path& socket_path) {
  if (!FitsSocketPath(socket_path)) {
    std::cerr << "Procwarden: the wake channel's path is too long: " << socket_path.string() << '\n';
    return false;
  }
  // This copy holds the single-instance lock, so a socket file left here is a dead copy's.
  QLocalServer::removeServer(Q(socket_path.string()));
  server_ = new QLocalServer(this);
  if (!server_->listen(Q(socket_path.string()))) {
    std::cerr << "Procwarden: cannot listen on " << socket_path.string() << '\n';
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() < 4) return;
        const QByteArray message = socket->read(4);
        const std::uint32_t value = static_cast<std::uint8_t>(message[0]) |
                                    (static_cast<std::uint32_t>(static_cast<std::uint8_t>(message[1])) << 8) |
                                    (static_cast<std::uint32_t>(static_cast<std::uint8_t>(message[2])) << 16) |
                                    (static_cast<std::uint32_t>(static_cast<std::uint8_t>(message[3])) << 24);
        if (value == kWakeMessage) {
          FromTray();
          BringToFront();
          socket->write("\x01", 1);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

void TForm1::ShowException(const std::exception& e) { ShowError(e.what(), "Procwarden"); }

void TForm1::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception(""));
  }
}

}  // namespace kd
