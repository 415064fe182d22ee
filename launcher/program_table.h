#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kd {

// One program of the suite as the launcher lists it; the texts are the language file's keys.
struct ProgramEntry {
  std::string_view executable;
  std::string_view title;
  std::string_view description;
  // The tile waits until the client's settings file exists.
  bool needs_settings;
};

inline constexpr std::array<ProgramEntry, 4> kProgramTable = {{
    {"Camseeder", "Camseeder", "Setup cameras", false},
    {"Kaleidan", "Kaleidan", "Live video", true},
    {"Reelsmith", "Reelsmith", "Make videoclips from archive", true},
    {"Flashwright", "Camera Upgrade", "Camera Firmware/Harware", false},
}};

inline constexpr std::string_view kInstanceGuid = "6C2E1F95-B37D-4A08-9F61-E5D48A0C3B17";
inline constexpr std::string_view kInstanceMutexName = "Global\\6C2E1F95-B37D-4A08-9F61-E5D48A0C3B17";
inline constexpr unsigned kWakeMessage = 0x8001;

// "form_" and the instance GUID without its dashes: the name a second start finds the first copy by.
std::string InstanceWindowName();

// Where a tile's parts sit for a window of outer width `window_width`. The products are truncated in
// extended precision, so the button is 29 high, not 30.
struct TileGeometry {
  static constexpr int kHeight = 50;
  int width;
  int button_width;
  int button_height;
  int button_left;
  int button_top;
  int title_height;
  int description_left;
  int description_width;
  // The description label's top edge sits at the tile's middle.
  int DescriptionTop(int label_height) const { return (kHeight - label_height) / 2 + label_height / 2; }
};
TileGeometry ComputeTileGeometry(int window_width);

}  // namespace kd
