#include "setuptool/camera_export.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "client/core/types/camera_model.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "foundation/kdexception.h"
#include "platform/fd/durable_write.h"
#include "settings/setup2.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

constexpr mode_t kListMode = 0644;
constexpr std::chrono::milliseconds kSavedPause{250};

// A section's camera number as the index reads it: the text after "camera" (after the fifth character when
// the name lacks it); nothing when that is no number.
std::optional<int> SectionNumber(const std::string& name) {
  const std::size_t at = name.find("camera");
  const std::size_t from = at == std::string::npos ? 5 : at + 6;
  try {
    return StrToIntAnyBase(from < name.size() ? std::string_view(name).substr(from) : std::string_view());
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// The former sections of one MAC: (number, name) ascending by number, then name.
using FormerSections = std::vector<std::pair<int, std::string>>;

// Every section the index would recognise, by MAC.
std::map<Ethernet, FormerSections> RecognisedSections(const Setup2::Sections& all) {
  std::map<Ethernet, FormerSections> found;
  for (const auto& [name, keys] : all) {
    const auto mac_key = keys.find("mac");
    if (mac_key == keys.end()) continue;
    const std::optional<int> number = SectionNumber(name);
    if (!number) continue;
    try {
      found[Ethernet(mac_key->second.text)].emplace_back(*number, name);
    } catch (const Exception&) {
      // A MAC that does not convert leaves the section unrecognised.
    }
  }
  for (auto& [mac, sections] : found) std::sort(sections.begin(), sections.end());
  return found;
}

std::string SectionName(int number) { return "camera" + std::to_string(number); }

}  // namespace

std::string BlankControlCharacters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

std::string CameraFileLine(int position, const CameraInfo& camera) {
  return std::to_string(position) + " " + camera.mac.ToString() + " " + camera.ip.ToString() + " " +
         GetModelText(camera.model, camera.autoIris, camera.mSuffix) + " " +
         BlankControlCharacters(camera.description) + "\r\n";
}

void ExportCameraList(const CameraSet& cameras, const std::filesystem::path& data_folder, IniCameraMap& iniCameras) {
  std::vector<const CameraInfo*> exported;
  for (const CameraInfo& camera : cameras) {
    if (camera.state >= kInstalled) exported.push_back(&camera);
  }

  std::string list;
  for (std::size_t i = 0; i < exported.size(); ++i) {
    list += CameraFileLine(static_cast<int>(i + 1), *exported[i]);
  }
  try {
    // The settings save that follows flushes the same folder.
    ReplaceFileAtomically(data_folder / "CameraList.txt", list, kListMode, FolderSync::kSkip);
  } catch (const std::system_error&) {
    // The list is a convenience; the client's file is what counts.
  }

  Setup2 store(data_folder / "Kaleidan.ini");
  const Setup2::Sections former = store.GetAll();
  ReadIniCameras(former, iniCameras);
  const std::map<Ethernet, FormerSections> recognised = RecognisedSections(former);

  // Each section's target and the former section whose keys it carries (none: empty).
  struct Target {
    const CameraInfo* camera;
    std::string section;
    std::string carried;
  };
  std::vector<Target> targets;
  int next = 1;
  for (const CameraInfo* camera : exported) {
    const int sensors = SensorCount(camera->model);
    const auto own = recognised.find(camera->mac);
    for (int s = 0; s < sensors; ++s) {
      std::string carried;
      if (own != recognised.end()) {
        if (sensors == 1) {
          // The index's section: the last of the MAC's sections in byte order of the names.
          carried = std::max_element(own->second.begin(), own->second.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->second;
        } else if (static_cast<std::size_t>(s) < own->second.size()) {
          carried = own->second[s].second;
        }
      }
      targets.push_back({camera, SectionName(next + s), std::move(carried)});
    }
    next += sensors;
  }
  // A section that carries its own keys under its own name stays where it is, less what Put would refuse;
  // every other recognised section goes, and its keys are put under their new name.
  std::set<std::string_view> kept;
  for (const Target& target : targets) {
    if (target.carried == target.section) kept.insert(target.section);
  }
  for (const auto& [mac, sections] : recognised) {
    for (const auto& [number, name] : sections) {
      if (!kept.contains(name)) store.DropSection(name);
    }
  }
  for (const Target& target : targets) {
    const std::string& section = target.section;
    if (kept.contains(section)) {
      store.DropUnwritableKeys(section);
    } else {
      store.DropSection(section);
      if (!target.carried.empty()) {
        for (const auto& [key, value] : former.at(target.carried)) {
          try {
            store.Put(section, key, value.text, true);
          } catch (const ESETException&) {
            // A name the reader took but no store may write (one holding '['); it cannot move.
          }
        }
      }
    }
    const CameraInfo* camera = target.camera;
    store.Put(section, "mac", camera->mac.ToString(), true);
    store.Put(section, "ip", camera->ip.ToString(), true);
    store.Put(section, "model", std::to_string(static_cast<int>(camera->model)), true);
    store.Put(section, "description", BlankControlCharacters(camera->description), true);
    store.Put(section, "version", std::to_string(static_cast<std::uint32_t>(camera->version)), true);
  }
  store.Put("common", "cameras", std::to_string(next - 1), true);
  // Written in the C locale whatever the user's: the client reads it so.
  store.Put("common", "soft_version", "1.1", false);
  store.Save();
}

void ExportCameraList(SetupEngine& engine, const SystemRoot& root, TextTranslator& translator) {
  ExportCameraList(engine.presentCameras, ForceDataFolder(root), engine.iniCameras);
  engine.ShowStatus(translator.Translate(u"Ini file created, camera list exported"), kSavedPause);
  engine.resultsSaved = true;
}

namespace {

// The export; a failure is shown and keeps the window open.
bool Save(const ExitActions& actions) {
  try {
    actions.save();
    return true;
  } catch (const std::exception& e) {
    actions.show_error(e.what());
    return false;
  }
}

}  // namespace

bool SaveExitButtonClick(SetupEngine& engine, const ExitActions& actions) {
  if (engine.resultsSaved || engine.NothingToSave()) return true;
  return Save(actions);
}

bool FormCloseQuery(SetupEngine& engine, const ExitActions& actions, const std::function<SaveAnswer()>& ask) {
  if (engine.resultsSaved || engine.NothingToSave()) return true;
  switch (ask()) {
    case SaveAnswer::kYes:
      return Save(actions);
    case SaveAnswer::kNo:
      return true;
    case SaveAnswer::kCancel:
      break;
  }
  return false;
}

}  // namespace kd
