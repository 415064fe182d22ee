#pragma once

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

namespace kd {

// What poppler-utils read from a PDF file the printer wrote.
struct PdfInfo {
  std::string title;
  int pages = 0;
  double width_points = 0;  // of the first page
  double height_points = 0;
};

// pdfinfo's view of the file; pages 0 when it cannot be read.
PdfInfo ReadPdfInfo(const std::filesystem::path& file);
// The first page rasterised by pdftoppm at `dpi`; a null image when that fails.
QImage RasterisePdf(const std::filesystem::path& file, int dpi);
// The folder's "SnapShot-*.pdf" files, in their running order.
std::vector<std::filesystem::path> SnapShotFiles(const std::filesystem::path& folder);

}  // namespace kd
