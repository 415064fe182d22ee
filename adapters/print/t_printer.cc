/*
 * Turns a caller's drawing function into a one-page job, either on a system printer or as a PDF
 * file; a non-empty pdf_folder in the settings chooses the PDF path. Both paths open a QPainter,
 * run the start hook, wrap the painter in a canvas for the drawing function and then end the
 * painter by hand to learn whether the job succeeded. Refusals by the device or the folder leave
 * as EPrinter through one helper, while an exception from the drawing function passes through
 * unchanged.
 */
#include "adapters/print/t_printer.h"

#include <QBuffer>
#include <QDateTime>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "adapters/print/printer_canvas.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"

namespace kd {

namespace {

// QPrinter's high resolution for PDF output, so a PDF page has as many pixels as a print would.
constexpr int kPdfResolution = 1200;

QPageLayout DefaultLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

std::string PrinterName(const PrinterSettings& settings) {
  if (!settings.pdf_folder.empty()) return "PDF folder " + settings.pdf_folder.string();
  return settings.printer.empty() ? std::string("default printer") : settings.printer;
}

// Always throws, so the checks that call it need no return of their own.
[[noreturn]] void Refuse(const PrinterSettings& settings, const std::string& why) {
  throw EPrinter("Printer \"" + PrinterName(settings) + "\": " + why);
}

}  // namespace

TPrinter::TPrinter(PrinterSettings settings, bool has_device, std::string refusal)
    : has_device_(has_device), refusal_(std::move(refusal)), settings_(std::move(settings)) {}

std::unique_ptr<TPrinter> TPrinter::SystemDefault() {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  PrinterSettings settings;
  settings.layout = DefaultLayout();
  if (info.isNull()) return std::unique_ptr<TPrinter>(new TPrinter(std::move(settings), false));
  settings.printer = info.printerName().toStdString();
  // Made only to read the page layout this printer starts with; each job makes its own QPrinter.
  QPrinter printer(info, QPrinter::HighResolution);
  settings.layout = printer.pageLayout();
  return std::unique_ptr<TPrinter>(new TPrinter(std::move(settings), true));
}

std::unique_ptr<TPrinter> TPrinter::PdfFolder(std::filesystem::path folder, const std::filesystem::path& system_root,
                                              std::string refusal) {
  PrinterSettings settings;
  settings.layout = DefaultLayout();
  // Has to come before the next line, which moves the folder away.
  settings.pdf_anchor = LiesBelow(system_root, folder) ? system_root : folder;
  settings.pdf_folder = std::move(folder);
  return std::unique_ptr<TPrinter>(new TPrinter(std::move(settings), true, std::move(refusal)));
}

PrinterSettings TPrinter::Settings() const {
  std::lock_guard hold(settings_lock_);
  return settings_;
}

void TPrinter::SetSettings(const PrinterSettings& settings) {
  std::lock_guard hold(settings_lock_);
  settings_ = settings;
}

void TPrinter::SetOrientation(QPageLayout::Orientation orientation) {
  // Changes the layout in place under one lock. Reading with Settings() and writing back with
  // SetSettings() could undo a change made in between.
  std::lock_guard hold(settings_lock_);
  settings_.layout.setOrientation(orientation);
}

QRect TPrinter::PageRect() const {
  const PrinterSettings settings = Settings();
  // The same resolution PrintPdf gives its writer, so this rectangle matches the canvas's
  // coordinates. An A4 page without margins is about 9,900 by 14,000 pixels.
  if (!settings.pdf_folder.empty()) return settings.layout.paintRectPixels(kPdfResolution);
  const std::unique_ptr<QPrinter> printer = MakeQPrinter(settings);
  return printer->pageLayout().paintRectPixels(printer->resolution());
}

void TPrinter::SetJobStartHookForTesting(std::function<void()> hook) {
  std::lock_guard hold(job_lock_);
  job_start_hook_ = std::move(hook);
}

// Called with job_lock_ held by PrintPage, which is why the hook is read without locking here.
void TPrinter::JobStarted() {
  if (job_start_hook_) job_start_hook_();
}

void TPrinter::PrintPage(std::string_view title, const std::function<void(WindowCanvas& page)>& draw) {
  // Held while `draw` runs, so `draw` must not call PrintPage or SetJobStartHookForTesting on this
  // printer: the mutex is not recursive. The settings have their own lock and stay reachable.
  std::lock_guard job(job_lock_);
  const PrinterSettings settings = Settings();
  if (!settings.pdf_folder.empty()) {
    PrintPdf(settings, title, draw);
  } else {
    PrintDevice(settings, title, draw);
  }
}

std::filesystem::path TPrinter::NextPdfName(const std::filesystem::path& folder) {
  char number[16];
  // The count starts at 000001 for each TPrinter and keeps names apart within one second; a job
  // that fails later still uses up its number. Six digits are a minimum, and the ten of a full
  // 32-bit count still fit the buffer.
  std::snprintf(number, sizeof number, "%06u", ++pdf_number_);
  const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  return folder / ("SnapShot-" + stamp + "-" + number + ".pdf");
}

void TPrinter::PrintPdf(const PrinterSettings& settings, std::string_view title,
                        const std::function<void(WindowCanvas& page)>& draw) {
  if (!refusal_.empty()) Refuse(settings, refusal_);
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so a path that cannot be
  // examined also ends in EPrinter.
  if (!std::filesystem::is_directory(settings.pdf_folder, error)) Refuse(settings, "the folder does not exist");
  const std::filesystem::path path = NextPdfName(settings.pdf_folder);
  // Into the folder as the programs write into it: a refused one is never written into, and the file replaces
  // whatever is in its place by a rename, never writing through it.
  FolderRefusal refusal;
  const UniqueFd folder = OpenFolderToWrite(settings.pdf_anchor, settings.pdf_folder, &refusal);
  // errno must still be the one OpenFolderToWrite left, so no other system call belongs between
  // the two lines.
  if (folder.get() < 0) Refuse(settings, FileRefusalText(path, errno, &refusal));
  // The document is made in memory and written through one durable replace, so a reader never sees half a file.
  QByteArray bytes;
  {
    // Buffer, writer and painter are destroyed in reverse order, so the painter goes before what
    // it paints on, also when `draw` throws. In that case the function is left before any file is
    // written.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kPdfResolution);
    writer.setPageLayout(settings.layout);
    writer.setTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    writer.setCreator("Kaleidan");
    QPainter painter;
    if (!painter.begin(&writer) || !painter.isActive()) Refuse(settings, "the document cannot be started");
    JobStarted();
    PrinterCanvas canvas(painter);
    draw(canvas);
    // Ending the painter completes the document in `bytes`, so it has to happen before the bytes
    // are written out.
    if (!painter.end()) Refuse(settings, "the document cannot be finished");
  }
  try {
    ReplaceFileAtomically(
        folder.get(), path,
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())}, 0644);
  } catch (const std::system_error& e) {
    Refuse(settings, FileRefusalText(path, e.code().value()));
  }
}

void TPrinter::PrintDevice(const PrinterSettings& settings, std::string_view title,
                           const std::function<void(WindowCanvas& page)>& draw) {
  const std::unique_ptr<QPrinter> printer = MakeQPrinter(settings);
  printer->setDocName(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
  // Tested before the painter begins, so a missing printer is reported as such and not as a job
  // that would not start.
  if (!printer->isValid()) Refuse(settings, "not found");
  QPainter painter;
  if (!painter.begin(printer.get()) || !painter.isActive()) Refuse(settings, "the job cannot be started");
  JobStarted();
  PrinterCanvas canvas(painter);
  draw(canvas);
  // The destructor would end the painter too, but its result would be lost.
  if (!painter.end()) Refuse(settings, "the job cannot be finished");
}

std::unique_ptr<QPrinter> MakeQPrinter(const PrinterSettings& settings) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!settings.pdf_folder.empty()) {
    printer->setOutputFormat(QPrinter::PdfFormat);
  } else if (!settings.printer.empty()) {
    printer->setPrinterName(QString::fromStdString(settings.printer));
  }
  // Set after the format or printer name, so the layout is applied to the chosen device and not to
  // the default one.
  printer->setPageLayout(settings.layout);
  return printer;
}

PrinterSettings ReadQPrinter(const QPrinter& printer, PrinterSettings base) {
  base.layout = printer.pageLayout();
  // In folder mode the stored printer name is kept, since this QPrinter was set to PDF output and
  // not to that printer. The folder and its anchor pass through from `base` unchanged.
  if (base.pdf_folder.empty()) base.printer = printer.printerName().toStdString();
  return base;
}

}  // namespace kd
