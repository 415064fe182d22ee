/*
 * Keeps two displays up to date: a list of text lines drained from the shared line store, and one
 * page of register writes for each camera. FormCreate has to run first, as it makes the pages and
 * the pageLines_ keys that decide which cameras are accepted. An incoming event first empties the
 * line store, then a register write goes into entries_ as numbers and onto the page as text. The
 * numbers in entries_ let a change of base rebuild the pages, while the two saves take their text
 * from the controls.
 */
#include "client/forms/diagnostics/message_pages.h"

#include <fcntl.h>

#include <bitset>
#include <cstdint>
#include <cstdio>

#include "client/core/message_lines.h"
#include "client/forms/diagnostics/diagnostic_input.h"
#include "foundation/date_time.h"
#include "foundation/glog.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr const char* kMessageForm = "KDMessage";
constexpr const char* kCrLf = "\r\n";

}  // namespace

MessagePages::MessagePages(View& view, Services services)
    : view_(view),
      services_(std::move(services)),
      handlers_{{"kdm_test_print_set_camera_register", &MessagePages::OnPrintSetCameraRegister}},
      processor_(this, &handlers_) {}

void MessagePages::FormCreate() {
  cameras_ = services_.settings->GetCameraCount();
  view_.MakePages(cameras_);
  for (int camera = 1; camera <= cameras_; ++camera) pageLines_[camera] = 0;
  if (cameras_ >= 1) {
    view_.ShowPage(1);
    view_.SetCameraIndex(0);
  }
  view_.SetShowChecked(ReadTestNumber(*services_.settings, "print_set_register", kMessageForm) != 0);
}

void MessagePages::ProcessEvent(Event& event) {
  FlushMessages();
  RefuseBadInput(kMessageForm, event.GetName(), [&] { processor_.Process(event); });
}

void MessagePages::FlushMessages() {
  MessageLines::Taken taken = MessageLines::TakeAll();
  // Added as a line of its own, so a loss shows even when no other line is waiting.
  if (taken.dropped > 0) taken.lines.push_back(std::to_string(taken.dropped) + " messages dropped");
  if (taken.lines.empty()) return;
  std::size_t count = view_.LineCount();
  std::vector<std::string> batch;
  batch.reserve(taken.lines.size());
  for (std::string& line : taken.lines) {
    // The test comes before the line is added, so the list can reach 32769 lines. With 32768 shown
    // and two waiting, the first is batched, then the second empties both list and batch and is
    // the one line left.
    if (count > kMaxListLines) {
      view_.ClearLines();
      batch.clear();
      count = 0;
    }
    batch.push_back(std::move(line));
    ++count;
  }
  view_.AddLines(batch);
}

// Register 10 with value 255 gives ":  10   255" in decimal, ": 0x0A 0x00FF" in hexadecimal and ":
// 0x0A 0000000011111111" in binary, each after the operation's text.
std::string MessagePages::PrintRegister(Base base, const std::string& operation, unsigned reg, unsigned value) {
  char text[64];
  switch (base) {
    case Base::kDec:
      std::snprintf(text, sizeof text, ": %3u %5u", reg, value);
      break;
    case Base::kHex:
      std::snprintf(text, sizeof text, ": 0x%02X 0x%04X", reg, value);
      break;
    case Base::kBin:
      std::snprintf(text, sizeof text, ": 0x%02X %s", reg, std::bitset<16>(value & 0xFFFFu).to_string().c_str());
      break;
  }
  return operation + text;
}

void MessagePages::OnPrintSetCameraRegister(Event& event) {
  // The parameters are read before anything changes, so a missing or negative one ends the handler
  // with page and entries untouched.
  const int camera = NonNegativeParameter(event, "cam");
  const auto reg = static_cast<unsigned>(NonNegativeParameter(event, "register"));
  const auto value = static_cast<unsigned>(NonNegativeParameter(event, "value"));
  const std::string& operation = event.Get("operation");
  const auto page = pageLines_.find(camera);
  if (page == pageLines_.end()) return;
  std::vector<Entry>& entries = entries_[camera];
  // Page, count and entries are emptied together, so a later rebuild does not bring the dropped
  // lines back.
  if (page->second > kMaxPageLines) {
    view_.SetPageLines(camera, {});
    page->second = 0;
    entries.clear();
  }
  entries.push_back({reg, value, operation});
  view_.AddPageLine(camera, PrintRegister(view_.SelectedBase(), operation, reg, value));
  ++page->second;
}

std::vector<std::string> MessagePages::PageText(int camera, Base base) const {
  std::vector<std::string> lines;
  const auto found = entries_.find(camera);
  if (found == entries_.end()) return lines;
  lines.reserve(found->second.size());
  for (const Entry& entry : found->second)
    lines.push_back(PrintRegister(base, entry.operation, entry.reg, entry.value));
  return lines;
}

// Printed text is not converted from one base to another: the pages are written anew from the
// stored numbers. The line count is set to match, so the page limit goes on from what the page now
// holds.
void MessagePages::ComboBox2Select() {
  const Base base = view_.SelectedBase();
  for (const auto& [camera, entries] : entries_) {
    view_.SetPageLines(camera, PageText(camera, base));
    pageLines_[camera] = static_cast<int>(entries.size());
  }
}

void MessagePages::ComboBox1Select(int index) {
  if (index >= 0 && index < cameras_) view_.ShowPage(index + 1);
}

void MessagePages::Button3Click() {
  const int camera = view_.CameraIndex() + 1;
  if (camera < 1 || camera > cameras_) return;
  view_.SetPageLines(camera, {});
  pageLines_[camera] = 0;
}

void MessagePages::Button1Click() { view_.ClearLines(); }

void MessagePages::CheckBox1Click() {
  const std::string value = view_.ShowChecked() ? "1" : "0";
  services_.settings->Put("test", "print_set_register", value, true);
  PostTestEvent("kdm_print_registers", {{"value", value}});
}

// Each dump replaces its file whole in the data folder judged against the root, so a failed one never leaves
// half a file and a name planted in its place is replaced, never written through.
void MessagePages::Button2Click() {
  view_.SetSaveAllEnabled(false);
  FolderRefusal refusal;
  const UniqueFd folder = OpenFolderToWrite(services_.systemRoot, services_.dataFolder, &refusal);
  // Copied at once, since the calls in the loop can change errno before it is used.
  const int folder_error = errno;
  for (int camera = 1; camera <= cameras_; ++camera) {
    const std::string prefix = "save registers for camera" + std::to_string(camera);
    // The lines come from the page as shown, so the file holds the numbers in the base they were
    // printed in.
    const std::vector<std::string> lines = view_.PageLines(camera);
    if (lines.empty()) {
      MessageLines::AddMessage(prefix + ": empty, not saved");
      continue;
    }
    std::string text;
    for (const std::string& line : lines) text += line + kCrLf;
    const std::filesystem::path file = services_.dataFolder / ("registers" + std::to_string(camera) + ".dat");
    // Without the folder no write is tried, and each page that has lines is reported as failed
    // with the folder's error.
    int error = folder.get() < 0 ? folder_error : 0;
    if (error == 0) {
      try {
        ReplaceFileAtomically(folder.get(), file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                              0644);
      } catch (const ReplaceFileError& e) {
        error = e.code().value();
      }
    }
    if (error == 0) {
      MessageLines::AddMessage(prefix + ": success");
    } else {
      MessageLines::AddMessage(prefix + ": failed");
      Tell(FileRefusalText(file, error, &refusal));
    }
  }
  view_.SetSaveAllEnabled(true);
}

// Appends one block; the button shows the outcome until SaveTimer.
void MessagePages::Button4Click() {
  view_.SetSaveButton("Save", false);
  // The block opens with a line break and the time as item 1, so the list's own lines are numbered
  // from 2.
  std::string block = std::string(kCrLf) + "1." + DateTimeToStr(DateTime::Now(*services_.clock)) + kCrLf;
  int number = 2;
  for (const std::string& line : view_.Lines()) block += std::to_string(number++) + ". " + line + kCrLf;
  constexpr mode_t kFileMode = 0644;
  constexpr const char* kName = "messages.kd.dat";
  // Appended to in place, so through the one door in the data folder judged against the root: a link there is
  // followed only where it is the user's own choice, and a file of a second link is never written or re-moded.
  FolderRefusal refusal;
  const UniqueFd folder = OpenFolderToWrite(services_.systemRoot, services_.dataFolder, &refusal);
  UniqueFd file =
      folder.get() < 0 ? UniqueFd() : OpenFileIn(folder.get(), kName, O_WRONLY | O_CREAT | O_APPEND, kFileMode);
  if (file.get() < 0) {
    Tell(FileRefusalText(services_.dataFolder / kName, errno, &refusal));
  } else {
    // In a data folder shared with its group every account of it goes on appending to the one file.
    ShareFileIn(folder.get(), file.get(), kFileMode);
  }
  // A failed Close counts as a failed save, because an error of an earlier write can surface
  // there.
  const bool written = file.get() >= 0 && WriteAll(file.get(), block) && file.Close();
  view_.SetSaveButton(written ? "success" : "error", false);
  view_.StartSaveTimer();
}

void MessagePages::SaveTimer() { view_.SetSaveButton("Save", true); }

void MessagePages::Tell(const std::string& line) {
  if (services_.log != nullptr) services_.log->Write(std::string("[") + kMessageForm + "] " + line);
}

std::size_t MessagePages::Entries(int camera) const {
  const auto found = entries_.find(camera);
  return found == entries_.end() ? 0 : found->second.size();
}

}  // namespace kd
