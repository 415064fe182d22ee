#include "setuptool/camera_export.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "foundation/kdexception.h"
#include "platform/fd/durable_write.h"
#include "settings/camera_types/camera_model.h"
#include "settings/setup2.h"
#include "settings/standard_camera.h"
#include "setuptool/camera_line.h"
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

// The keys the export writes into every camera section itself; a former section's others are the client's.
bool IsExportKey(std::string_view key) {
  return key == "mac" || key == "ip" || key == "model" || key == "description" || key == "version";
}

// The section's "model" as the client reads it; 0 when it reads no number.
int SectionModel(const Setup2::Keys& keys) {
  const auto found = keys.find("model");
  if (found == keys.end()) return 0;
  try {
    return StrToTruncatedInt(found->second.text);
  } catch (const EConvertError&) {
    return 0;
  }
}

// The address of a section's "ip"; nullopt when it does not read as one.
std::optional<IP> SectionAddress(const Setup2::Keys& keys) {
  const auto found = keys.find("ip");
  if (found == keys.end()) return std::nullopt;
  try {
    const IP address(found->second.text);
    if (!address.IsZero()) return address;
  } catch (const EConvertError&) {
  }
  return std::nullopt;
}

// Sections without "mac" that belong to exported cameras no section names by MAC: the one whose "ip" is where
// the camera's MAC alone answered a search (of several, the last in byte order of the names, as for a MAC)
// and, for a four-sensor camera whose section says so, the client's three sections after it that carry no
// "mac" either. Added to `recognised` under the camera's MAC, in sensor order.
void RecogniseByAddress(const std::vector<const CameraInfo*>& exported, const AnsweredAddresses& answered,
                        const Setup2::Sections& all, std::vector<IniCameraSection>& recognised) {
  if (answered.empty()) return;
  std::set<Ethernet> known;
  for (const IniCameraSection& section : recognised) known.insert(section.mac);
  // Mac-less camera sections by number, and the last of them at each address.
  std::map<int, std::string> without_mac;
  std::map<IP, std::pair<int, std::string>> at_address;
  for (const auto& [name, keys] : all) {
    if (keys.contains("mac") || !name.starts_with("camera")) continue;
    int number = 0;
    try {
      number = SectionNumber(name);
    } catch (const EConvertError&) {
      continue;
    }
    // A number near the top of int would overflow the sensors' numbers after it.
    if (number < 1 || number > std::numeric_limits<int>::max() - 4 || without_mac.contains(number)) continue;
    without_mac.emplace(number, name);
    if (const std::optional<IP> address = SectionAddress(keys)) at_address[*address] = {number, name};
  }
  std::set<int> taken;
  for (const CameraInfo* camera : exported) {
    if (known.contains(camera->mac)) continue;
    for (const auto& [address, macs] : answered) {
      if (macs != std::set<Ethernet>{camera->mac}) continue;
      const auto section = at_address.find(address);
      if (section == at_address.end() || taken.contains(section->second.first)) continue;
      const auto [number, name] = section->second;
      taken.insert(number);
      recognised.push_back({camera->mac, number, name});
      // The client serves the next three numbers from the camera of a four-sensor model.
      const bool client_four_sensors = SectionModel(all.at(name)) == 8 || SectionModel(all.at(name)) == 9;
      for (int s = 1; client_four_sensors && s < SensorCount(camera->model); ++s) {
        const auto sensor = without_mac.find(number + s);
        if (sensor == without_mac.end() || taken.contains(number + s)) continue;
        taken.insert(number + s);
        recognised.push_back({camera->mac, number + s, sensor->second});
      }
      break;
    }
  }
}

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

// The standard cameras' sections (with a url, numbered, not a maker's camera's), in ascending number: the
// export moves them after the maker's cameras.
std::vector<std::pair<std::string, Setup2::Keys>> StandardSectionsToMove(
    const Setup2::Sections& all, const std::vector<IniCameraSection>& recognised) {
  std::vector<std::pair<int, std::string>> numbered;
  for (const auto& [name, keys] : all) {
    const auto url = keys.find(kUrlKey);
    if (url == keys.end() || url->second.text.empty() || !name.starts_with("camera")) continue;
    if (std::any_of(recognised.begin(), recognised.end(),
                    [&](const IniCameraSection& section) { return section.name == name; }))
      continue;
    try {
      numbered.emplace_back(SectionNumber(name), name);
    } catch (const EConvertError&) {
      // Not a camera section the client counts: it stays where it is.
    }
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::pair<std::string, Setup2::Keys>> standard;
  for (const auto& [number, name] : numbered) standard.emplace_back(name, all.at(name));
  return standard;
}

// The former sections the export removes or writes over without carrying their keys, with the client's keys
// each would lose; sections of nothing but the export's own keys lose nothing.
std::vector<LostSection> LostSections(const std::vector<ExportTarget>& targets,
                                      const std::vector<IniCameraSection>& recognised, const Setup2::Sections& all,
                                      const std::vector<std::pair<std::string, Setup2::Keys>>& standard) {
  std::set<std::string_view> carried;
  for (const auto& [name, keys] : standard) carried.insert(name);
  for (const ExportTarget& target : targets) carried.insert(target.carried);
  std::set<std::string_view> gone;
  for (const IniCameraSection& section : recognised) gone.insert(section.name);
  for (const ExportTarget& target : targets) gone.insert(target.section);
  std::vector<LostSection> lost;
  for (const std::string_view name : gone) {
    const auto section = all.find(name);
    if (section == all.end() || carried.contains(name)) continue;
    LostSection loss{std::string(name), {}};
    for (const auto& [key, value] : section->second) {
      if (!IsExportKey(key) && !value.text.empty()) loss.keys.push_back(key);
    }
    if (!loss.keys.empty()) lost.push_back(std::move(loss));
  }
  return lost;
}

}  // namespace

bool ExportCameraList(const CameraSet& cameras, const std::filesystem::path& data_folder, IniCameraMap& iniCameras,
                      const AnsweredAddresses& answered, const ConfirmLoss& confirm,
                      const std::filesystem::path& anchor) {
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
                                  .anchor = anchor,
                                  .pieces = {&list_bytes, 1},
                                  .mode = kListMode,
                                  .need = FileReplacement::Need::kBestEffort};
  try {
    Setup2 store(data_folder / "Kaleidan.ini", anchor);
    std::vector<ExportTarget> targets;
    std::vector<IniCameraSection> recognised;
    std::vector<LostSection> lost;
    std::vector<std::pair<std::string, Setup2::Keys>> standard;
    store.View([&](const Setup2::Sections& all) {
      ReadIniCameras(all, iniCameras, &recognised);
      RecogniseByAddress(exported, answered, all, recognised);
      std::stable_sort(recognised.begin(), recognised.end(), ExportSectionsByMac{});
      targets = ExportTargets(exported, recognised, all);
      standard = StandardSectionsToMove(all, recognised);
      lost = LostSections(targets, recognised, all, standard);
    });
    if (!lost.empty() && confirm && !confirm(lost)) return false;
    // A section that carries its own keys under its own name stays where it is, less what Put would refuse;
    // every other recognised section goes, and its keys are put under their new name.
    std::set<std::string_view> kept;
    for (const ExportTarget& target : targets) {
      if (target.carried == target.section) kept.insert(target.section);
    }
    for (const IniCameraSection& section : recognised) {
      if (!kept.contains(section.name)) store.DropSection(section.name);
    }
    // Standard cameras follow the maker's, in their former order, with all their keys.
    for (const auto& [name, keys] : standard) store.DropSection(name);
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
    for (std::size_t i = 0; i < standard.size(); ++i) {
      const std::string section = SectionName(static_cast<int>(targets.size() + 1 + i));
      store.DropSection(section);
      for (const auto& [key, value] : standard[i].second) {
        try {
          store.Put(section, key, value.text, true);
        } catch (const ESETException&) {
          // As above: a name no store may write stays behind.
        }
      }
    }
    store.Put("common", "cameras", std::to_string(targets.size() + standard.size()), true);
    // Written in the C locale whatever the user's: the client reads it so.
    store.Put("common", "soft_version", "1.1", false);
    // Both files in one pass: each is whole, old or new, after a crash, and both are on the disk on return.
    store.Save({&list_file, 1});
  } catch (...) {
    // The list is written even when the settings file cannot be.
    ReplaceFilesAtomically({&list_file, 1}, FolderSync::kSkip);
    throw;
  }
  return true;
}

bool ExportCameraList(SetupEngine& engine, const SystemRoot& root, TextTranslator& translator) {
  const auto confirm = [&](const std::vector<LostSection>& lost) {
    return engine.View().AskYesNo(LossQuestion(translator, lost), translator.Translate(u"Installer"));
  };
  if (!ExportCameraList(engine.presentCameras, ForceDataFolder(root), engine.iniCameras, engine.answeredAt, confirm,
                        root.Folder())) {
    return false;
  }
  engine.ShowStatus(translator.Translate(u"Ini file created, camera list exported"), kSavedPause);
  engine.resultsSaved = true;
  return true;
}

std::u16string LossQuestion(TextTranslator& translator, const std::vector<LostSection>& lost) {
  // A file may hold any number of sections and keys: the question names a few of each.
  constexpr std::size_t kShownSections = 8;
  constexpr std::size_t kShownKeys = 6;
  std::string names;
  for (std::size_t i = 0; i < lost.size() && i < kShownSections; ++i) {
    if (i > 0) names += ", ";
    names += lost[i].name + " (";
    for (std::size_t k = 0; k < lost[i].keys.size() && k < kShownKeys; ++k) {
      names += (k > 0 ? ", " : "") + lost[i].keys[k];
    }
    names += lost[i].keys.size() > kShownKeys ? ", ...)" : ")";
  }
  if (lost.size() > kShownSections) names += ", ...";
  return translator.Translate(u"Saving drops the client's settings of these camera sections:") + u" " +
         WidenUtf8(names) + u"\n" + translator.Translate(u"Are you sure") + u"?";
}

namespace {

// The export; a failure is shown and keeps the window open, as does a save the user called off.
bool Save(const ExitActions& actions) {
  try {
    return actions.save();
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
