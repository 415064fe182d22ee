// Snapshots: live cameras by asking their loader, archive cameras by writing the frame the window holds.

#include <filesystem>
#include <string>

#include "client/core/frame_queues.h"
#include "client/core/kd_event_queue.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/g_img_frm_modes.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "settings/kd_setup.h"
#include "settings/photo_folder.h"

namespace kd {

namespace {

constexpr int kArchivePhotoQuality = 100;  // as the analysis writes a live photo

// Sets the snapshot marker for one camera and clears it on every way out.
class SnapshotMarkerGuard {
 public:
  SnapshotMarkerGuard(int& marker, int camera) : marker_(marker) { marker_ = camera; }
  ~SnapshotMarkerGuard() { marker_ = 0; }
  SnapshotMarkerGuard(const SnapshotMarkerGuard&) = delete;
  SnapshotMarkerGuard& operator=(const SnapshotMarkerGuard&) = delete;

 private:
  int& marker_;
};

}  // namespace

void TGImgFrm::TakePhoto(PHOTO_MODE mode, int camera) {
  if (!CommandAllowed(mode == kPhotoSavePrint ? "photo save/print" : "photo save")) return;
  const int first = camera == 0 ? 1 : camera;
  const int last = camera == 0 ? settings_->GetCameraCount() : camera;
  for (int c = first; c <= last; ++c) {
    const auto source = imageSources_.find(c);
    if (source == imageSources_.end()) continue;
    if (source->second.Get() == kLive) {
      Event event("kdm_photo", Event::kDefaultPriority);
      event.Set("cam", std::to_string(c));
      event.Set("mode", std::to_string(static_cast<int>(mode)));
      PostEvent(event);
    } else if (source->second.Get() == kArchive) {
      try {
        SaveArchivePhoto(c, mode);
      } catch (const std::exception& e) {
        // A photo that cannot be written costs that one photo, never the client.
        PostPrintMessage(std::string("Error on save photo: ") + e.what());
      }
    }
  }
}

void TGImgFrm::SaveArchivePhoto(int camera, PHOTO_MODE mode) {
  LCommonInfo& frame = storedPictures_[kArchive][camera];
  // A standard camera's frame comes from the player as its decoded picture: the photo is that picture as JPEG.
  if (frame.stream.IsEmpty() && !frame.bitmap.IsEmpty()) {
    SaveArchivePicturePhoto(camera, mode);
    return;
  }
  if (frame.stream.IsEmpty() || frame.stream.GetStream()->GetSize() == 0) return;
  const PhotoWriter::Place place =
      photoWriter_.Prepare(settings_->GetSystemRootFolder(), settings_->GetCommon(cpPHOTO_FOLDER), camera, {},
                           DateTimeToFileText(frame.time) + ".jpg");
  GHSTMemoryStream& bytes = *frame.stream.GetStream();
  bytes.SetPosition(0);
  photoWriter_.Write(
      place, {reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), static_cast<std::size_t>(bytes.GetSize())});
  // The window writes this photo itself, so it confirms it; a live camera's is confirmed by the analyser.
  PostPrintMessage("Photo saved: " + place.file.string());
  if (mode == kPhotoSavePrint && printQueue_ != nullptr) printQueue_->Push(frame);
}

void TGImgFrm::SaveArchivePicturePhoto(int camera, PHOTO_MODE mode) {
  const LCommonInfo& frame = storedPictures_[kArchive][camera];
  WinBitmap* picture = frame.bitmap.GetBitmap();
  if (picture == nullptr || picture->Width() <= 0 || picture->Height() <= 0) return;
  GMemoryStream jpeg;
  ImcodecImport codec;
  codec.Compress(*picture, jpeg, kArchivePhotoQuality, 1);
  const PhotoWriter::Place place =
      photoWriter_.Prepare(settings_->GetSystemRootFolder(), settings_->GetCommon(cpPHOTO_FOLDER), camera, {},
                           DateTimeToFileText(frame.time) + ".jpg");
  photoWriter_.Write(
      place, {reinterpret_cast<const std::uint8_t*>(jpeg.GetBuffer()), static_cast<std::size_t>(jpeg.GetSize())});
  PostPrintMessage("Photo saved: " + place.file.string());
  if (mode != kPhotoSavePrint || printQueue_ == nullptr) return;
  // The print thread prints JPEG frames: it gets the same picture as one.
  LoaderInfo printed;
  printed.camera = camera;
  printed.time = frame.time;
  printed.source = frame.source;
  printed.stream = KdStream(static_cast<int>(jpeg.GetSize()));
  GMemoryStream& bytes = *printed.stream.GetStream()->GetStream();
  bytes.SetSize(0);
  bytes.SetPosition(0);
  bytes.Write(jpeg.GetBuffer(), jpeg.GetSize());
  bytes.SetPosition(0);
  printQueue_->Push(printed);
}

void TGImgFrm::PhotoSaveClick() {
  // One refusal, not one per camera.
  if (!CommandAllowed("photo save")) return;
  const int camera = CameraUnderPointer();
  const int first = camera == 0 ? 1 : camera;
  const int last = camera == 0 ? settings_->GetCameraCount() : camera;
  for (int c = first; c <= last; ++c) {
    SnapshotMarkerGuard marker(snapshotMarker_, c);
    TakePhoto(kPhotoSave, c);
  }
}

void TGImgFrm::PhotoSavePrintClick() {
  const int camera = CameraUnderPointer();
  if (camera != 0) TakePhoto(kPhotoSavePrint, camera);
}

void TGImgFrm::Photos1Click() {
  if (ArchiveAllowed("photo browse")) view_.OpenLocalFile(settings_->GetCommon(cpPHOTO_FOLDER));
}

void TGImgFrm::Printer1Click() {
  if (CommandAllowed("printer setup")) view_.ShowPrinterSetup();
}

void TGImgFrm::Menu1Popup() {
  std::error_code error;
  const bool rights = !hasArchiveRights_ || hasArchiveRights_();
  view_.SetPhotoItemsEnabled(rights && std::filesystem::is_directory(settings_->GetCommon(cpPHOTO_FOLDER), error));
}

void TGImgFrm::ToolButton13Click() {
  if (peers_.cameraTree == nullptr) return;
  const int camera = peers_.cameraTree->GetSelectedCamera();
  if (camera != 0) TakePhoto(kPhotoSave, camera);
}

}  // namespace kd
