#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setuptool/camera_info.h"
#include "setuptool/ini_cameras.h"
#include "setuptool/setup_view.h"

namespace kd {

class SetupEngine;
class SystemRoot;
class TextTranslator;

// Control characters (below 0x20, and 0x7F) become blanks: the settings store refuses line breaks in values,
// so one pasted into a description would make every export fail.
std::string BlankControlCharacters(std::string_view text);

// A line of CameraList.txt and CameraListAll.txt: position, MAC, address, model text with the camera's
// flags, the description with its control characters blanked; CR LF.
std::string CameraFileLine(int position, const CameraInfo& camera);

// A former camera section that a save would remove or write over without carrying its keys, with the keys of
// the client's that would go.
struct LostSection {
  std::string name;
  std::vector<std::string> keys;
};
// Asked before such a save; false calls it off.
using ConfirmLoss = std::function<bool(const std::vector<LostSection>&)>;

// Writes the installed cameras of `cameras` (state 1 or more, in the set's order) into `data_folder`:
// CameraList.txt first, one CR LF line per camera (a list that cannot be written is skipped), then
// Kaleidan.ini, numbered afresh from camera1, a four-sensor camera taking four sections. Every former section
// whose "mac" names a camera is dropped; a single-sensor camera carries the keys of its MAC's last section in
// byte order of the names, a four-sensor camera its former sections in ascending number, one per sensor. A
// camera no section names by MAC is recognised by `answered` (RecogniseByAddress in the .cc) and carries
// those keys the same way. Other sections stay. When the save would lose keys of former sections, `confirm`
// (when given) is asked first: false, and nothing is written. The file changes once, through the store's
// save under its lock; a failed save throws the store's exception and leaves the file as it was.
// `iniCameras` is rebuilt from the file first. Both files are reached from `anchor`, the system root (empty:
// none; see Setup2): a data folder the door refuses gets neither. True when written.
bool ExportCameraList(const CameraSet& cameras, const std::filesystem::path& data_folder, IniCameraMap& iniCameras,
                      const AnsweredAddresses& answered = {}, const ConfirmLoss& confirm = {},
                      const std::filesystem::path& anchor = {});

// The engine's export: the data folder made when missing, a save that would lose former sections' keys asked
// about in the view's question box, then the status "Ini file created, camera list exported" for 250 ms and
// `resultsSaved`. A failed save throws before either; a save called off returns false.
bool ExportCameraList(SetupEngine& engine, const SystemRoot& root, TextTranslator& translator);

// The question before a save that would lose `lost`: a few of the sections with a few of their keys each.
std::u16string LossQuestion(TextTranslator& translator, const std::vector<LostSection>& lost);

// The two exits of the main window. `save` runs the export (false: called off, the window stays);
// `show_error` shows a failed save's text.
struct ExitActions {
  std::function<bool()> save;
  std::function<void(const std::string&)> show_error;
};

// "Save / Exit": the export when there is something unsaved; true when the window may close.
bool SaveExitButtonClick(SetupEngine& engine, const ExitActions& actions);

// The window's close query: asks only when results are unsaved; true when the window may close.
bool FormCloseQuery(SetupEngine& engine, const ExitActions& actions, const std::function<SaveAnswer()>& ask);

}  // namespace kd
