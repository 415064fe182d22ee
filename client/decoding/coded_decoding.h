#pragma once

// The live decoding of standard cameras' coded frames: one decoder per camera and stream, its state kept
// across frames and fed in order from a key frame.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/core/frame_records.h"
#include "foundation/frame_buffers.h"
#include "foundation/rect.h"

namespace kd {

namespace media {
class VideoDecoder;
}

// One stream of one camera (its main stream or its sub-stream). A frame goes to the decoder only after a key
// frame has started it; a frame left out (no one looked) or refused makes it wait for the next key frame.
// A new stretch (new parameter sets or size) gets a new decoder. One thread at a time.
class StreamDecode {
 public:
  enum class Fed {
    kPicture,  // the frame gave a picture
    kNone,     // decoded, no picture yet
    kWaiting,  // not decoded: the decoder waits for a key frame
    kRefused,  // the decoder refused the frame; it waits for the next key frame
  };

  StreamDecode();
  StreamDecode(const StreamDecode&) = delete;
  StreamDecode& operator=(const StreamDecode&) = delete;
  ~StreamDecode();

  // Decodes a coded frame. A refusal's reason is in `refusal` only the first time in a stretch.
  Fed Feed(const LoaderInfo& frame, std::string& refusal);
  // A frame not decoded: the chain is broken until the next key frame.
  void Skip() { waitingForKey_ = true; }
  // Whether the next frame decodes only if it is a key frame.
  bool WaitsForKey() const { return waitingForKey_; }
  // The last picture, each side divided by `divisor` (at least 1 pixel), as a pooled 24-bit bitmap; empty
  // before a picture.
  KdBitmap Picture(int divisor);
  // The last picture at width x height (each 1 to the picture's own side), made in the one conversion;
  // empty before a picture or for a size outside those bounds.
  KdBitmap PictureAt(int width, int height);
  // The part of the last picture at width x height (each 1 to the decoder's largest side), only its pixels
  // converted; empty before a picture, for a size outside those bounds, or where the picture does not hold
  // the part (none of it inside) or cannot be cut: the caller then takes the whole picture.
  KdBitmap PicturePart(const TRect& part, int width, int height);
  int Width() const;
  int Height() const;

 private:
  std::unique_ptr<media::VideoDecoder> decoder_;
  std::shared_ptr<const StreamStretch> stretch_;
  bool waitingForKey_ = true;
  bool refusalSaid_ = false;  // in this stretch
  bool hasPicture_ = false;
};

// The standard cameras' decoding state shared by the decoders of one set of frame queues: each camera's
// streams and whether a decoder is working on its frames. Claim and Release are called with the frame
// queues' lock held, so that only one decoder at a time takes a camera's coded frames, in their order; a
// claimed camera's streams are the claimer's alone until it lets go.
class CodedCameras {
 public:
  struct Camera {
    StreamDecode main;
    StreamDecode sub;
    bool busy = false;          // under the frame queues' lock
    bool photoWaiting = false;  // a photo asked on a frame that could not decode: the next picture is it
    bool printWaiting = false;  // that photo is printed too
    // A main-stream frame was dropped on its way to the recorder: the next to go is a key frame, as the
    // frames before it would not decode in the archive.
    bool recordingGap = false;
  };

  // The state of the queues at `queues`, made at the first ask and shared while a decoder holds it.
  static std::shared_ptr<CodedCameras> For(const void* queues);

  // The camera's state, now the caller's; null while another decoder holds it.
  Camera* Claim(int camera);
  void Release(Camera& camera) { camera.busy = false; }

 private:
  std::map<int, Camera> cameras_;  // under the frame queues' lock; an entry stays where it is
};

}  // namespace kd
