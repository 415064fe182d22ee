#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/critical_section.h"
#include "foundation/producer.h"
#include "platform/sysinfo/system_info.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"
#include "settings/setup2.h"
#include "settings/standard_camera.h"

namespace kd {

class ArchiveServiceThreadSafety;
class GLog;
class LensSetup;
class MachinePlaces;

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
  spWEB_HOST_NAMES,  // further names the web interface answers to, beside its addresses and localhost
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

// The client's settings over Kaleidan.ini: four key families with their defaults, the per-camera
// properties validated against the capability table of every model, variant and firmware version, and
// the archive drives with the recording state that recorders, free-space keepers, loaders and the
// analyser share.
//
// Threads: every operation may be called from any thread once the constructor has returned. The store
// locks itself inside each call; `cameraKinds` and `memoryValues` have reader-writer locks of their
// own; each camera's kind record has its entry lock; the capability table, the archive drives, the
// sector sizes, the indexes' table and the accessors' values are fixed by the constructor and read
// without a lock; `currentDisks` is under `disksLock` and `savedMinutes` under `savedLock`, never both.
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

  // The client's settings, built in one fixed sequence: loads the file, anchored at the system root of `places`
  // (its refusals go to the log, or standard error without one); builds the defaults, the capability
  // table (the lens descriptors take the catalogue's lenses; the catalogue is not kept) and the key tables;
  // supplies the photo folder and the "common" defaults; reads the camera count (a finite number whose
  // truncation is 0..1024, else ESETException); supplies and repairs every generic camera value of camera0
  // to the count and the "menu", "httpserver" and "storage" defaults; selects each camera's archive drives,
  // builds one archive index per drive, reconciles overlapping drive lists and picks each camera's current
  // drive; reads the output device. The user warnings about dropped and changed drives are appended to
  // `warnings`; other findings go to the log (null: none). `app_folder` ends in '/'. The log and the
  // machine's drive table must outlive the object. Sets `settingsInstance`.
  // With IndexScan::kBeside no drive is scanned here: each index is read by its ArchiveScanner beside the
  // recorders, and only a camera of several drives has its last minute on each read now (newest first, one
  // listing a level: ArchiveScan::LastOnDisk), for the choice of its current drive and the keepers' relay.
  KDSetup(GLog* log, std::string app_folder, const std::filesystem::path& ini_file, LensSetup& lenses,
          std::vector<std::string>& warnings, MachinePlaces& places, IndexScan scan = IndexScan::kNow);
  // Only the steps that make the capability table usable: the file, the defaults, the table over
  // `lenses` and the key tables; no section is supplied, no drive examined, `settingsInstance` untouched.
  // The table's and the camera-property operations' own tests use it.
  KDSetup(const std::filesystem::path& ini_file, std::set<std::int32_t> lenses);
  // Deletes the archive indexes, then the descriptors, then saves the file (3 tries 100 ms apart while it
  // cannot be written; every failure is logged, none leaves the destructor), then frees the rest and clears
  // `settingsInstance` when it points here.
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
  // The camera's stream when its section has `url=`: a standard camera. Nothing for a maker's camera (`why`
  // empty) and for a section whose keys do not parse (`why` says which and why).
  std::optional<StandardSource> StandardSourceOf(std::int32_t camera, std::string* why = nullptr);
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

  // Values fixed by the constructor.
  std::int32_t GetCameraCount() const { return cameraCount; }
  // "plasma_tv" in any letter case; the constructor replaced any text but that and "monitor".
  bool IsPlasmaOutput() const { return plasmaOutput; }
  SystemInfo GetSystemInfo() const { return systemInfo; }
  const Producer& GetProducer() const { return producer; }
  std::string GetAppFolder() const { return appFolder; }
  // The system root's folder of the places the settings were built with; empty for the table-only build.
  const std::filesystem::path& GetSystemRootFolder() const { return systemRootFolder; }

  // The camera's letters that are usable archive drives, in order, repeats kept: a letter not in
  // `present` goes to `missing`, a CD-ROM drive to `cdrom`, and a letter in `refused` is left out.
  static std::vector<char> SelectArchiveDisks(MachinePlaces& places, const std::vector<char>& letters,
                                              const std::set<char>& present, const std::set<char>& refused,
                                              std::set<char>& missing, std::set<char>& cdrom);
  // "Video Storage\3D91B6E27F044C5A8E3B19A6D0F47C25\camera\" below a drive's folder, whatever the file's
  // "archive_folder" says.
  std::string GetArchiveFolder() const { return archiveFolder; }
  // Every drive some camera records to whose free-space query succeeded.
  const std::set<char>& GetArchiveDrives() const { return archiveDrives; }
  // The camera's usable drives; Exception "Camera<n> have no arch disk" for a camera without an entry.
  const std::vector<char>& GetArchiveDisks(std::int32_t camera) const;
  // 0 for a drive without an entry or whose query failed; inserts nothing.
  std::uint32_t GetSectorSize(char drive) const;
  // The drive's index, owned here; null for a drive without one; inserts nothing.
  ArchiveServiceThreadSafety* GetArchiveService(char drive) const;
  void SetCurrentDisk(std::int32_t camera, char drive);
  // 0 for a camera without a current drive.
  char GetCurrentDisk(std::int32_t camera) const;
  // Moves the latest saved minute of (drive, camera) forward only: stored when the entry has no time or an
  // earlier minute (seconds and milliseconds do not count).
  void SetLastSaved(char drive, std::int32_t camera, const tm& minute);
  // The latest saved minute; all fields -1 for a pair without one.
  tm GetLastSaved(char drive, std::int32_t camera) const;

  const CapabilityTable& GetCapabilityTableForTesting() const { return capabilityTable; }
  // Fixes what GetSystemInfo reports, so a test does not depend on the machine's processors.
  void SetSystemInfoForTesting(const SystemInfo& info) { systemInfo = info; }
  const std::vector<std::unique_ptr<Property>>& GetDescriptorsForTesting() const { return descriptors; }
  const std::map<CAMERA_MODEL, SensorSize>& GetSensorSizesForTesting() const { return sensorSizes; }

 private:
  // The descriptor, or the failure text of the lookup step that found nothing.
  const Property* Find(const Camera& camera, CAMERA_PROPERTY property, const char** failure) const;
  const Property& Lookup(const Camera& camera, CAMERA_PROPERTY property) const;
  CameraThreadSafety& Entry(std::int32_t camera);

  // Construction stages, in the order the constructor runs them.
  void BuildTables(std::set<std::int32_t> lenses);
  void SupplyCommonDefaults(const MachinePlaces& places);
  void ReadCameraCount();
  void SupplyCameraSections();
  void SupplySectionDefaults();
  void SelectDrives(MachinePlaces& places, std::vector<std::string>& warnings);
  void ReadOutputDevice();
  void BuildArchiveState(MachinePlaces& places, IndexScan scan);
  void ReconcileOverlaps(std::vector<std::string>& warnings);
  void ChooseCurrentDisks();
  // One log line for each drive present whose archive holds a camera's folder that the camera's drive list does
  // not name: no player reaches those minutes.
  void TellUnreachedMinutes(MachinePlaces& places);
  void Log(const std::string& text) const;

  GLog* log = nullptr;
  std::string appFolder;
  std::filesystem::path systemRootFolder;
  std::unique_ptr<Default> defaults;
  std::int32_t cameraCount = 0;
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
  bool plasmaOutput = false;
  std::map<char, std::uint32_t> sectorSizes;
  SystemInfo systemInfo;
  Producer producer;
  std::string archiveFolder;
  std::set<char> archiveDrives;
  std::map<std::int32_t, std::vector<char>> cameraDisks;
  mutable GSysCriticalSection disksLock;  // guards currentDisks
  mutable GSysCriticalSection savedLock;  // guards savedMinutes
  std::map<std::int32_t, char> currentDisks;
  std::map<char, std::unique_ptr<ArchiveServiceThreadSafety>> archiveServices;
  // Per drive and camera: the first and the latest recorded minute. Built with IndexScan::kBeside, a camera of
  // one drive starts with neither (nobody reads them) and the last follows the recorder.
  std::map<char, std::map<std::int32_t, std::pair<tm, tm>>> savedMinutes;
};

// The client's one settings object while it lives: set by the full constructor, cleared by its destructor.
extern std::atomic<KDSetup*> settingsInstance;

// True when some letter is in both lists; false when either is empty.
bool DisksIntersect(const std::vector<char>& a, const std::vector<char>& b);

}  // namespace kd
