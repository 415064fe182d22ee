#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd {

class DriveTable;
class KDSetup;

// A clip of the recordings for the web interface, written by the clip export tool's own exporter, with its
// default choices (the "MSVC" compressor, a frame period of 1000 ms, full size).
struct WebClip {
  enum class Result { kWritten, kNone, kFailed };
  // Writes camera's frames from `from` to `to` (local milliseconds, whole seconds as the exporter takes them,
  // `to` excluded) into `file`, stamped with their times when asked and the program has a GUI application; kNone when
  // the range holds no frame. `why` gets the exporter's last status.
  static Result Write(KDSetup& setup, DriveTable& drives, int camera, std::int64_t from, std::int64_t to, bool stamp,
                      const std::filesystem::path& file, std::string& why);
};

}  // namespace kd
