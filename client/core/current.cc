#include "client/core/current.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>

#include "client/core/ekd_create.h"
#include "client/core/kd_statistic.h"
#include "client/core/program_registry_key.h"
#include "foundation/class_library.h"
#include "foundation/data_folder.h"
#include "foundation/gdi_objects.h"
#include "foundation/glog.h"
#include "foundation/imcodec_import.h"
#include "foundation/kdexception.h"
#include "foundation/stream_adaptors.h"
#include "foundation/win_bitmap.h"
#include "localisation/kd_language.h"
#include "localisation/shipped_language.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/machine_places.h"

namespace kd {

namespace {

constexpr std::size_t kLatestFrameStores = 3;  // full, half, quarter

// The message list that LibraryReinited reaches: the living Current's.
std::atomic<SndMessage*> reinited_messages{nullptr};

std::string CurrentFolder() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

void Write(GLog* log, std::string_view line) {
  if (log != nullptr) log->Write(line);
}

// The root is named, so that nobody runs Camseeder on another one (root's default is not the service's).
std::string NotPresentText(const std::filesystem::path& file, const SystemRoot& root, bool advice) {
  return "File: \"" + file.string() + "\"  is not present" +
         (advice ? ", please run \"Camseeder\" to create it and try again" : "") + " (system root " +
         root.Folder().string() + "; KALEIDAN_ROOT names another)";
}

}  // namespace

std::filesystem::path SettingsFileOf(const SystemRoot& root) { return GetDataFolder(root) + "Kaleidan.ini"; }

std::optional<std::string> UnusableSettingsFile(const SystemRoot& root, bool advice) {
  try {
    // A root that is no folder (any more) is the guard's to report.
    if (OpenFolder(root.Folder()).get() < 0) return std::nullopt;
    const std::filesystem::path file = SettingsFileOf(root);
    // Opened as the settings store opens it: its folder as the programs write into it, the file through the door.
    FolderRefusal refusal;
    const UniqueFd folder = OpenFolderToWrite(root.Folder(), file.parent_path(), &refusal);
    if (folder.get() < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return NotPresentText(file, root, advice);
      if (errno == EPERM) return FileRefusalText(file, EPERM, &refusal);
      // A folder that cannot be looked into may be passing.
      return std::nullopt;
    }
    if (OpenFileIn(folder.get(), file.filename().string(), O_RDONLY).get() >= 0) return std::nullopt;
    if (errno == ENOENT) return NotPresentText(file, root, advice);
    // A file of an account that keeps it from this one is mended by an administrator as a planted link is.
    if (RefusedByTheDoor(errno) || errno == EACCES) return FileRefusalText(file, errno);
  } catch (const std::exception&) {
    // Whatever fails here fails again where the start reads the file, with its own record.
  }
  return std::nullopt;
}

Current::ReinitedTarget::ReinitedTarget(SndMessage& messages) : messages_(&messages) {
  reinited_messages.store(messages_);
}

Current::ReinitedTarget::~ReinitedTarget() {
  SndMessage* expected = messages_;
  reinited_messages.compare_exchange_strong(expected, nullptr);
}

Current::Current(GLog* log_value, MachinePlaces& places, ClientParts& parts, const QV0400F::Resolver& resolver,
                 const Clock& clock)
    : log(log_value),
      startTime(DateTime::Now(clock)),
      appFolder(CurrentFolder()),
      messages(clock),
      ddraw(parts.MakeDisplayWrapper()) {
  LoadCameraLibrary(resolver);
  inputQueueScope_.emplace(inputQueue, clock);

  dataFolder_ = kd::GetDataFolder(places.Root());
  const std::string& data_folder = dataFolder_;
  settingsFile_ = SettingsFileOf(places.Root());
  if (std::optional<std::string> why = UnusableSettingsFile(places.Root())) {
    throw EKDCreate(std::move(*why), kStartUnconfigured);
  }

  std::vector<std::string> warnings;
  lenses = std::make_unique<LensSetup>(data_folder + "lens.ini", log, places.Root().Folder());
  // The drives' archives are read beside the recorders (the Dispatcher's ArchiveScanner workers): nothing waits
  // for a large archive before recording and READY=1.
  try {
    settings = std::make_unique<KDSetup>(log, appFolder, settingsFile_, *lenses, warnings, places, IndexScan::kBeside);
  } catch (const EIniFileRefused& e) {
    // Refused since the look above, or too large to be read: only an administrator mends it.
    throw EKDCreate(e.Message(), kStartUnconfigured);
  }
  // The file then holds every key, the supplied defaults included; a file that cannot be written is
  // saved again at the end of the run.
  try {
    settings->Save();
  } catch (const EIniFileException&) {
  }
  for (const std::string& warning : warnings) {
    messages.Send(Event("kdm_user_warning", "msg", warning, Event::kDefaultPriority));
  }
  users = parts.MakeUserStore(GetProgramRegistryKey() + "Kaleidan", log);
  placeholder = std::make_unique<GHSTMemoryStream>();
  language = std::make_unique<KdLanguage>([&root = places.Root()] { return kd::GetDataFolder(root); },
                                          settings->GetSystemRootFolder(),
                                          [log = log](const std::string& line) { Write(log, "[Language] " + line); });
  // An installed site's data folder starts without one: it gets the file installed beside the program.
  if (const auto said = ProvideLanguageFile(ProgramFolder() / "lang.ini", data_folder, places.Root().Folder())) {
    Write(log, "[Language] " + *said);
  }
  // A file that is there but unusable is also shown; a missing one only logged.
  if (const auto problem = language->Load(data_folder + "lang.ini")) {
    Write(log, "[Language] " + problem->line);
    if (!problem->missing) {
      messages.Send(Event("kdm_user_warning", "msg", problem->line, Event::kDefaultPriority));
    }
  }

  const std::int32_t cameras = settings->GetCameraCount();
  frameQueues.resize(static_cast<std::size_t>(cameras));
  if (cameras == 0) throw EKDException("number of cameras must be more than zero");
  cameraCount = cameras;
  for (const char drive : settings->GetArchiveDrives()) recordingQueues.try_emplace(drive);
  statistic = std::make_unique<KDStatistic>(cameraCount);
  MakePlaceholderPicture(parts);
  for (std::size_t i = 0; i < kLatestFrameStores; ++i) latestFrames.push_back(std::make_unique<VideoVector>());
  displayQueues.resize(static_cast<std::size_t>(cameraCount));
  motionQueues.resize(1);

  bool has_handle = false;
  printer = parts.MakePrinter(has_handle);
  if (printer && has_handle) printQueue = std::make_unique<PrintQueue>();
  if (const std::string refusal = parts.PrinterRefusal(); !refusal.empty()) {
    Write(log, "[Print] " + refusal);
    messages.Send(Event("kdm_user_warning", "msg", "Nothing is printed: " + refusal, Event::kDefaultPriority));
  }
}

Current::~Current() {
  inputQueueScope_.reset();
  reinitedTarget_.reset();
  latestFrames.clear();
  // Mailboxes belong to the threads and windows that made them; one still here is only switched off.
  for (const int number : mailboxes.DisableAll()) {
    Write(log, "[Current] mailbox " + std::to_string(number) + " still registered at the end: switched off");
  }
  statistic.reset();
  language.reset();
  placeholder.reset();
  printer.reset();
  printQueue.reset();
  lenses.reset();
  users.reset();
  settings.reset();
}

void Current::LoadCameraLibrary(const QV0400F::Resolver& resolver) {
  try {
    library.Load(resolver);
    reinitedTarget_.emplace(messages);
    library.SetAllocateFunction(&LibraryAllocate);
    library.SetDeallocateFunction(&LibraryDeallocate);
    library.SetReinitedFunction(&LibraryReinited);
    Write(log, "[Current] QV0400SDK.DLL loaded.");
  } catch (const std::exception& e) {
    Write(log, e.what());
    throw Exception("[Current] Error loading QV0400SDK.DLL");
  }
}

void Current::MakePlaceholderPicture(ClientParts& parts) {
  WinBitmap bitmap(nullptr, 400, 300, 24);
  bitmap.Fill(0, 0, 0);
  // "Impact" as the system names it; the font layer falls back to the nearest face the machine has.
  const std::unique_ptr<Font> font = parts.MakeFont("Impact", 20, 400);
  if (font) bitmap.TextOut(bitmap.Width() / 4, bitmap.Height() / 3, "not   available", *font, Rgb(0, 255, 0));
  ImcodecImport codec;
  codec.Compress(bitmap, *placeholder->GetStream(), 50, 2);
}

void LibraryAllocate(std::uint8_t** buffer, std::uint32_t* size) {
  const std::uint64_t doubled = std::uint64_t{*size} * 2;
  *buffer = nullptr;
  if (doubled <= std::numeric_limits<std::uint32_t>::max()) {
    // The library frees it through LibraryDeallocate.
    *buffer = new (std::nothrow) std::uint8_t[doubled];
  }
  *size = *buffer == nullptr ? 0 : static_cast<std::uint32_t>(doubled);
}

void LibraryDeallocate(std::uint8_t* buffer) { std::unique_ptr<std::uint8_t[]> owned(buffer); }

void LibraryReinited(int camera) {
  if (SndMessage* messages = reinited_messages.load()) {
    messages->Send(Event("kdm_camera_restarted", "cam", std::to_string(camera), Event::kDefaultPriority));
  }
}

QueueFigures Current::ReadQueueFigures() {
  QueueFigures figures;
  {
    std::lock_guard lock(frameQueuesLock);
    for (const FrameFifo& queue : frameQueues) figures.waiting_for_decoding += static_cast<std::int64_t>(queue.size());
  }
  {
    std::lock_guard lock(analysisLock);
    figures.waiting_for_analysis = static_cast<std::int64_t>(analysisQueue.size());
  }
  {
    std::lock_guard lock(displayLock);
    for (const auto& queue : displayQueues) figures.waiting_for_display += static_cast<std::int64_t>(queue.size());
  }
  {
    std::lock_guard lock(recordingLock);
    for (const auto& [drive, queue] : recordingQueues)
      figures.waiting_for_recording.emplace_back(drive, static_cast<std::int64_t>(queue.size()));
  }
  {
    std::lock_guard lock(alarmLock);
    figures.alarms = static_cast<std::int64_t>(alarmQueue.size());
  }
  figures.message_list = messages.Size();
  figures.mailboxes = mailboxes.QueuedEvents();
  figures.input_queue = inputQueue.Size();
  figures.gui_queue = guiQueue.Size();
  return figures;
}

}  // namespace kd
