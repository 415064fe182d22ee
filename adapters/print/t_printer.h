#pragma once

#include <QPageLayout>
#include <QRect>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/class_library.h"
#include "foundation/gdi_objects.h"

class QPrinter;

namespace kd {

// A job the device refused; the message names the printer.
class EPrinter : public Exception {
 public:
  using Exception::Exception;
};

struct PrinterSettings {
  std::string printer;               // the system's printer name; empty: the default printer
  QPageLayout layout;                // paper, orientation and margins
  std::filesystem::path pdf_folder;  // not empty: each job is a PDF file in this folder
  std::filesystem::path pdf_anchor;  // what pdf_folder is judged against (see PdfFolder)
};

// The client's one printer. Any thread may print; one job at a time; the settings lie under the object's own
// lock and every job works on one whole copy of them, so the set-up dialog may change them meanwhile.
class TPrinter {
 public:
  // HasDevice() false without a default printer.
  static std::unique_ptr<TPrinter> SystemDefault();
  // Each job a PDF file in `folder`, written into it as the programs write into a folder below `system_root`
  // when it lies there (OpenFolderToWrite: judged against the root, a refused folder never written into), else
  // as its own anchor: the user's choice, taken as it is.
  // `refusal`, when not empty, is why the folder takes no page (a program run as root on a folder another
  // account may write or change): every job is refused with it.
  static std::unique_ptr<TPrinter> PdfFolder(std::filesystem::path folder,
                                             const std::filesystem::path& system_root = {}, std::string refusal = {});

  bool HasDevice() const { return has_device_; }
  PrinterSettings Settings() const;
  void SetSettings(const PrinterSettings& settings);
  void SetOrientation(QPageLayout::Orientation orientation);
  // The printable area of one page in device pixels, at the device's resolution.
  QRect PageRect() const;
  // One document of one page titled `title`; `draw` paints on its canvas. EPrinter when the device refuses, or
  // the PDF file cannot be written (its message then holds the file's one log line, FileRefusalText).
  void PrintPage(std::string_view title, const std::function<void(WindowCanvas& page)>& draw);

  // Runs on the printing thread once the job's page is open, before `draw`.
  void SetJobStartHookForTesting(std::function<void()> hook);

 private:
  TPrinter(PrinterSettings settings, bool has_device, std::string refusal = {});
  void PrintPdf(const PrinterSettings& settings, std::string_view title,
                const std::function<void(WindowCanvas& page)>& draw);
  void PrintDevice(const PrinterSettings& settings, std::string_view title,
                   const std::function<void(WindowCanvas& page)>& draw);
  void JobStarted();
  std::filesystem::path NextPdfName(const std::filesystem::path& folder);

  const bool has_device_;
  const std::string refusal_;
  mutable std::mutex settings_lock_;  // guards settings_
  PrinterSettings settings_;
  std::mutex job_lock_;  // one job at a time; guards job_start_hook_
  std::function<void()> job_start_hook_;
  std::atomic<unsigned> pdf_number_{0};
};

// The QPrinter the set-up dialog works on, made from the settings, and the settings it leaves behind.
std::unique_ptr<QPrinter> MakeQPrinter(const PrinterSettings& settings);
PrinterSettings ReadQPrinter(const QPrinter& printer, PrinterSettings base);

}  // namespace kd
