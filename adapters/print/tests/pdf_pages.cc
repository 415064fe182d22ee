/*
 * Lets print tests look into finished PDF files by running pdfinfo and pdftoppm, and lists the
 * files a folder printer has made. A failing exit code gives an untouched PdfInfo or a null image
 * instead of an exception, so the caller's own checks must notice it.
 */
#include "adapters/print/tests/pdf_pages.h"

#include <algorithm>
#include <sstream>

#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace kd {

PdfInfo ReadPdfInfo(const std::filesystem::path& file) {
  PdfInfo info;
  const ProgramOutput output = RunProgram({"/usr/bin/pdfinfo", file.string()});
  if (output.exit_code != 0) return info;
  std::istringstream lines(output.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first colon only, so a title such as "a: b" stays whole.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // For a value of spaces only the search gives npos, and erase then empties the string.
    value.erase(0, value.find_first_not_of(' '));
    if (key == "Title") info.title = value;
    if (key == "Pages") info.pages = std::stoi(value);
    // Reads the two numbers of a value like "595 x 842 pts" and ignores the rest.
    if (key == "Page size") std::sscanf(value.c_str(), "%lf x %lf", &info.width_points, &info.height_points);
  }
  return info;
}

QImage RasterisePdf(const std::filesystem::path& file, int dpi) {
  // Removed on return, so the image has to be loaded before that; -singlefile makes the output
  // name exactly page.png.
  TempFolder folder;
  const std::filesystem::path stem = folder / "page";
  const ProgramOutput output =
      RunProgram({"/usr/bin/pdftoppm", "-png", "-singlefile", "-r", std::to_string(dpi), file.string(), stem.string()});
  if (output.exit_code != 0) return {};
  return QImage(QString::fromStdString(stem.string() + ".png")).convertToFormat(QImage::Format_RGB32);
}

std::vector<std::filesystem::path> SnapShotFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  // With the error code a missing folder gives an empty list instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("SnapShot-") && name.ends_with(".pdf")) files.push_back(entry.path());
  }
  // The running number is the last part and zero-padded, so the names sort in print order within a second;
  // sorting on it alone keeps the order across a change of second.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    const std::string x = a.stem().string(), y = b.stem().string();
    return x.substr(x.rfind('-')) < y.substr(y.rfind('-'));
  });
  return files;
}

}  // namespace kd
