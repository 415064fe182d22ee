/*
 * Reads, repairs and serves the settings of a multi-camera recorder: an ini-backed store of
 * sections, and a table of the properties that each camera model, mini flag and firmware version
 * supports. Construction runs in stages that build on one another: tables, defaults, camera count,
 * camera sections, drives, archive indexes, then the choice of current drives. Afterwards a camera
 * property is checked against the table for the camera's kind, then read or written in the ini
 * store or, without a key, in memory. Separate locks guard camera kinds, memory values, current
 * drives and saved minutes. The destructor saves the store.
 */
#include "settings/kd_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "foundation/desktop_folder.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "platform/fd/folder_primitives.h"
#include "platform/fd/unique_fd.h"
#include "platform/root/system_root.h"
#include "platform/timezone/time_zone.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/capability_rows.h"
#include "settings/capability_table.h"
#include "settings/lens_setup.h"
#include "settings/machine_places.h"
#include "settings/photo_folder.h"

namespace kd {

namespace {

constexpr std::string_view kSource = "[Settings]";
constexpr std::string_view kMenuSection = "menu";
constexpr std::string_view kCommonSection = "common";
constexpr std::string_view kServerSection = "httpserver";
constexpr std::string_view kStorageSection = "storage";

// Key of each camera property in its camera section; the others live in memory only.
struct IniKey {
  // Used directly as an index into the 256 entries of IniKeyTable, so it must stay from 0 to 255.
  int property;
  const char* key;
};
// The texts are the key names in existing files: after a rename, the value stored under the old
// name is no longer found. A number left out here, such as 38, has an empty key and its values go
// to memoryValues.
constexpr IniKey kIniKeys[] = {
    {3, "enabled"},
    {4, "ip"},
    {5, "port"},
    {7, "model"},
    {9, "name"},
    {10, "save_interval"},
    {11, "save_mode"},
    {12, "brightness"},
    {13, "auto_exposition"},
    {14, "sharpness"},
    {15, "saturation"},
    {16, "blue"},
    {17, "red"},
    {18, "speed"},
    {19, "illumination"},
    {20, "lighting"},
    {21, "lightfix"},
    {22, "quality_full"},
    {23, "quality_half"},
    {24, "quality_zoom"},
    {25, "image_width_size"},
    {26, "image_height_size"},
    {27, "write_sensor_geometry"},
    {28, "low_light_mode"},
    {29, "disk"},
    {30, "matrix"},
    {31, "roll"},
    {33, "arch_quality"},
    {34, "arch_frame_rate"},
    {35, "arch_speed"},
    {36, "arch_view_mode"},
    {37, "iris_enabled"},
    {39, "iris_gain"},
    {40, "iris_reposition_enabled"},
    {43, "iris_reposition_period"},
    {44, "iris_reposition_stable_period"},
    {45, "lens"},
    {48, "dn_switch_present"},
    {49, "day_night_mode"},
    {50, "day_night_trigger_night"},
    {51, "day_night_trigger_day"},
    {52, "video_all_place"},
    {53, "save_enabled"},
    {54, "md_device"},
    {55, "md_level_thresh"},
    {56, "md_count_level"},
    {57, "md_zone_size"},
    {58, "md_top_sensitivity"},
    {59, "md_matrix"},
    {60, "after_md_time_continue"},
    {61, "after_md_step"},
    {62, "motion_trigger"},
    {64, "repeat_timeout"},
    {65, "repeat_packets"},
    {66, "short_exposures"},
    {67, "sc_enabled"},
    {68, "sc_allow_timestamp"},
    {69, "description"},
    {70, "save_times"},
    {71, "save_times_en"},
};

// Indexed by property number, so that the hot read path finds a key without a search; empty: no key.
const std::array<std::string, 256>& IniKeyTable() {
  // Built once, on first use; C++ makes that initialization thread-safe. The table is constant
  // afterwards, so readers need no lock and may keep references to its strings.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> keys;
    for (const auto& entry : kIniKeys) keys[entry.property] = entry.key;
    return keys;
  }();
  return table;
}

// "camera" + number, built without allocating: every camera-property read names its section.
class CameraSection {
 public:
  explicit CameraSection(std::int32_t camera) {
    // The prefix takes 6 of the 24 characters and the longest 32-bit number, -2147483648, takes
    // 11, so to_chars cannot run out of room and its error code is not looked at. Camera 12 gives
    // "camera12" with size 8.
    const auto end = std::to_chars(text_ + kPrefix.size(), text_ + sizeof text_, camera).ptr;
    kPrefix.copy(text_, kPrefix.size());
    size_ = static_cast<std::size_t>(end - text_);
  }
  // The view points into this object and is valid only as long as the object lives; a temporary
  // passed as an argument lasts until the end of the full expression that holds the call.
  operator std::string_view() const { return {text_, size_}; }

 private:
  static constexpr std::string_view kPrefix = "camera";
  char text_[24];
  std::size_t size_;
};

// The highest camera count the settings accept: a larger one is a damaged file, not a configuration.
constexpr double kMaxCameraCount = 1024;

// Truncated toward zero; nothing for a text that is not a finite number in the C locale.
std::optional<double> TruncatedNumber(const std::string& text) {
  try {
    // Truncation leaves infinity and NaN as they are, so the next test drops them. "7.9" gives 7,
    // and "-0.5" gives negative zero, which compares equal to 0 and so passes a test for negative
    // numbers.
    const double value = std::trunc(StrToFloat(text));
    if (std::isfinite(value)) return value;
  } catch (const EConvertError&) {
  }
  return std::nullopt;
}

// Folds just A to Z, so the result does not depend on the process locale. The form of std::equal
// with both ends given returns false for texts of different length instead of reading past the
// shorter one.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A text that already ends with the separator is left alone, so joined paths get no doubled one;
// an empty text becomes the separator itself.
std::string WithTrailing(std::string text, char separator) {
  if (text.empty() || text.back() != separator) text += separator;
  return text;
}

// "D, E, F"
std::string JoinLetters(const std::set<char>& letters) {
  std::string text;
  for (const char letter : letters) {
    if (!text.empty()) text += ", ";
    text += letter;
  }
  return text;
}

// Relative to a drive's folder, backslashes as on every installation, so archives moved between machines
// agree; the archive index splits it on either separator.
std::string BuildArchiveFolder() {
  // Gives "Video Storage\ID\camera\", where ID is the product id without its hyphens.
  const std::string id = WithTrailing("Video Storage", '\\') + RemoveChar(kArchiveProductId, '-');
  return WithTrailing(WithTrailing(id, '\\') + "camera", '\\');
}

// Menu key 5 from the camera count.
std::string TemplateForCameras(std::int32_t count) {
  constexpr std::pair<std::int32_t, const char*> kSteps[] = {{4, "2"},  {8, "3"},  {16, "4"}, {25, "5"},
                                                             {36, "6"}, {64, "7"}, {100, "8"}};
  // The steps ascend, so the first that fits is the smallest one: 4 cameras give "2", 5 give "3",
  // 17 give "5", and 101 fall through to "9".
  for (const auto& [most, text] : kSteps) {
    if (count <= most) return text;
  }
  return "9";
}

template <class Key>
std::string KeyName(const std::map<Key, std::string>& keys, Key key) {
  // The tables hold every member from construction on; another number has the empty name.
  const auto found = keys.find(key);
  return found == keys.end() ? std::string() : found->second;
}

struct ClosesListing {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Whether the open folder holds any name besides "." and "..".
bool HoldsAName(int folder) {
  // Opened anew through "." rather than duplicated: a duplicate would share the read position with
  // the caller's descriptor, and the listing closes the descriptor it is given.
  UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // If fdopendir fails, `own` still holds the descriptor and closes it; once it succeeds the
  // listing owns it, and without the release below it would be closed twice. A folder that cannot
  // be listed counts as holding nothing.
  const std::unique_ptr<DIR, ClosesListing> listing(own.get() < 0 ? nullptr : ::fdopendir(own.get()));
  if (!listing) return false;
  own.release();  // the listing's now
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
  return false;
}

}  // namespace

// ---- KDSetup::Camera ----

bool KDSetup::Camera::operator!=(const Camera& other) const {
  // Compares the three fields that select a capability table. The further version numbers and the
  // iris flag play no part, so SetCamera takes a camera that differs in those alone as the same
  // kind.
  return model != other.model || mini != other.mini || version != other.version;
}

std::string KDSetup::Camera::ToString() const {
  std::string text = GetModelText(model, auto_iris != 0, mini) + "/" + std::to_string(version);
  // Model 6 shows the two further version numbers at any version, models 2, 4, 5 and 7 from 51617
  // on: model 4 at 51616 ends in "/51616", while at 51617 the second and third version follow.
  const bool further = model == 6 || (version >= 51617 && (model == 2 || model == 4 || model == 5 || model == 7));
  if (further) text += "/" + std::to_string(second_version) + "/" + std::to_string(third_version);
  return text;
}

// The result -1 stands for a model that has no shift here, so callers must test for it before they
// use the number.
int KDSetup::Camera::GetMdDataShift() const {
  switch (model) {
    case 2:
    case 4:
    case 5:
    case 7:
      return 16;
    case 6:
      return 21;
    default:
      return -1;
  }
}

// ---- KDSetup::CameraThreadSafety ----

KDSetup::CameraThreadSafety::CameraThreadSafety(const CameraThreadSafety& other) : camera_(other.Get()) {}

// The whole value is copied in and out under the lock, so a reader cannot see the model of one
// write with the version of another. No reference to camera_ is handed out for the same reason.
void KDSetup::CameraThreadSafety::Set(const Camera& camera) {
  std::lock_guard lock(lock_);
  camera_ = camera;
}

KDSetup::Camera KDSetup::CameraThreadSafety::Get() const {
  std::lock_guard lock(lock_);
  return camera_;
}

// ---- KDSetup::PropertyIniConformity ----

const std::string& KDSetup::PropertyIniConformity::GetKey(CAMERA_PROPERTY property) {
  const std::string& key = IniKeyTable()[property];
  // Throws rather than hand out an empty key that would go to the store as a name. SetCamera
  // counts on this exception to pass over memory-only properties.
  if (key.empty()) {
    throw EKDSetupException("property: " + std::to_string(property) + " have no ini presenation", 0);
  }
  return key;
}

bool KDSetup::PropertyIniConformity::Has(CAMERA_PROPERTY property) { return !IniKeyTable()[property].empty(); }

// ---- KDSetup::Default ----

KDSetup::Default::Default()
    : menu_{{mpCOLOR, "4194304"}, {mpFONT_COLOR, "32896"}, {mpCONTROL_COLOR, "15793151"}, {mpWATCH_COLOR, "8421504"},
            {mpLANGUAGE, "auto"}, {mpSHOW_MOTION, "1"},    {mpTYPE_OF_MOTION_FIGURE, "1"}},
      common_{{cpSOFT_VERSION, "0"},
              {cpDDRAW, "1"},
              {cpDDRAW_INIT_WIDTH, "2048"},
              {cpDDRAW_INIT_HEIGHT, "1536"},
              {cpUSE_REALTIME_PRIORITY, "0"},
              {cpUSE_DOUBLE_PACKETS, "0"},
              {cpTIMEOUT, "1000"},
              {cpREPEAT_AKNOWLEGEMENT, "3"},
              {cpWARNING_ON_DISCONNECT, "1"},
              {cpSTATIC_ARP, "1"},
              {cpWRITE_SENSOR_GEOMETRY, "0"},
              {cpSHOW_ALL_DRIVES, "0"},
              {cpSHOW_MODE, "0"}},
      server_{{spENABLED, "0"},
              {spHTTP_PORT, "4250"},
              {spSSL_PORT, "4253"},
              {spSSL_PWD, "T7wQe83n"},
              {spSSL_ROOT_CERT_FILE, "root.pem"},
              {spSSL_CERT_FILE, "cert.pem"},
              {spSSL_KEY_FILE, "key.pem"},
              {spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "0"},
              {spWEB_HOST_NAMES, ""}},
      storage_{{stFREE_SPACE_DISK, "10"}, {stTRIGGER, "10"}} {}

// A key without an entry gives an empty text here, as mpTEMPLATE_ALL does, whose value is derived
// from the camera count instead. GetCommon below throws in that case.
std::string KDSetup::Default::GetMenu(MENU_PROPERTY key) { return menu_[key]; }
std::string KDSetup::Default::GetServer(SERVER_PROPERTY key) { return server_[key]; }
std::string KDSetup::Default::GetStorage(STORAGE_PROPERTY key) { return storage_[key]; }

// cpCAMERAS, cpARCHIVE_FOLDER and cpPHOTO_FOLDER have no entry and make this throw: the first must
// come from the file, and the other two are worked out during construction.
std::string KDSetup::Default::GetCommon(COMMON_PROPERTY key) {
  const auto found = common_.find(key);
  if (found == common_.end()) throw EKDSetupException("No Default Value For Property", 3);
  return found->second;
}

// ---- KDSetup ----

KDSetup::KDSetup(GLog* log_value, std::string app_folder, const std::filesystem::path& ini_file, LensSetup& lenses,
                 std::vector<std::string>& warnings, MachinePlaces& places, IndexScan scan)
    : Setup2(ini_file, places.Root().Folder(), log_value),
      log(log_value),
      appFolder(std::move(app_folder)),
      systemRootFolder(places.Root().Folder()) {
  systemInfo = kd::GetSystemInfo();
  // Set before the stages run, so code they reach may already use the global pointer; the catch
  // below withdraws it if a stage throws.
  settingsInstance = this;
  try {
    // The order of the stages matters. The tables supply defaults and validity checks, the camera
    // count bounds the loops over sections, the drive selection reads each section's cmDISK, the
    // archive state needs archiveFolder and the selected drives, and overlaps are settled before
    // current drives are chosen.
    BuildTables(lenses.GetLenses());
    SupplyCommonDefaults(places);
    ReadCameraCount();
    SupplyCameraSections();
    SupplySectionDefaults();
    SelectDrives(places, warnings);
    // Run as root, a photo folder that another account may write or change takes no photo (PhotoWriter).
    if (const std::optional<std::string> refusal = PhotoFolderRefusal(GetCommon(cpPHOTO_FOLDER))) {
      Log(*refusal);
      warnings.push_back("Photos are not saved: " + *refusal);
    }
    PutStorage(stFREE_SPACE_DISK, defaults->GetStorage(stFREE_SPACE_DISK), false);
    PutStorage(stTRIGGER, defaults->GetStorage(stTRIGGER), false);
    // The member keeps the path built here even where the file holds another one, since the text
    // PutCommon returns is not used.
    archiveFolder = BuildArchiveFolder();
    PutCommon(cpARCHIVE_FOLDER, archiveFolder, false);
    ReadOutputDevice();
    BuildArchiveState(places, scan);
    ReconcileOverlaps(warnings);
    ChooseCurrentDisks();
    TellUnreachedMinutes(places);
  } catch (...) {
    // A failed construction leaves no pointer to the half-built object.
    KDSetup* self = this;
    // Cleared only if it still points to this object, so the pointer to another instance is left
    // alone.
    settingsInstance.compare_exchange_strong(self, nullptr);
    throw;
  }
}

// Builds just the tables: the global pointer is not set, no defaults are written, and no drives
// are selected or indexed. On such an object GetArchiveDisks throws and GetArchiveService returns
// null, while capability queries work in full.
KDSetup::KDSetup(const std::filesystem::path& ini_file, std::set<std::int32_t> lenses) : Setup2(ini_file) {
  systemInfo = kd::GetSystemInfo();
  BuildTables(std::move(lenses));
}

KDSetup::~KDSetup() {
  // Every thread that used the indexes and the descriptors has ended; nothing the save runs needs them.
  archiveServices.clear();
  // Goes before the descriptors because its cells are plain pointers to them.
  capabilityTable.clear();
  descriptors.clear();
  // The ini store belongs to the base class, whose destructor runs after this body, so the
  // sections are still whole while they are saved.
  SaveRetrying(*this, log, kSource, 3, std::chrono::milliseconds(100));
  defaults.reset();
  KDSetup* self = this;
  settingsInstance.compare_exchange_strong(self, nullptr);
}

// Both constructors call this before anything else uses the object. Find and KeyName read these
// tables without a lock, so they must not be changed once other threads use the settings.
void KDSetup::BuildTables(std::set<std::int32_t> lenses) {
  defaults = std::make_unique<Default>();

  sensorSizes = CapabilitySensorSizes();
  const CapabilityContext context{std::move(lenses), StandardBiasMinutes(), this};
  BuildCapabilityTable(CapabilityRows(), context, capabilityTable, descriptors);

  menuKeys = {{mpCOLOR, "color"},
              {mpFONT_COLOR, "font_color"},
              {mpCONTROL_COLOR, "control_color"},
              {mpWATCH_COLOR, "watch_color"},
              {mpLANGUAGE, "language"},
              {mpTEMPLATE_ALL, "template_all"},
              {mpSHOW_MOTION, "show_motion"},
              {mpTYPE_OF_MOTION_FIGURE, "type_of_motion_figure"}};
  // Spellings such as "repeat_aknowlegement" and the trailing underscore of "use_double_packets_"
  // belong to the file format; tidying one would cut existing files off from their stored values.
  commonKeys = {{cpCAMERAS, "cameras"},
                {cpSOFT_VERSION, "soft_version"},
                {cpARCHIVE_FOLDER, "archive_folder"},
                {cpPHOTO_FOLDER, "photo_folder"},
                {cpDDRAW, "ddraw"},
                {cpDDRAW_INIT_WIDTH, "ddraw_init_width"},
                {cpDDRAW_INIT_HEIGHT, "ddraw_init_height"},
                {cpUSE_REALTIME_PRIORITY, "use_realtime_priority"},
                {cpUSE_DOUBLE_PACKETS, "use_double_packets_"},
                {cpTIMEOUT, "timeout"},
                {cpREPEAT_AKNOWLEGEMENT, "repeat_aknowlegement"},
                {cpWARNING_ON_DISCONNECT, "warning_on_disconnect"},
                {cpSTATIC_ARP, "static_arp"},
                {cpWRITE_SENSOR_GEOMETRY, "write_sensor_geometry"},
                {cpSHOW_ALL_DRIVES, "show_all_drives"},
                {cpSHOW_MODE, "show_mode"}};

  serverKeys = {{spENABLED, "enabled"},
                {spHTTP_PORT, "http_port"},
                {spSSL_PORT, "ssl_port"},
                {spSSL_PWD, "ssl_pwd"},
                {spSSL_ROOT_CERT_FILE, "ssl_root_cert_file"},
                {spSSL_CERT_FILE, "ssl_cert_file"},
                {spSSL_KEY_FILE, "ssl_key_file"},
                {spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "send_full_resolution_if_speedly_archive"},
                {spWEB_HOST_NAMES, "web_host_names"}};
  storageKeys = {{stFREE_SPACE_DISK, "free_space_disk_"}, {stTRIGGER, "trigger_"}};
}

std::string KDSetup::GetMenu(MENU_PROPERTY key) { return Get(kMenuSection, KeyName(menuKeys, key)); }
std::string KDSetup::GetCommon(COMMON_PROPERTY key) { return Get(kCommonSection, KeyName(commonKeys, key)); }
std::string KDSetup::GetServer(SERVER_PROPERTY key) { return Get(kServerSection, KeyName(serverKeys, key)); }
std::string KDSetup::GetStorage(STORAGE_PROPERTY key) { return Get(kStorageSection, KeyName(storageKeys, key)); }

// With `overwrite` false a value already stored is kept and returned, which is how the
// construction stages supply defaults; with true the value replaces it, which is how they repair
// one.
std::string KDSetup::PutMenu(MENU_PROPERTY key, std::string_view value, bool overwrite) {
  return Put(kMenuSection, KeyName(menuKeys, key), value, overwrite);
}
std::string KDSetup::PutCommon(COMMON_PROPERTY key, std::string_view value, bool overwrite) {
  return Put(kCommonSection, KeyName(commonKeys, key), value, overwrite);
}
std::string KDSetup::PutServer(SERVER_PROPERTY key, std::string_view value, bool overwrite) {
  return Put(kServerSection, KeyName(serverKeys, key), value, overwrite);
}
std::string KDSetup::PutStorage(STORAGE_PROPERTY key, std::string_view value, bool overwrite) {
  return Put(kStorageSection, KeyName(storageKeys, key), value, overwrite);
}

KDSetup::CameraThreadSafety& KDSetup::Entry(std::int32_t camera) {
  {
    // The shared lock serves the usual case of a known camera, so readers do not hold each other
    // up. It must be let go before the exclusive lock is taken, since a shared_mutex cannot be
    // upgraded.
    std::shared_lock lock(kindsLock);
    const auto found = cameraKinds.find(camera);
    if (found != cameraKinds.end()) return found->second;
  }
  std::unique_lock lock(kindsLock);
  // Another thread may have added the camera between the two locks; try_emplace then returns that
  // entry instead of replacing it. The reference stays good after the lock is released, because
  // map entries do not move and no method here removes one.
  return cameraKinds.try_emplace(camera).first->second;
}

// Walks the four levels and stops at the first miss, pointing `failure` at the message part for
// that level. On success `failure` is not written.
const KDSetup::Property* KDSetup::Find(const Camera& camera, CAMERA_PROPERTY property, const char** failure) const {
  const auto model = capabilityTable.find(camera.model);
  if (model == capabilityTable.end()) {
    *failure = " don't support property(model): ";
    return nullptr;
  }
  const auto mini = model->second.find(camera.mini);
  if (mini == model->second.end()) {
    *failure = " don't support property(mini): ";
    return nullptr;
  }
  // Versions run from the highest down: the first not above the camera's firmware.
  const auto version = mini->second.lower_bound(camera.version);
  if (version == mini->second.end()) {
    *failure = " don't support property(version): ";
    return nullptr;
  }
  const auto cell = version->second.find(property);
  if (cell == version->second.end()) {
    *failure = " don't support property(property): ";
    return nullptr;
  }
  return cell->second;
}

const KDSetup::Property& KDSetup::Lookup(const Camera& camera, CAMERA_PROPERTY property) const {
  const char* failure = nullptr;
  const Property* descriptor = Find(camera, property, &failure);
  // Find sets `failure` on each of its null returns, so the message can name the level that was
  // missing.
  if (descriptor == nullptr) throw EKDSetupException(camera.ToString() + failure + CameraPropertyName(property), 1);
  return *descriptor;
}

std::string KDSetup::GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property) {
  // Called for its exception alone: a property the camera's model does not support cannot be read
  // even if its key is in the file.
  Lookup(Entry(camera).Get(), property);
  const std::string& key = IniKeyTable()[property];
  if (!key.empty()) return Get(CameraSection(camera), key);
  std::shared_lock lock(memoryLock);
  const auto values = memoryValues.find(camera);
  // A memory-only property that was not set yet reads as an empty text, not as its default.
  if (values == memoryValues.end()) return {};
  const auto value = values->second.find(property);
  return value == values->second.end() ? std::string() : value->second;
}

std::optional<StandardSource> KDSetup::StandardSourceOf(std::int32_t camera, std::string* why) {
  const CameraSection section(camera);
  // Every key but url may be left out, and a maker's camera's section has none of them.
  std::string url, substream_url, user, password, transport;
  // Goes to the sections directly, as these keys are no camera properties and have no capability
  // cells. A missing section or key leaves its text empty, and MakeStandardSource is called all
  // the same to judge the result.
  View([&](const Sections& sections) {
    const auto keys = sections.find(std::string_view(section));
    if (keys == sections.end()) return;
    const auto read = [&](std::string_view key, std::string& value) {
      const auto found = keys->second.find(key);
      if (found != keys->second.end()) value = found->second.text;
    };
    read(kUrlKey, url);
    read(kSubstreamUrlKey, substream_url);
    read(kUserKey, user);
    read(kPasswordKey, password);
    read(kTransportKey, transport);
  });
  return MakeStandardSource(url, substream_url, user, password, transport, why);
}

std::string KDSetup::SetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property, std::string_view value) {
  // Copied once, so the lookup and the validity check judge the same model and version even if
  // SetCamera runs in between.
  const Camera kind = Entry(camera).Get();
  if (!Lookup(kind, property).IsValid(kind, value)) throw EKDSetupException("Value of property out of range", 2);
  // The value is checked before either store is touched, so a refused one leaves the old value in
  // place.
  if (HasIniKey(property)) return Put(CameraSection(camera), PropertyIniConformity::GetKey(property), value, true);
  std::unique_lock lock(memoryLock);
  auto& stored = memoryValues[camera][property];
  stored.assign(value);
  // Returned by value: the copy is made before the lock is released, so a later write cannot
  // disturb it.
  return stored;
}

const std::string& KDSetup::GetPropertyDefault(CAMERA_PROPERTY property, const Camera& camera) const {
  return Lookup(camera, property).GetDefault();
}

std::pair<std::int32_t, std::int32_t> KDSetup::GetPropertyRange(CAMERA_PROPERTY property, const Camera& camera) const {
  return Lookup(camera, property).GetRange(camera);
}

std::pair<std::int32_t, std::int32_t> KDSetup::GetPropertyRange(CAMERA_PROPERTY property, std::int32_t camera) {
  return GetPropertyRange(property, Entry(camera).Get());
}

// The same walk as Lookup, but an unsupported property is an ordinary answer here and not an
// exception.
bool KDSetup::IsSupported(CAMERA_PROPERTY property, const Camera& camera) const {
  const char* failure = nullptr;
  return Find(camera, property, &failure) != nullptr;
}

bool KDSetup::IsSupported(CAMERA_PROPERTY property, std::int32_t camera) {
  return IsSupported(property, Entry(camera).Get());
}

bool KDSetup::HasIniKey(CAMERA_PROPERTY property) { return PropertyIniConformity::Has(property); }

void KDSetup::SetCamera(std::int32_t camera, const Camera& kind) {
  CameraThreadSafety& entry = Entry(camera);
  // A camera reported again with the same kind ends here, without a walk through its table or any
  // write to its section.
  if (!(entry.Get() != kind)) return;
  // Must come before the defaults: SetCameraProperty below reads the kind through Entry again, and
  // would otherwise judge the value by the previous model's table.
  entry.Set(kind);

  // The same walk as in Find, stopped at the version table because the whole of it is needed. A
  // kind without a table stays recorded in the entry but gets no defaults.
  const auto model = capabilityTable.find(kind.model);
  if (model == capabilityTable.end()) return;
  const auto mini = model->second.find(kind.mini);
  if (mini == model->second.end()) return;
  const auto version = mini->second.lower_bound(kind.version);
  if (version == mini->second.end()) return;

  const Camera generic;
  const CameraSection section(camera);
  for (const auto& [property, descriptor] : version->second) {
    // Properties the generic kind also has are passed over, as SupplyCameraSections supplies them;
    // only the ones this model adds are handled.
    if (IsSupported(property, generic)) continue;
    try {
      const std::string& default_text = descriptor->GetDefault();
      const std::string stored = Put(section, PropertyIniConformity::GetKey(property), default_text, false);
      // The stored text may come from a model with other limits. It is kept if the new kind
      // accepts it and is replaced by the default otherwise.
      if (!descriptor->IsValid(kind, stored)) SetCameraProperty(camera, property, default_text);
    } catch (const EKDSetupException&) {
      // No key (memory-only property), or a default its own descriptor refuses: leave it as it is.
    }
  }
}

KDSetup::Camera KDSetup::GetCamera(std::int32_t camera) { return Entry(camera).Get(); }

int KDSetup::GetMdDataShift(std::int32_t camera) { return Entry(camera).Get().GetMdDataShift(); }

// ---- construction stages ----

void KDSetup::Log(const std::string& text) const {
  if (log != nullptr) log->Write(std::string(kSource) + " " + text);
}

void KDSetup::SupplyCommonDefaults(const MachinePlaces& places) {
  std::string photo_folder;
  if (const std::optional<std::filesystem::path> pictures = GetMyPicturesFolder()) {
    // Gives PICTURES/NAME Photos, with exactly one slash whether or not the folder's text ends in
    // one.
    photo_folder = WithTrailing(pictures->string(), '/') + producer.GetName() + " Photos";
  } else {
    // No separator is added in this branch, so the text from GetDataFolder must already end with
    // one.
    photo_folder = GetDataFolder(places.Root()) + "Photos";
  }
  // Stored as a default only, so a photo folder already in the file stays in force.
  PutCommon(cpPHOTO_FOLDER, photo_folder, false);

  for (const COMMON_PROPERTY key :
       {cpSOFT_VERSION, cpDDRAW, cpDDRAW_INIT_WIDTH, cpDDRAW_INIT_HEIGHT, cpUSE_REALTIME_PRIORITY}) {
    PutCommon(key, defaults->GetCommon(key), false);
  }
  // A hand-edited value that is no number is repaired like the ports: it must not stop an unattended start.
  const std::string realtime = GetCommon(cpUSE_REALTIME_PRIORITY);
  const std::optional<double> priority = TruncatedNumber(realtime);
  if (!priority) {
    const std::string default_text = defaults->GetCommon(cpUSE_REALTIME_PRIORITY);
    Log("common " + KeyName(commonKeys, cpUSE_REALTIME_PRIORITY) + " \"" + realtime +
        "\" is not a number; replaced by " + default_text);
    PutCommon(cpUSE_REALTIME_PRIORITY, default_text, true);
  } else if (*priority != 0 && systemInfo.processor_count < 2) {
    // Real-time priority on one processor would starve the rest of the machine.
    PutCommon(cpUSE_REALTIME_PRIORITY, "0", true);
  }
  // Counts through the enumerators, so those from cpUSE_DOUBLE_PACKETS to cpSHOW_MODE must stay
  // consecutive, and each needs an entry in Default: GetCommon throws for one without, and the
  // construction would fail.
  for (int key = cpUSE_DOUBLE_PACKETS; key <= cpSHOW_MODE; ++key) {
    PutCommon(static_cast<COMMON_PROPERTY>(key), defaults->GetCommon(static_cast<COMMON_PROPERTY>(key)), false);
  }
}

void KDSetup::ReadCameraCount() {
  const std::string text = GetCommon(cpCAMERAS);
  // Bounded before any camera section is touched: the count sizes loops over sections and queues.
  const std::optional<double> count = TruncatedNumber(text);
  // A bad count is not repaired as a port is: it throws, and the construction fails. "16.7" is
  // taken as 16 and "1024" is accepted, while "1025" and "abc" are refused.
  if (!count || *count < 0 || *count > kMaxCameraCount) {
    throw ESETException(
        "setup2: section: common key: cameras - \"" + text + "\" is not a camera count (a number from 0 to 1024)", 0);
  }
  cameraCount = static_cast<std::int32_t>(*count);
}

void KDSetup::SupplyCameraSections() {
  // The generic table, model 0 with mini false and version 0, must exist: at() throws otherwise
  // and ends the construction.
  const VersionTable& generic = capabilityTable.at(CAMERA_MODEL{}).at(false).at(0);
  // Starts at 0, where the loops over drives start at 1, so a "camera0" section gets its defaults
  // as well.
  for (std::int32_t camera = 0; camera <= cameraCount; ++camera) {
    // Called to create the entry, not for its result; later calls then find the camera under the
    // shared lock.
    Entry(camera);
    const Camera kind(CAMERA_MODEL{}, false, 0, camera);
    const CameraSection section(camera);
    for (const auto& [property, descriptor] : generic) {
      if (!PropertyIniConformity::Has(property)) continue;  // lives in memory only
      try {
        const std::string& default_text = descriptor->GetDefault();
        const std::string stored = Put(section, PropertyIniConformity::GetKey(property), default_text, false);
        // The Put above kept a stored value even if it is out of range, so a refused one needs
        // this second write, which overwrites.
        if (!descriptor->IsValid(kind, stored)) SetCameraProperty(camera, property, default_text);
      } catch (const std::exception& e) {
        // The try lies inside the loop, so a property that fails costs one log line and the
        // remaining ones are still supplied.
        Log("camera " + std::to_string(camera) + ", " + CameraPropertyName(property) + ": " + e.what());
      }
    }
  }
}

void KDSetup::SupplySectionDefaults() {
  for (const MENU_PROPERTY key : {mpCOLOR, mpFONT_COLOR, mpWATCH_COLOR, mpCONTROL_COLOR, mpLANGUAGE}) {
    PutMenu(key, defaults->GetMenu(key), false);
  }
  // Depends on cameraCount, so it must run after ReadCameraCount. Once stored, the value is kept
  // when the count changes later.
  PutMenu(mpTEMPLATE_ALL, TemplateForCameras(cameraCount), false);
  PutMenu(mpSHOW_MOTION, defaults->GetMenu(mpSHOW_MOTION), false);
  PutMenu(mpTYPE_OF_MOTION_FIGURE, defaults->GetMenu(mpTYPE_OF_MOTION_FIGURE), false);

  // Relies on consecutive enumerators from spENABLED to spWEB_HOST_NAMES, as a new key outside
  // that range would get no default.
  for (int key = spENABLED; key <= spWEB_HOST_NAMES; ++key) {
    PutServer(static_cast<SERVER_PROPERTY>(key), defaults->GetServer(static_cast<SERVER_PROPERTY>(key)), false);
  }
  // A port no server can listen on, or no number at all, would stop that server or an unattended start:
  // both servers take their default instead, and the log says so.
  for (const SERVER_PROPERTY key : {spHTTP_PORT, spSSL_PORT}) {
    const std::string stored = GetServer(key);
    const std::optional<double> port = TruncatedNumber(stored);
    // The range is tested on the truncated number: "0.5" becomes 0 and is replaced, "65535.9"
    // becomes 65535 and stays, and "65536" is replaced.
    if (port && *port >= 1 && *port <= 65535) continue;
    const std::string default_text = defaults->GetServer(key);
    // The bad text is shortened, so a damaged file cannot put an endless line into the log.
    Log("httpserver " + KeyName(serverKeys, key) + " \"" + CutWithEllipsis(stored, 64) + "\" is " +
        (port ? "out of range 1-65535" : "not a number") + "; replaced by " + default_text);
    PutServer(key, default_text, true);
  }
}

std::vector<char> KDSetup::SelectArchiveDisks(MachinePlaces& places, const std::vector<char>& letters,
                                              const std::set<char>& present, const std::set<char>& refused,
                                              std::set<char>& missing, std::set<char>& cdrom) {
  std::vector<char> usable;
  for (const char letter : letters) {
    // Dropped without a note, because SelectDrives has already warned about refused letters.
    if (refused.contains(letter)) continue;
    if (!present.contains(letter)) {
      // The two sets gather letters over the calls for all cameras, so SelectDrives can name each
      // letter once however many cameras list it.
      missing.insert(letter);
    } else if (places.Drives().DriveType(letter) == DriveKind::kCdRom) {
      cdrom.insert(letter);
    } else {
      // Keeps the order of the camera's own list, which ChooseCurrentDisks relies on when no drive
      // holds a minute yet.
      usable.push_back(letter);
    }
  }
  return usable;
}

void KDSetup::SelectDrives(MachinePlaces& places, std::vector<std::string>& warnings) {
  std::set<char> present;
  const std::uint32_t mask = places.Drives().LogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    // Bit 0 is A, so a mask of 0x0C, with bits 2 and 3 set, gives C and D.
    if (mask & (1u << bit)) present.insert(static_cast<char>('A' + bit));
  }
  // Each present letter a camera names is judged once, before the index scan and the keeper read it: a folder
  // whose path another account could change is held from now on, and one this account may not use (as root,
  // one another account may write or change) records nothing, is neither indexed nor kept, and is said. One
  // another program guards is said and kept: the drive table takes its guard once it is let go.
  std::set<char> judged;
  std::set<char> refused;
  for (std::int32_t camera = 1; camera <= cameraCount; ++camera) {
    for (const char letter : ParseDriveLetters(GetCameraProperty(camera, cmDISK))) {
      // The order of the two tests counts: an absent letter leaves before it is entered in
      // `judged`, and the insert reports false for a letter another camera has already brought up.
      if (!present.contains(letter) || !judged.insert(letter).second) continue;
      if (const std::optional<std::string> refusal = places.Drives().Refusal(letter)) {
        if (places.Drives().WaitsForGuard(letter)) {
          // Judged again while it lasts: the cameras record there once another program's guard is let go, or once
          // a read-only drive is mounted writable again; its minutes are played meanwhile. Its recorder logs the
          // line once.
          struct statvfs info {};
          const std::optional<std::filesystem::path> root = places.Drives().RootOf(letter);
          // If the root is unknown or statvfs fails, the drive counts as not read-only; that
          // affects only which ending the warning gets.
          const bool read_only = root && ::statvfs(root->c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
          warnings.push_back("Disk(s): " + std::string(1, letter) + " is not recorded on for now: " + *refusal +
                             (read_only ? "; its cameras record there once it is mounted writable again"
                                        : "; its cameras record there once it is let go"));
          // Leaves before the letter reaches `refused`, so it stays in the lists of the cameras
          // that name it.
          continue;
        }
        refused.insert(letter);
        Log(*refusal);
        warnings.push_back("Disk(s): " + std::string(1, letter) +
                           " is refused and disabled for archive operations: " + *refusal);
      }
    }
  }
  // A letter the table names whose folder cannot be used now (a dead FUSE daemon's ENOTCONN, EIO, not there yet,
  // not a folder) is a drive mounted later: its cameras keep it, and its recorder and index take it once it can
  // be used. Only a letter the table does not name is missing for good.
  std::set<char> usable = present;
  std::map<char, std::string> waiting;
  for (std::int32_t camera = 1; camera <= cameraCount; ++camera) {
    for (const char letter : ParseDriveLetters(GetCameraProperty(camera, cmDISK))) {
      if (present.contains(letter) || waiting.contains(letter)) continue;
      std::filesystem::path folder;
      // A letter the table does not name stays out of `usable`, so SelectArchiveDisks reports it
      // as missing.
      if (!places.Drives().NamedFolder(letter)) continue;
      const UniqueFd opened = places.Drives().OpenRoot(letter, &folder);
      // Saved at once, because building the text below may change errno.
      const int error = errno;
      // A folder that opens although its letter was not present has no error to report, hence the
      // fixed text.
      waiting[letter] = folder.string() + ": " + (opened.get() < 0 ? std::strerror(error) : "not a folder");
      usable.insert(letter);
    }
  }
  for (const auto& [letter, why] : waiting) {
    warnings.push_back("Disk(s): " + std::string(1, letter) + " cannot be used for now (" + why +
                       "); its cameras record there as soon as it can be used");
  }
  std::set<char> missing;
  std::set<char> cdrom;
  for (std::int32_t camera = 1; camera <= cameraCount; ++camera) {
    const std::vector<char> letters = ParseDriveLetters(GetCameraProperty(camera, cmDISK));
    // Done in a loop of its own, once `usable` and `refused` are complete. A camera that loses all
    // its letters still gets an entry, with an empty list.
    cameraDisks[camera] = SelectArchiveDisks(places, letters, usable, refused, missing, cdrom);
  }
  if (!missing.empty()) {
    warnings.push_back("Disk(s): " + JoinLetters(missing) + " is not present and disabled for archive operations");
  }
  if (!cdrom.empty()) {
    warnings.push_back("Disk(s): " + JoinLetters(cdrom) + " is CD-ROM and disabled for archive operations");
  }
}

void KDSetup::ReadOutputDevice() {
  const std::string device = Put("video", "output_device", "monitor", false);
  // Case is ignored, so "Plasma_TV" is accepted and stays in the file as written; any other
  // unknown text is overwritten with "monitor".
  if (EqualsIgnoringCase(device, "monitor")) {
    plasmaOutput = false;
  } else if (EqualsIgnoringCase(device, "plasma_tv")) {
    plasmaOutput = true;
  } else {
    Put("video", "output_device", "monitor", true);
    plasmaOutput = false;
  }
}

void KDSetup::BuildArchiveState(MachinePlaces& places, IndexScan scan) {
  std::set<char> failed;
  for (const auto& [camera, letters] : cameraDisks) {
    for (const char letter : letters) {
      // Cameras share drives, so a letter already accepted is not queried again. One that failed
      // is tried again for the next camera that names it.
      if (archiveDrives.contains(letter)) continue;
      if (const std::optional<DiskSpace> space = places.DiskFreeSpace(letter)) {
        // Some network file systems report 1 MiB blocks, exFAT its clusters (32 KiB and more): padding every
        // frame to that wastes the drive.
        const std::uint32_t sector = space->bytes_per_sector;
        // A power of two has a single bit set, so clearing the lowest set bit leaves 0: 4096 &
        // 4095 is 0, whereas 6144 & 6143 is 4096.
        const bool power_of_two = sector != 0 && (sector & (sector - 1)) == 0;
        const bool usable = power_of_two && sector <= 4096;
        // The size 0 means writing without padding: 512 and 4096 are kept, while 32768 is a power
        // of two but too large and becomes 0.
        sectorSizes[letter] = usable ? sector : 0;
        if (!usable) {
          Log(std::string("drive ") + letter + ": sector size " + std::to_string(sector) +
              (power_of_two ? " (a cluster larger than a page)" : " (not a power of two)") +
              ": frames are written through the page cache, without padding");
        }
        archiveDrives.insert(letter);
      } else if (scan == IndexScan::kBeside && places.Drives().NamedFolder(letter)) {
        // Judged again by its recorder and its index, as a drive mounted later is: written through the page cache,
        // since its sector size is not known.
        sectorSizes[letter] = 0;
        std::filesystem::path folder;
        const UniqueFd opened = places.Drives().OpenRoot(letter, &folder);
        const std::string why = opened.get() < 0 ? std::strerror(errno) : "its free space cannot be read";
        Log(std::string("drive ") + letter + ": its folder " + folder.string() + " cannot be used now (" + why +
            "); its cameras keep their recorder and record there, and its archive is read, as soon as it can be used");
        archiveDrives.insert(letter);
      } else {
        sectorSizes[letter] = 0;
        // insert reports true the first time only, so a drive named by several cameras is logged
        // once.
        if (failed.insert(letter).second) {
          Log(std::string("drive ") + letter + ": the free-space query failed; nothing is recorded there");
        }
      }
    }
  }
  // Runs after all letters are judged. There is one index per drive, shared by the cameras that
  // record there.
  for (const char letter : archiveDrives) {
    archiveServices[letter] =
        std::make_unique<ArchiveServiceThreadSafety>(archiveFolder, letter, places.Drives(), log, scan);
  }
  for (const auto& [camera, letters] : cameraDisks) {
    for (const char letter : letters) {
      // A letter without an index has nothing recorded that could be read.
      const auto index = archiveServices.find(letter);
      std::pair<tm, tm>& saved = savedMinutes[letter][camera];
      // Both minutes start empty, so a drive without an index still has an entry, and one that
      // says nothing is recorded.
      saved = {MakeEmptyTm(), MakeEmptyTm()};
      if (index == archiveServices.end()) continue;
      // An immediate scan lets the index give both the first and the last minute. Otherwise the
      // first stays empty, and a camera with a single drive gets no last minute either, having no
      // choice to make.
      if (scan == IndexScan::kNow) {
        saved = {index->second->GetFirst(camera), index->second->GetLast(camera)};
      } else if (letters.size() > 1) {
        // The choice of the current drive and the keepers' relay read the last minute of such a camera alone.
        saved.second = ArchiveScan::LastOnDisk(places.Drives(), letter, archiveFolder, camera);
      }
    }
  }
}

void KDSetup::ReconcileOverlaps(std::vector<std::string>& warnings) {
  std::string changed;
  for (std::int32_t t = 1; t <= cameraCount; ++t) {
    // Only a camera with two or more drives gives way. With camera 1 on D and E and camera 2 on D,
    // the lists overlap and differ, so camera 1 takes over the list D while camera 2 keeps its
    // own.
    if (cameraDisks[t].size() < 2) continue;
    for (std::int32_t j = 1; j <= cameraCount; ++j) {
      if (j == t) continue;
      std::vector<char>& own = cameraDisks[t];
      const std::vector<char>& other = cameraDisks[j];
      if (own == other || !DisksIntersect(own, other)) continue;
      // The stored text and the parsed list are changed together, so the next start reads the same
      // drives that this run uses.
      SetCameraProperty(t, cmDISK, GetCameraProperty(j, cmDISK));
      // `own` refers to the entry in cameraDisks, so the remaining passes compare with the list
      // just taken over.
      own = other;
      if (!changed.empty()) changed += ", ";
      changed += std::to_string(t);
    }
  }
  if (!changed.empty()) warnings.push_back("Disks of archive were changed for cameras: " + changed);
}

void KDSetup::ChooseCurrentDisks() {
  // Cameras with equal lists form one group and share one current drive: the one holding the
  // latest minute of any of them. If the group's last minute is 10:05 on D and 10:20 on E, all its
  // cameras start on E.
  std::map<std::vector<char>, std::set<std::int32_t>> groups;
  for (const auto& [camera, letters] : cameraDisks) groups[letters].insert(camera);
  for (const auto& [letters, cameras] : groups) {
    // Only a drive with an index has a recorder.
    std::optional<char> chosen;
    tm latest = MakeEmptyTm();
    for (const char letter : letters) {
      if (!archiveDrives.contains(letter)) continue;
      // The first drive with an index is the fallback for a group that has recorded nothing yet.
      if (!chosen) chosen = letter;
      const auto drive = savedMinutes.find(letter);
      for (const std::int32_t camera : cameras) {
        tm last = MakeEmptyTm();
        if (drive != savedMinutes.end()) {
          if (const auto entry = drive->second.find(camera); entry != drive->second.end()) last = entry->second.second;
        }
        // Only a strictly later minute moves the choice, so on a tie the drive named earlier in
        // the list stays.
        if (CompareTmMinute(latest, last) == -1) {
          chosen = letter;
          latest = last;
        }
      }
    }
    for (const std::int32_t camera : cameras) {
      if (chosen) {
        // Written without disksLock as a step of the construction; later changes go through
        // SetCurrentDisk, which takes it. A camera without a choice gets no entry, and
        // GetCurrentDisk returns 0 for it.
        currentDisks[camera] = *chosen;
      } else {
        Log("camera " + std::to_string(camera) + " has no usable archive drive (disk \"" +
            GetCameraProperty(camera, cmDISK) + "\"); it records nowhere");
      }
    }
  }
}

void KDSetup::TellUnreachedMinutes(MachinePlaces& places) {
  // The result is nothing but log lines, so without a log the search through the folders is
  // spared.
  if (log == nullptr) return;
  const std::string base = JoinFolderNames(SplitFolderNames(archiveFolder));
  const std::uint32_t mask = places.Drives().LogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const char letter = static_cast<char>('A' + bit);
    FolderBelowDrive opened;
    try {
      opened = OpenBelowDrive(places.Drives(), letter, base);
    } catch (const std::system_error&) {
      return;  // the drive table cannot be read now
    }
    // A drive whose archive folder cannot be opened has nothing to report, and the search goes on
    // with the next one.
    if (opened.folder.get() < 0) continue;
    std::string cameras;
    std::string lists;
    // Looks for folders of configured cameras only; a folder numbered above cameraCount is not
    // reported.
    for (std::int32_t camera = 1; camera <= cameraCount; ++camera) {
      const std::string disks = GetCameraProperty(camera, cmDISK);
      const std::vector<char> letters = ParseDriveLetters(disks);
      // A camera that names this drive is passed over. The stored list is parsed here instead of
      // using cameraDisks, which lacks the letters dropped as refused, missing or CD-ROM.
      if (std::find(letters.begin(), letters.end(), letter) != letters.end()) continue;
      // A camera's folder holding anything (a year) holds minutes that only a player of this drive would reach.
      const UniqueFd folder = OpenBeneath(opened.folder.get(), std::to_string(camera), O_RDONLY | O_DIRECTORY);
      if (folder.get() < 0 || !HoldsAName(folder.get())) continue;
      cameras += (cameras.empty() ? "" : ", ") + std::to_string(camera);
      lists += (lists.empty() ? "" : ", ") + std::to_string(camera) + ": \"" + disks + "\"";
    }
    if (cameras.empty()) continue;
    const std::string place = DriveFolderText(letter, base);
    Log("drive " + std::string(1, letter) + " holds minutes of camera(s) " + cameras + " in " + place +
        " that no player reaches: their drive lists do not name " + letter + " (" + lists + "); give each camera " +
        "drive " + letter + " too (\"Archive drives\"), or move its folder to a drive it names, or delete it");
  }
}

// ---- archive drives and recording state ----

const std::vector<char>& KDSetup::GetArchiveDisks(std::int32_t camera) const {
  const auto found = cameraDisks.find(camera);
  // Thrown for a camera number that the drive selection did not cover; a known camera without
  // usable drives gives an empty list instead.
  if (found == cameraDisks.end()) throw Exception("Camera" + std::to_string(camera) + " have no arch disk");
  return found->second;
}

std::uint32_t KDSetup::GetSectorSize(char drive) const {
  const auto found = sectorSizes.find(drive);
  // A drive that is not known gives the same 0 as one written without padding, so callers need no
  // separate case.
  return found == sectorSizes.end() ? 0 : found->second;
}

ArchiveServiceThreadSafety* KDSetup::GetArchiveService(char drive) const {
  const auto found = archiveServices.find(drive);
  // The index stays owned by this object, so the pointer is valid until the destructor clears
  // archiveServices. Null means the drive has no index.
  return found == archiveServices.end() ? nullptr : found->second.get();
}

void KDSetup::SetCurrentDisk(std::int32_t camera, char drive) {
  std::lock_guard lock(disksLock);
  currentDisks[camera] = drive;
}

char KDSetup::GetCurrentDisk(std::int32_t camera) const {
  std::lock_guard lock(disksLock);
  const auto found = currentDisks.find(camera);
  // Zero is no drive letter and tells the caller that the camera records nowhere.
  return found == currentDisks.end() ? 0 : found->second;
}

void KDSetup::SetLastSaved(char drive, std::int32_t camera, const tm& minute) {
  std::lock_guard lock(savedLock);
  auto& [first, last] = savedMinutes[drive].try_emplace(camera, MakeEmptyTm(), MakeEmptyTm()).first->second;
  // The last minute only moves forward: with 10:05 stored, a report of 10:04 or 10:05 changes
  // nothing and 10:06 replaces it. A year of -1 marks an empty entry, which takes any minute.
  if (last.year == -1 || CompareTmMinute(last, minute) == -1) last = minute;
}

tm KDSetup::GetLastSaved(char drive, std::int32_t camera) const {
  std::lock_guard lock(savedLock);
  const auto found = savedMinutes.find(drive);
  // An unknown drive or camera gives the empty minute, the same answer as for one that has
  // recorded nothing, and the lookup adds no entry for it.
  if (found == savedMinutes.end()) return MakeEmptyTm();
  const auto entry = found->second.find(camera);
  return entry == found->second.end() ? MakeEmptyTm() : entry->second.second;
}

// Set by the constructor that runs all stages. It is null before that, after its destruction and
// after a failed construction, so users must test it.
std::atomic<KDSetup*> settingsInstance{nullptr};

// One shared letter is enough, and an empty list intersects with nothing, not even with another
// empty one.
bool DisksIntersect(const std::vector<char>& a, const std::vector<char>& b) {
  return std::any_of(a.begin(), a.end(), [&](char letter) { return std::find(b.begin(), b.end(), letter) != b.end(); });
}

}  // namespace kd
