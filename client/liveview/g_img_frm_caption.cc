// The title band's caption: the producer's name drawn once onto images/caption.bmp and kept as
// images/saved.bmp, which later starts show unchanged.

#include <QFont>
#include <filesystem>
#include <system_error>

#include "adapters/paint/painter_font.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// The caption's font: cells 12 pixels high, 7 wide on average, as heavy as the drawing layer goes.
constexpr int kCaptionCellHeight = 12;
constexpr int kCaptionAverageWidth = 7;
constexpr int kCaptionTextX = 10;
constexpr int kCaptionTextY = 10;

}  // namespace

std::u16string TGImgFrm::TitleText() const {
  const std::u16string product = language_ != nullptr ? language_->Translate(u"Kestrova") : u"Kestrova";
  return ToWideChar(settings_->GetProducer().GetName()) + u" " + product;
}

void TGImgFrm::MakeCaption() {
  const std::string title = ToUtf8(TitleText());
  const std::filesystem::path images = std::filesystem::path(settings_->GetAppFolder()) / "images";
  const std::filesystem::path saved = images / "saved.bmp";
  WinBitmap picture;
  bool loaded = false;
  std::error_code error;
  if (std::filesystem::exists(saved, error)) {
    // The cache stays as it was written, whatever the producer or language is now.
    try {
      picture.LoadFromFile(saved);
      loaded = true;
    } catch (const EWBitmap&) {
      // The band keeps its own picture.
    }
  } else {
    try {
      picture.LoadFromFile(images / "caption.bmp");
      loaded = true;
      const PainterFont font("Arial", kCaptionCellHeight, QFont::Black, kCaptionAverageWidth);
      // The application folder may be read-only: then the picture just drawn is shown without a cache.
      if (picture.TextOut(kCaptionTextX, kCaptionTextY, title, font, Rgb(255, 255, 255))) picture.SaveToFile(saved);
    } catch (const EWBitmap&) {
      // No background to draw on: the band keeps its own picture.
    }
  }
  view_.ApplyCaption(loaded ? &picture : nullptr, CaptionWidth(title));
}

}  // namespace kd
