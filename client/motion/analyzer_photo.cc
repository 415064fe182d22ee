#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/paint/painter_font.h"
#include "client/motion/analyzer.h"
#include "foundation/conversions.h"
#include "foundation/gdi_objects.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"
#include "settings/photo_folder.h"

namespace kd {
namespace {

constexpr int kStampHeight = 30;
constexpr int kStampWidth = 20;
constexpr int kStampWeight = 400;
constexpr int kDescriptionTop = 35;
constexpr ColorRef kStampColour = Rgb(255, 0, 0);
constexpr int kPhotoQuality = 100;

}  // namespace

void Analyzer::SavePhoto() {
  const LCommonInfo& f = current;
  if (f.IsCoded()) {
    SaveDecodedPhoto();
    return;
  }
  if (f.stream.IsEmpty()) return;
  const std::string stamp = DateToFileText(f.time) + "@" + TimeToFileText(f.time);

  PhotoWriter::Place place;
  try {
    place = photoWriter.Prepare(Settings()->GetSystemRootFolder(), Settings()->GetCommon(cpPHOTO_FOLDER), f.camera,
                                DateToFileText(f.time), TimeToFileText(f.time) + ".jpg");
  } catch (const EKDException&) {
    return;  // the writer has said so in the log
  }
  const std::filesystem::path& file = place.file;

  // The frame's bytes are only read: the decoders and the publishing may hold the same buffer.
  const GMemoryStream& jpeg = *f.stream.GetStream()->GetStream();
  const char* const own_bytes = jpeg.GetBuffer();
  const std::uint32_t own_size = jpeg.GetSize();
  photoBuffer.SetSize(own_size);
  photoBuffer.SetPosition(0);
  photoBuffer.Write(own_bytes, own_size);
  photoBuffer.SetPosition(0);

  // A stamp on a picture that failed to decode would land on the previous photo's picture: the frame is
  // kept as it came instead, so the file never shows another moment under this one's name.
  try {
    photoCodec.Decompress(photoBuffer, &photoPicture, 1, 1, 1, 0);
  } catch (const std::exception& e) {
    Note("photo " + file.string() + " is kept unstamped: the frame does not decode (" + e.what() + ")");
    WritePhoto(place, own_bytes, own_size);
    return;
  }

  if (!stampFont) stampFont = std::make_unique<PainterFont>("Arial", kStampHeight, kStampWeight, kStampWidth);
  photoPicture.TextOut(0, 0, stamp, *stampFont, kStampColour);
  const std::string description = CameraText(f.camera, cmDESCRIPTION);
  if (!description.empty()) photoPicture.TextOut(0, kDescriptionTop, description, *stampFont, kStampColour);

  photoBuffer.SetPosition(0);
  try {
    photoCodec.Compress(photoPicture, photoBuffer, kPhotoQuality, 1);
  } catch (const std::exception& e) {
    Note("photo " + file.string() + " is kept unstamped: the stamped picture does not encode (" + e.what() + ")");
    WritePhoto(place, own_bytes, own_size);
    return;
  }
  WritePhoto(place, photoBuffer.GetBuffer(), photoBuffer.GetSize());
}

// A standard camera's frame is no picture by itself: its decoder gave the decoded one, which is stamped and
// encoded as the maker's cameras' photos are.
void Analyzer::SaveDecodedPhoto() {
  const LCommonInfo& f = current;
  const WinBitmap* decoded = f.bitmap.GetBitmap();
  if (decoded == nullptr || decoded->BitsPerPixel() != 24) return;
  // The stamp goes on a copy: the live view and the motion window may hold the same picture.
  photoPicture.SetBitsPerPixel(24);
  photoPicture.SetSize(decoded->Width(), decoded->Height());
  const auto row_bytes = static_cast<std::size_t>(decoded->Width()) * 3;
  for (int row = 0; row < decoded->Height(); ++row)
    std::memcpy(photoPicture.ScanLine(row), decoded->ScanLine(row), row_bytes);
  if ((f.flags & kFramePrint) != 0) PrintDecodedPhoto();
  PhotoWriter::Place place;
  try {
    place = photoWriter.Prepare(Settings()->GetSystemRootFolder(), Settings()->GetCommon(cpPHOTO_FOLDER), f.camera,
                                DateToFileText(f.time), TimeToFileText(f.time) + ".jpg");
  } catch (const EKDException&) {
    return;  // the writer has said so in the log
  }
  const std::string stamp = DateToFileText(f.time) + "@" + TimeToFileText(f.time);
  if (!stampFont) stampFont = std::make_unique<PainterFont>("Arial", kStampHeight, kStampWeight, kStampWidth);
  photoPicture.TextOut(0, 0, stamp, *stampFont, kStampColour);
  const std::string description = CameraText(f.camera, cmDESCRIPTION);
  if (!description.empty()) photoPicture.TextOut(0, kDescriptionTop, description, *stampFont, kStampColour);
  photoBuffer.SetSize(0);
  photoBuffer.SetPosition(0);
  try {
    photoCodec.Compress(photoPicture, photoBuffer, kPhotoQuality, 1);
  } catch (const std::exception& e) {
    Note("photo " + place.file.string() + " is not written: the decoded picture does not encode (" + e.what() + ")");
    return;
  }
  WritePhoto(place, photoBuffer.GetBuffer(), photoBuffer.GetSize());
}

// The print thread prints JPEG frames and puts its own date and text on them: it gets the decoded picture
// unstamped, as a maker's camera's frame comes to it.
void Analyzer::PrintDecodedPhoto() {
  if (printQueue == nullptr) return;
  const LCommonInfo& f = current;
  photoBuffer.SetSize(0);
  photoBuffer.SetPosition(0);
  try {
    photoCodec.Compress(photoPicture, photoBuffer, kPhotoQuality, 1);
  } catch (const std::exception& e) {
    Note(std::string("a print of camera ") + std::to_string(f.camera) +
         " is not made: the decoded picture does not encode (" + e.what() + ")");
    return;
  }
  LoaderInfo printed;
  printed.camera = f.camera;
  printed.time = f.time;
  printed.flags = kFramePhoto;
  printed.stream = KdStream(static_cast<int>(photoBuffer.GetSize()));
  GMemoryStream& bytes = *printed.stream.GetStream()->GetStream();
  bytes.SetSize(0);
  bytes.SetPosition(0);
  bytes.Write(photoBuffer.GetBuffer(), photoBuffer.GetSize());
  bytes.SetPosition(0);
  printQueue->Push(printed);
}

void Analyzer::WritePhoto(const PhotoWriter::Place& place, const char* bytes, std::uint32_t size) {
  try {
    photoWriter.Write(place, {reinterpret_cast<const std::uint8_t*>(bytes), size});
  } catch (const EKDException&) {
    return;  // the writer has said so in the log
  }
  // The operator's Photo > Save learns here that its photo is on disk.
  Mailbox().Print("Photo saved: " + place.file.string());
}

}  // namespace kd
