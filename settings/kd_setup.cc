#include "settings/kd_setup.h"

#include <array>
#include <charconv>
#include <mutex>
#include <string_view>

#include "foundation/kdexception.h"
#include "platform/timezone/time_zone.h"
#include "settings/capability_rows.h"
#include "settings/capability_table.h"

namespace kd {

namespace {

constexpr std::string_view kMenuSection = "menu";
constexpr std::string_view kCommonSection = "common";
constexpr std::string_view kServerSection = "httpserver";
constexpr std::string_view kStorageSection = "storage";

// Key of each camera property in its camera section; the others live in memory only.
struct IniKey {
  int property;
  const char* key;
};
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
    const auto end = std::to_chars(text_ + kPrefix.size(), text_ + sizeof text_, camera).ptr;
    kPrefix.copy(text_, kPrefix.size());
    size_ = static_cast<std::size_t>(end - text_);
  }
  operator std::string_view() const { return {text_, size_}; }

 private:
  static constexpr std::string_view kPrefix = "camera";
  char text_[24];
  std::size_t size_;
};

template <class Key>
std::string KeyName(const std::map<Key, std::string>& keys, Key key) {
  // The tables hold every member from construction on; another number has the empty name.
  const auto found = keys.find(key);
  return found == keys.end() ? std::string() : found->second;
}

}  // namespace

// ---- KDSetup::Camera ----

bool KDSetup::Camera::operator!=(const Camera& other) const {
  return model != other.model || mini != other.mini || version != other.version;
}

std::string KDSetup::Camera::ToString() const {
  std::string text = GetModelText(model, auto_iris != 0, mini) + "/" + std::to_string(version);
  const bool further = model == 6 || (version >= 51617 && (model == 2 || model == 4 || model == 5 || model == 7));
  if (further) text += "/" + std::to_string(second_version) + "/" + std::to_string(third_version);
  return text;
}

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
              {spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "0"}},
      storage_{{stFREE_SPACE_DISK, "10"}, {stTRIGGER, "10"}} {}

std::string KDSetup::Default::GetMenu(MENU_PROPERTY key) { return menu_[key]; }
std::string KDSetup::Default::GetServer(SERVER_PROPERTY key) { return server_[key]; }
std::string KDSetup::Default::GetStorage(STORAGE_PROPERTY key) { return storage_[key]; }

std::string KDSetup::Default::GetCommon(COMMON_PROPERTY key) {
  const auto found = common_.find(key);
  if (found == common_.end()) throw EKDSetupException("No Default Value For Property", 3);
  return found->second;
}

// ---- KDSetup ----

KDSetup::KDSetup(const std::filesystem::path& ini_file, std::set<std::int32_t> lenses) : Setup2(ini_file) {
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
                {spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "send_full_resolution_if_speedly_archive"}};
  storageKeys = {{stFREE_SPACE_DISK, "free_space_disk_"}, {stTRIGGER, "trigger_"}};
}

KDSetup::~KDSetup() = default;

std::string KDSetup::GetMenu(MENU_PROPERTY key) { return Get(kMenuSection, KeyName(menuKeys, key)); }
std::string KDSetup::GetCommon(COMMON_PROPERTY key) { return Get(kCommonSection, KeyName(commonKeys, key)); }
std::string KDSetup::GetServer(SERVER_PROPERTY key) { return Get(kServerSection, KeyName(serverKeys, key)); }
std::string KDSetup::GetStorage(STORAGE_PROPERTY key) { return Get(kStorageSection, KeyName(storageKeys, key)); }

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
    std::shared_lock lock(kindsLock);
    const auto found = cameraKinds.find(camera);
    if (found != cameraKinds.end()) return found->second;
  }
  std::unique_lock lock(kindsLock);
  return cameraKinds.try_emplace(camera).first->second;
}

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
  if (descriptor == nullptr) throw EKDSetupException(camera.ToString() + failure + CameraPropertyName(property), 1);
  return *descriptor;
}

std::string KDSetup::GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property) {
  Lookup(Entry(camera).Get(), property);
  const std::string& key = IniKeyTable()[property];
  if (!key.empty()) return Get(CameraSection(camera), key);
  std::shared_lock lock(memoryLock);
  const auto values = memoryValues.find(camera);
  if (values == memoryValues.end()) return {};
  const auto value = values->second.find(property);
  return value == values->second.end() ? std::string() : value->second;
}

std::string KDSetup::SetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property, std::string_view value) {
  const Camera kind = Entry(camera).Get();
  if (!Lookup(kind, property).IsValid(kind, value)) throw EKDSetupException("Value of property out of range", 2);
  if (HasIniKey(property)) return Put(CameraSection(camera), PropertyIniConformity::GetKey(property), value, true);
  std::unique_lock lock(memoryLock);
  auto& stored = memoryValues[camera][property];
  stored.assign(value);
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
  if (!(entry.Get() != kind)) return;
  entry.Set(kind);

  const auto model = capabilityTable.find(kind.model);
  if (model == capabilityTable.end()) return;
  const auto mini = model->second.find(kind.mini);
  if (mini == model->second.end()) return;
  const auto version = mini->second.lower_bound(kind.version);
  if (version == mini->second.end()) return;

  const Camera generic;
  const CameraSection section(camera);
  for (const auto& [property, descriptor] : version->second) {
    if (IsSupported(property, generic)) continue;
    try {
      const std::string& default_text = descriptor->GetDefault();
      const std::string stored = Put(section, PropertyIniConformity::GetKey(property), default_text, false);
      if (!descriptor->IsValid(kind, stored)) SetCameraProperty(camera, property, default_text);
    } catch (const EKDSetupException&) {
      // No key (memory-only property), or a default its own descriptor refuses: leave it as it is.
    }
  }
}

KDSetup::Camera KDSetup::GetCamera(std::int32_t camera) { return Entry(camera).Get(); }

int KDSetup::GetMdDataShift(std::int32_t camera) { return Entry(camera).Get().GetMdDataShift(); }

}  // namespace kd
