#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/types/camera_model.h"
#include "client/core/types/camera_property.h"
#include "foundation/critical_section.h"
#include "settings/setup2.h"

namespace kd {

// Keys of section "menu".
enum MENU_PROPERTY : std::uint8_t {
  mpCOLOR,
  mpFONT_COLOR,
  mpCONTROL_COLOR,
  mpWATCH_COLOR,
  mpLANGUAGE,
  mpTEMPLATE_ALL,
  mpSHOW_MOTION,
  mpTYPE_OF_MOTION_FIGURE,
};

// Keys of section "common".
enum COMMON_PROPERTY : std::uint8_t {
  cpCAMERAS,
  cpSOFT_VERSION,
  cpARCHIVE_FOLDER,
  cpPHOTO_FOLDER,
  cpDDRAW,
  cpDDRAW_INIT_WIDTH,
  cpDDRAW_INIT_HEIGHT,
  cpUSE_REALTIME_PRIORITY,
  cpUSE_DOUBLE_PACKETS,
  cpTIMEOUT,
  cpREPEAT_AKNOWLEGEMENT,
  cpWARNING_ON_DISCONNECT,
  cpSTATIC_ARP,
  cpWRITE_SENSOR_GEOMETRY,
  cpSHOW_ALL_DRIVES,
  cpSHOW_MODE,
};

// Keys of section "httpserver".
enum SERVER_PROPERTY : std::uint8_t {
  spENABLED,
  spHTTP_PORT,
  spSSL_PORT,
  spSSL_PWD,
  spSSL_ROOT_CERT_FILE,
  spSSL_CERT_FILE,
  spSSL_KEY_FILE,
  spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE,
};

// Keys of section "storage".
enum STORAGE_PROPERTY : std::uint8_t {
  stFREE_SPACE_DISK,
  stTRIGGER,
};

// Orders firmware versions from the highest down, so that lower_bound(v) finds the highest version
// not above v.
template <class T>
struct CompareInvert {
  bool operator()(const T& a, const T& b) const { return a > b; }
};

struct SensorSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The client's settings over Kaleidan.ini: four key families with their defaults, and the per-camera
// properties validated against the capability table of every model, variant and firmware version.
//
// Threads: every operation may be called from any thread once the constructor has returned. The store
// locks itself inside each call; `cameraKinds` and `memoryValues` have reader-writer locks of their
// own; each camera's kind record has its entry lock; the capability table is read-only.
class KDSetup : public Setup2 {
 public:
  // The kind of one camera: the key of every capability lookup.
  class Camera {
   public:
    Camera() = default;
    Camera(CAMERA_MODEL model_value, bool mini_value, std::uint32_t version_value, std::int32_t number_value)
        : model(model_value), version(version_value), number(number_value), mini(mini_value) {}

    // True unless model, mini flag and firmware version are all equal.
    bool operator!=(const Camera& other) const;
    // Model text, "/" firmware; then "/" second "/" third version for model 6, and for models 2, 4, 5
    // and 7 from firmware 51617 on.
    std::string ToString() const;
    // Offset of the camera's own motion-detection data: 16 for models 2, 4, 5, 7; 21 for 6; else -1.
    int GetMdDataShift() const;

    CAMERA_MODEL model{};
    std::uint32_t version = 0;
    std::uint32_t second_version = 0;
    std::uint32_t third_version = 0;
    std::int32_t number = 0;
    std::uint8_t auto_iris = 0;  // only for the display text
    bool mini = false;
  };

  // A camera's kind record with the lock under which it is copied and replaced.
  class CameraThreadSafety {
   public:
    CameraThreadSafety() = default;
    CameraThreadSafety(const CameraThreadSafety& other);
    CameraThreadSafety& operator=(const CameraThreadSafety&) = delete;

    void Set(const Camera& camera);
    Camera Get() const;

   private:
    mutable GSysCriticalSection lock_;
    Camera camera_;
  };

  // Descriptor of one camera property for one camera kind: validity, default text and range.
  // Immutable after construction; read from every thread without a lock.
  class Property {
   public:
    virtual ~Property() = default;
    virtual bool IsValid(const Camera& camera, std::string_view value) const = 0;
    virtual const std::string& GetDefault() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> GetRange(const Camera& camera) const = 0;
  };

  // Which key of a camera section holds each property; properties without one live in memory only.
  class PropertyIniConformity {
   public:
    // EKDSetupException "property: <n> have no ini presenation", code 0, for a property without a key.
    static const std::string& GetKey(CAMERA_PROPERTY property);
    static bool Has(CAMERA_PROPERTY property);
  };

  // Default texts of the four key families; only the constructor reads them.
  class Default {
   public:
    Default();
    // The empty text (and a new empty entry) for a key without a default.
    std::string GetMenu(MENU_PROPERTY key);
    std::string GetServer(SERVER_PROPERTY key);
    std::string GetStorage(STORAGE_PROPERTY key);
    // EKDSetupException "No Default Value For Property", code 3, for keys 0, 2, 3 and above 15.
    std::string GetCommon(COMMON_PROPERTY key);

   private:
    std::map<MENU_PROPERTY, std::string> menu_;
    std::map<COMMON_PROPERTY, std::string> common_;
    std::map<SERVER_PROPERTY, std::string> server_;
    std::map<STORAGE_PROPERTY, std::string> storage_;
  };

  using VersionTable = std::map<CAMERA_PROPERTY, const Property*>;
  using VersionTables = std::map<std::uint32_t, VersionTable, CompareInvert<std::uint32_t>>;
  using CapabilityTable = std::map<CAMERA_MODEL, std::map<bool, VersionTables>>;

  // Loads the file, creates the defaults, builds the sensor sizes and the capability table (the lens
  // descriptors take `lenses`) and fills the key-name tables.
  KDSetup(const std::filesystem::path& ini_file, std::set<std::int32_t> lenses);
  ~KDSetup() override;
  KDSetup(const KDSetup&) = delete;
  KDSetup& operator=(const KDSetup&) = delete;

  // Key families: Setup2::Get / Setup2::Put of the family's section and the key's name.
  std::string GetMenu(MENU_PROPERTY key);
  std::string GetCommon(COMMON_PROPERTY key);
  std::string GetServer(SERVER_PROPERTY key);
  std::string GetStorage(STORAGE_PROPERTY key);
  std::string PutMenu(MENU_PROPERTY key, std::string_view value, bool overwrite);
  std::string PutCommon(COMMON_PROPERTY key, std::string_view value, bool overwrite);
  std::string PutServer(SERVER_PROPERTY key, std::string_view value, bool overwrite);
  std::string PutStorage(STORAGE_PROPERTY key, std::string_view value, bool overwrite);

  // Camera properties. The camera's cached kind selects the descriptor; a kind without it raises
  // EKDSetupException code 1 "<camera> don't support property(<step>): <name>".
  std::string GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property);
  // Code 2 "Value of property out of range" when the descriptor rejects the value; nothing is stored.
  std::string SetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property, std::string_view value);
  const std::string& GetPropertyDefault(CAMERA_PROPERTY property, const Camera& camera) const;
  std::pair<std::int32_t, std::int32_t> GetPropertyRange(CAMERA_PROPERTY property, const Camera& camera) const;
  std::pair<std::int32_t, std::int32_t> GetPropertyRange(CAMERA_PROPERTY property, std::int32_t camera);
  bool IsSupported(CAMERA_PROPERTY property, const Camera& camera) const;
  bool IsSupported(CAMERA_PROPERTY property, std::int32_t camera);
  static bool HasIniKey(CAMERA_PROPERTY property);
  // Records a detected kind and supplies or repairs the values of the properties that the kind has and
  // the generic kind lacks. The same model, mini flag and firmware again change nothing.
  void SetCamera(std::int32_t camera, const Camera& kind);
  Camera GetCamera(std::int32_t camera);
  int GetMdDataShift(std::int32_t camera);

  const CapabilityTable& GetCapabilityTableForTesting() const { return capabilityTable; }
  const std::vector<std::unique_ptr<Property>>& GetDescriptorsForTesting() const { return descriptors; }
  const std::map<CAMERA_MODEL, SensorSize>& GetSensorSizesForTesting() const { return sensorSizes; }

 private:
  // The descriptor, or the failure text of the lookup step that found nothing.
  const Property* Find(const Camera& camera, CAMERA_PROPERTY property, const char** failure) const;
  const Property& Lookup(const Camera& camera, CAMERA_PROPERTY property) const;
  CameraThreadSafety& Entry(std::int32_t camera);

  std::unique_ptr<Default> defaults;
  // Guards the shape of `cameraKinds`: find under the shared lock, insert under the exclusive one.
  // Entries are never removed, so a found entry stays valid without it.
  std::shared_mutex kindsLock;
  std::map<std::int32_t, CameraThreadSafety> cameraKinds;
  std::map<MENU_PROPERTY, std::string> menuKeys;
  std::map<COMMON_PROPERTY, std::string> commonKeys;
  std::map<SERVER_PROPERTY, std::string> serverKeys;
  std::map<STORAGE_PROPERTY, std::string> storageKeys;
  // Owns every descriptor once, in creation order; the table's cells point into it.
  std::vector<std::unique_ptr<Property>> descriptors;
  CapabilityTable capabilityTable;
  std::map<CAMERA_MODEL, SensorSize> sensorSizes;
  // Guards `memoryValues` and its texts.
  std::shared_mutex memoryLock;
  std::map<std::int32_t, std::map<CAMERA_PROPERTY, std::string>> memoryValues;
};

}  // namespace kd
