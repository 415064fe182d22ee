#pragma once

#include <QDateTimeEdit>
#include <QLocale>
#include <QMainWindow>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ui/gui_call_queue.h"
#include "adapters/ui/termination_bridge.h"
#include "clipexport/clip_exporter.h"
#include "localisation/kd_language.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kd {

class DriveTable;
class SystemRoot;

// Reelsmith's window: a thin view over ClipExporter. Controls carry the names of the original form as their
// object names. The run's calls arrive on its worker thread and are carried to the GUI thread here.
class TMainForm : public QMainWindow, public ClipWindow {
 public:
  using FileChooser = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
  using CompressorDialog = std::function<std::optional<FourCC>(const std::vector<EncoderCatalogue::Choice>&)>;

  TMainForm(const SystemRoot& root, const std::vector<std::string>& args, const Clock& clock,
            QLocale locale = QLocale::system());
  ~TMainForm() override;

  void ShowStatus(const StatusText& text) override;
  void ShowEstimate(const std::string& time) override;
  void SetProgress(int percent) override;
  std::optional<std::filesystem::path> ChooseOutputFile(const std::filesystem::path& initial_folder,
                                                        ClipForm form) override;
  std::optional<FourCC> ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) override;
  void ShowError(const std::string& text) override;
  void Fatal() override;
  void RunFinished() override;

  void Localize(Language::LANG lang);
  void MakeAVIClick();
  void StopClick();
  void QualityBoxChange(int index);
  void LanguageClick(Language::LANG lang);
  // SIGTERM or SIGINT: the run stops after its current frame and closes its clip, every event loop ends (an
  // open box's too), and later questions answer at once without a box; the window's end waits for the clip.
  void EndOnSignal();

  ClipExporter& Exporter() { return *exporter_; }
  int FrameScale() const { return frame_scale_; }
  QAction* LanguageItem(Language::LANG lang) const;
  // The dialogs, replaceable by tests.
  void SetFileChooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }
  void SetCompressorDialog(CompressorDialog dialog) { compressor_dialog_ = std::move(dialog); }
  // The close question, replaceable by tests; true for Yes.
  void SetCloseQuestion(std::function<bool()> question) { close_question_ = std::move(question); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildLanguageMenu();
  void SetPickerKind(int tag);
  void Render();
  std::string Tr(const std::string& english);
  QString TrControl(QObject* control, const char16_t* english);
  void OnGui(std::function<void()> call) { calls_.OnGui(std::move(call)); }
  void OnGuiAndWait(const std::function<void()>& call) { calls_.OnGuiAndWait(call); }

  const SystemRoot& root_;
  QLocale locale_;
  std::filesystem::path settings_file_;
  std::unique_ptr<DriveTable> drives_;
  std::unique_ptr<KdLanguage> language_;
  std::unique_ptr<ClipExporter> exporter_;
  int frame_scale_ = 1;
  bool worker_active_ = false;
  bool close_after_run_ = false;
  std::atomic<bool> closing_ = false;  // the window goes: questions answer at once
  StatusText status_{"Ready", ""};
  std::string estimate_;
  FileChooser file_chooser_;
  CompressorDialog compressor_dialog_;
  std::function<bool()> close_question_;
  // Calls from the run's worker, drained on the GUI thread while a run goes on.
  GuiCallQueue calls_{this};

  QMenu* Language1 = nullptr;
  std::vector<std::pair<Language::LANG, QAction*>> language_items_;
  QGroupBox* TntGroupBox1 = nullptr;
  QComboBox* CamBox = nullptr;
  QGroupBox* TntGroupBox2 = nullptr;
  QRadioButton* TntRadioButton1 = nullptr;
  QRadioButton* TntRadioButton2 = nullptr;
  QDateTimeEdit* BeginDateTime = nullptr;
  QDateTimeEdit* EndDateTime = nullptr;
  QLabel* TntLabel3 = nullptr;
  QLabel* TntLabel4 = nullptr;
  QLabel* TntLabel3bad = nullptr;
  QLabel* TntLabel4bad = nullptr;
  QGroupBox* TntGroupBox3 = nullptr;
  QCheckBox* DateTimeCheckBox = nullptr;
  QGroupBox* TntGroupBox4 = nullptr;
  QRadioButton* MSVC = nullptr;
  QRadioButton* XviD = nullptr;
  QRadioButton* CodecsList = nullptr;
  QLabel* URL = nullptr;
  QGroupBox* TntGroupBox5 = nullptr;
  QComboBox* QualityBox = nullptr;
  QGroupBox* TntGroupBox6 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* TntLabel2 = nullptr;
  QPushButton* MakeAVI = nullptr;
  QPushButton* Stop = nullptr;
  QPushButton* TntBitBtn1 = nullptr;
  QLabel* TntLabel5 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
};

// The program: the settings file must exist (else a line on standard error, the error box and kStartFailed),
// then the window until it closes. While the window exists, `bridge`'s signals end it through EndOnSignal.
// Returns 0 when the window ended as it should, kFatalExitStatus when a run's fault (the fatal box) ended it; an
// error that ended the program is said on standard error and in the error box and returns kStartFailed.
int RunReelsmith(const std::vector<std::string>& args, TerminationBridge& bridge,
                 const std::function<void(const std::string&)>& show_error);
// The error text of a missing settings file.
std::string MissingSettingsText(const std::filesystem::path& settings_file);

}  // namespace kd
