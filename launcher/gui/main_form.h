#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher.h"

class QLocalServer;
class QSystemTrayIcon;

namespace kd {

class KdLanguage;
class SystemRoot;

// The action label of a tile: left press and release make a click; entering the label shows it inverted
// (the complement of its text colour on that colour), leaving gives its colours back.
class ActionLabel : public QLabel {
 public:
  explicit ActionLabel(QWidget* parent, std::function<void()> click);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> click_;
  QPalette kept_;
  bool pressed_ = false;
};

// The launcher's main window: a tile per present program, the tray, the 3 s timer and the wake channel.
class TForm1 : public QWidget {
 public:
  // What FormCreate does; throws Exception ("Programs not exists", "event not created") before any
  // watcher or language service exists when the folder holds none of the programs.
  TForm1(const SystemRoot& root, const std::filesystem::path& program_folder);
  // FormDestroy: the watcher stops before the records close their handles; programs keep running.
  ~TForm1() override;

  struct Tile {
    QFrame* outer;
    QFrame* button;
    QLabel* title;
    QLabel* description;
    ActionLabel* action;
  };
  const std::vector<Tile>& Tiles() const { return tiles_; }
  Launcher& Programs() { return *launcher_; }
  const QMenu& PopupMenu() const { return popup_; }

  void Timer1Timer();
  // The tray's "Exit", and SIGTERM: the application ends at once. The window goes without its fade, which
  // is for closing the window; the programs keep running.
  static void Exit1Click();
  void ToTray();
  void FromTray();
  void BringToFront();
  // Serves the wake channel at `socket_path`; false (with one line on standard error) when it cannot.
  bool ListenForWake(const std::filesystem::path& socket_path);

 protected:
  void changeEvent(QEvent* event) override;
  // The window fades out over a second before it closes; a close during the fade adds nothing.
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class Closing { kNo, kFading, kFaded };

  // Fades the window out over 1000 ms, then runs `then`.
  void FadeOut(const std::function<void()>& then);
  void Localize();
  void LayoutTiles();
  void PlaceLabels(Tile& tile);
  void UpdateTile(std::size_t record);
  std::string Translate(const std::string& text);
  std::string TranslateLabel(QLabel* label);
  void ShowException(const std::exception& e);
  void Guarded(const std::function<void()>& action);

  const SystemRoot& root_;
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<KdLanguage> language_;
  std::vector<Tile> tiles_;
  QTimer timer1_;
  QMenu popup_;
  QSystemTrayIcon* tray_ = nullptr;
  QLocalServer* server_ = nullptr;
  bool minimised_ = false;
  Closing closing_ = Closing::kNo;
};

}  // namespace kd
