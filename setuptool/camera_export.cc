#include "setuptool/camera_export.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "client/core/types/camera_model.h"
#include "foundation/data_folder.h"
#include "foundation/kdexception.h"
#include "platform/fd/durable_write.h"
#include "settings/setup2.h"
#include "setuptool/model_names.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

constexpr mode_t kListMode = 0644;
constexpr std::chrono::milliseconds kSavedPause{250};

std::string SectionName(int number) { return "camera" + std::to_string(number); }

// Recognised sections by MAC; a stable sort keeps each MAC's in byte order of the names.
struct ExportSectionsByMac {
  bool operator()(const IniCameraSection& a, const IniCameraSection& b) const { return a.mac < b.mac; }
  bool operator()(const IniCameraSection& a, const Ethernet& b) const { return a.mac < b; }
  bool operator()(const Ethernet& a, const IniCameraSection& b) const { return a < b.mac; }
};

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
         camseeder::GetModelText(camera.model, camera.autoIris, camera.mSuffix) + " " +
         BlankControlCharacters(camera.description) + "\r\n";
}

namespace {

// A camera section to write and the former section whose keys it carries (none: empty). `keys` holds the
// carried keys when the section moves to another number.
struct ExportTarget {
  const CameraInfo* camera;
  std::string section;
  std::string carried;
  Setup2::Keys keys;
};

// The sections to write, from the index's pass over the file: a single-sensor camera carries the last of its
// MAC's sections in byte order of the names, a four-sensor camera its sections in ascending number.
std::vector<ExportTarget> ExportTargets(const std::vector<const CameraInfo*>& exported,
                                        const std::vector<IniCameraSection>& recognised, const Setup2::Sections& all) {
  std::vector<ExportTarget> targets;
  targets.reserve(exported.size());
  int next = 1;
  for (const CameraInfo* camera : exported) {
    const int sensors = SensorCount(camera->model);
    // In byte order of the names, so the last is the single-sensor camera's.
    std::vector<const IniCameraSection*> own;
    const auto [first, last] =
        std::equal_range(recognised.begin(), recognised.end(), camera->mac, ExportSectionsByMac{});
    for (auto it = first; it != last; ++it) own.push_back(&*it);
    if (sensors > 1) {
      std::sort(own.begin(), own.end(), [](const IniCameraSection* a, const IniCameraSection* b) {
        return std::tie(a->number, a->name) < std::tie(b->number, b->name);
      });
    }
    for (int s = 0; s < sensors; ++s) {
      ExportTarget& target = targets.emplace_back(camera, SectionName(next + s));
      if (sensors == 1 && !own.empty()) target.carried = own.back()->name;
      if (sensors > 1 && static_cast<std::size_t>(s) < own.size()) target.carried = own[s]->name;
      if (!target.carried.empty() && target.carried != target.section) target.keys = all.at(target.carried);
    }
    next += sensors;
  }
  return targets;
}

}  // namespace

void ExportCameraList(const CameraSet& cameras, const std::filesystem::path& data_folder, IniCameraMap& iniCameras) {
  std::vector<const CameraInfo*> exported;
  exported.reserve(cameras.Size());
  for (const CameraInfo& camera : cameras) {
    if (camera.state >= kInstalled) exported.push_back(&camera);
  }

  std::string list;
  for (std::size_t i = 0; i < exported.size(); ++i) {
    list += CameraFileLine(static_cast<int>(i + 1), *exported[i]);
  }
  // The list is a convenience; the client's file is what counts.
  const std::span<const std::uint8_t> list_bytes(reinterpret_cast<const std::uint8_t*>(list.data()), list.size());
  const FileReplacement list_file{.path = data_folder / "CameraList.txt",
                                  .pieces = {&list_bytes, 1},
                                  .mode = kListMode,
                                  .need = FileReplacement::Need::kBestEffort};
  try {
    Setup2 store(data_folder / "Kaleidan.ini");
    std::vector<ExportTarget> targets;
    std::vector<IniCameraSection> recognised;
    store.View([&](const Setup2::Sections& all) {
      ReadIniCameras(all, iniCameras, &recognised);
      std::stable_sort(recognised.begin(), recognised.end(), ExportSectionsByMac{});
      targets = ExportTargets(exported, recognised, all);
    });
    // A section that carries its own keys under its own name stays where it is, less what Put would refuse;
    // every other recognised section goes, and its keys are put under their new name.
    std::set<std::string_view> kept;
    for (const ExportTarget& target : targets) {
      if (target.carried == target.section) kept.insert(target.section);
    }
    for (const IniCameraSection& section : recognised) {
      if (!kept.contains(section.name)) store.DropSection(section.name);
    }
    for (const ExportTarget& target : targets) {
      const std::string& section = target.section;
      if (kept.contains(section)) {
        store.DropUnwritableKeys(section);
      } else {
        store.DropSection(section);
        for (const auto& [key, value] : target.keys) {
          try {
            store.Put(section, key, value.text, true);
          } catch (const ESETException&) {
            // A name the reader took but no store may write (one holding '['); it cannot move.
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
    store.Put("common", "cameras", std::to_string(targets.size()), true);
    // Written in the C locale whatever the user's: the client reads it so.
    store.Put("common", "soft_version", "1.1", false);
    // Both files in one pass: each is whole, old or new, after a crash, and both are on the disk on return.
    store.Save({&list_file, 1});
  } catch (...) {
    // The list is written even when the settings file cannot be.
    ReplaceFilesAtomically({&list_file, 1}, FolderSync::kSkip);
    throw;
  }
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
