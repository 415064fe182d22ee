#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/core/form_processors.h"
#include "foundation/clock.h"
#include "foundation/event.h"

namespace kd {

class GLog;
class KDSetup;

// The message window's logic without its widgets: the message list fed from the process-wide line store,
// one register page a camera with the register writes its loader reports, and the two saves into the data
// folder. It reaches its controls only through View. GUI thread only.
class MessagePages {
 public:
  static constexpr std::size_t kMaxListLines = 32768;  // a list holding more is emptied before the next line
  static constexpr int kMaxPageLines = 4096;           // a page holding more is emptied with its entries
  enum class Base { kDec, kHex, kBin };

  // Setters never run a control's handler.
  class View {
   public:
    virtual ~View() = default;
    virtual std::size_t LineCount() = 0;
    virtual void AddLines(const std::vector<std::string>& lines) = 0;
    virtual void ClearLines() = 0;
    virtual std::vector<std::string> Lines() = 0;
    // One hidden page for each camera 1 to `cameras`, and the camera box's items.
    virtual void MakePages(int cameras) = 0;
    // Hides every page and shows the camera's.
    virtual void ShowPage(int camera) = 0;
    virtual void AddPageLine(int camera, const std::string& line) = 0;
    virtual void SetPageLines(int camera, const std::vector<std::string>& lines) = 0;
    virtual std::vector<std::string> PageLines(int camera) = 0;
    // The camera box: -1 when none is selected.
    virtual int CameraIndex() = 0;
    virtual void SetCameraIndex(int index) = 0;
    virtual Base SelectedBase() = 0;
    virtual void SetShowChecked(bool checked) = 0;
    virtual bool ShowChecked() = 0;
    virtual void SetSaveButton(const std::string& caption, bool enabled) = 0;
    virtual void SetSaveAllEnabled(bool enabled) = 0;
    // Calls SaveTimer in 500 ms without blocking.
    virtual void StartSaveTimer() = 0;
  };

  struct Services {
    KDSetup* settings = nullptr;
    std::filesystem::path dataFolder;  // where "messages.kd.dat" and "registers<N>.dat" go
    const Clock* clock = &RealClock::Instance();
    std::filesystem::path systemRoot{};  // the data folder is judged against it where it lies below it
    GLog* log = nullptr;                 // takes the one line of a refused file; may be null
  };

  MessagePages(View& view, Services services);
  MessagePages(const MessagePages&) = delete;
  MessagePages& operator=(const MessagePages&) = delete;

  void FormCreate();
  // Drains the line store first, whatever the event.
  void ProcessEvent(Event& event);
  void FlushMessages();
  static std::string PrintRegister(Base base, const std::string& operation, unsigned reg, unsigned value);

  void Button1Click();    // "Clear" over the list
  void Button2Click();    // "Save All"
  void Button3Click();    // "Clear" over the pages
  void Button4Click();    // "Save"
  void CheckBox1Click();  // "show"
  void ComboBox1Select(int index);
  void ComboBox2Select();
  void SaveTimer();

  std::size_t Entries(int camera) const;

 private:
  struct Entry {
    unsigned reg = 0;
    unsigned value = 0;
    std::string operation;
  };
  using Handlers = KdEventProcessorForm<MessagePages>::Table;

  // One line in the client's log for a file that could not be written.
  void Tell(const std::string& line);

  void OnPrintSetCameraRegister(Event& event);
  std::vector<std::string> PageText(int camera, Base base) const;

  View& view_;
  const Services services_;
  Handlers handlers_;
  KdEventProcessorForm<MessagePages> processor_;
  int cameras_ = 0;
  std::map<int, int> pageLines_;  // camera -> lines on its page
  std::map<int, std::vector<Entry>> entries_;
};

}  // namespace kd
