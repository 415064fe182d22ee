#include "settings/camera_types/model_text.h"

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"
#include "platform/process/process.h"

namespace kd {
namespace {

constexpr std::size_t kRecordSize = 32;
constexpr std::size_t kTextOffset = 4;
// A model file holds a few dozen rows; a larger file is no model file and counts as a missing one.
constexpr std::size_t kMostModelsBytes = 1 << 20;

using Record = std::array<char, kRecordSize>;

// A whole record, or false at the end of the file (a short last record counts as the end).
bool ReadRecord(std::istream& file, Record& record) {
  file.read(record.data(), kRecordSize);
  return static_cast<std::size_t>(file.gcount()) == kRecordSize;
}

// The bytes from offset 4 up to a zero byte or the end of the record.
std::string RecordText(const Record& record) {
  std::string text(record.data() + kTextOffset, kRecordSize - kTextOffset);
  if (const std::size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct BuiltInRow {
  int model;
  const char* number;
  const char* quovant;
  const char* quovant_auto_iris;
  const char* orrin_guard;
  const char* halvern;
  const char* tevik;
  const char* tevik_auto_iris;
};

// nullptr: no row.
constexpr BuiltInRow kBuiltInRows[] = {
    {2, "0410", "QV0410", "QV0410-AI", "OGC-R1", nullptr, "TK1", nullptr},
    {3, "0400", "QV0400", nullptr, nullptr, nullptr, nullptr, nullptr},
    {4, "0420", "QV0420", "QV0420-AI", "OGC-R2", "HVN-0170", "TK2", "TK2A"},
    {5, "0430", "QV0430", "QV0430-AI", "OGC-R3", "HVN-0180", "TK3", "TK3A"},
    {6, "0431", "QV0431", nullptr, "OGC-R3-DN", "HVN-0190", "TK3DN", nullptr},
    {7, "0450", "QV0450", "QV0450-AI", "OGC-R5", nullptr, "TK5", "TK5A"},
    {8, "0860", "QV0860", nullptr, nullptr, nullptr, "TK8D", nullptr},
    {9, "0880", "QV0880", nullptr, nullptr, nullptr, "TK8P", nullptr},
};

// The model's text, or empty; an empty stored text counts as no row.
std::string TextOf(const std::map<CAMERA_MODEL, std::string>& texts, CAMERA_MODEL model) {
  const auto found = texts.find(model);
  return found == texts.end() ? std::string() : found->second;
}

class ModelTextFolder {
 public:
  void Set(std::string folder) {
    std::lock_guard lock(lock_);
    folder_ = std::move(folder);
  }
  std::filesystem::path Get() {
    std::lock_guard lock(lock_);
    if (folder_) return *folder_;
    return ProgramFolder();
  }

 private:
  std::mutex lock_;  // guards folder_
  std::optional<std::string> folder_;
};

ModelTextFolder& TheModelTextFolder() {
  static ModelTextFolder folder;
  return folder;
}

}  // namespace

std::optional<ModelsFile> ReadModelsFile(std::istream& file) {
  Record record{};
  if (!ReadRecord(file, record) || record[0] != 'M' || record[1] != 'A') return std::nullopt;
  ModelsFile models;
  models.producer_key = RecordText(record);
  while (ReadRecord(file, record)) {
    const int number = static_cast<std::uint8_t>(record[0]) | static_cast<std::uint8_t>(record[1]) << 8;
    if (number == 0) break;
    auto& table = (record[2] & 1) != 0 ? models.auto_iris : models.plain;
    table[ModelFromNumber(number)] = RecordText(record);
  }
  return models;
}

ConformityModelTextForProducer::ConformityModelTextForProducer(Producer producer) : producer_(std::move(producer)) {
  for (const BuiltInRow& row : kBuiltInRows) numbers_[CAMERA_MODEL(row.model)] = row.number;
}

ConformityModelTextForProducer::ConformityModelTextForProducer(Producer producer,
                                                               const std::filesystem::path& program_folder)
    : ConformityModelTextForProducer(std::move(producer)) {
  // Through the one door: only a regular file of one link, and a FIFO in its place never holds the start.
  std::optional<ModelsFile> models;
  if (const UniqueFd fd = OpenRegularFollowingLink(program_folder / "Models.dat", O_RDONLY); fd.get() >= 0) {
    if (std::optional<std::string> bytes = ReadAll(fd.get(), kMostModelsBytes)) {
      std::istringstream file(std::move(*bytes));
      models = ReadModelsFile(file);
    }
  }
  if (!models) {
    AddBuiltInProducers();
    return;
  }
  if (!models->plain.empty()) plain_[models->producer_key] = std::move(models->plain);
  if (!models->auto_iris.empty()) auto_iris_[models->producer_key] = std::move(models->auto_iris);
}

ConformityModelTextForProducer ConformityModelTextForProducer::SetupToolBuild(Producer producer) {
  ConformityModelTextForProducer names(std::move(producer));
  names.setupTool_ = true;
  names.AddBuiltInProducers();
  // The one row in which the tool's older tables differ from the client's.
  names.plain_["tevik"][CAMERA_MODEL{8}] = "TK8W";
  return names;
}

void ConformityModelTextForProducer::AddBuiltInProducers() {
  for (const BuiltInRow& row : kBuiltInRows) {
    const auto model = static_cast<CAMERA_MODEL>(row.model);
    const std::pair<ProducerTable*, std::pair<const char*, const char*>> cells[] = {
        {&plain_, {"quovant", row.quovant}},
        {&auto_iris_, {"quovant", row.quovant_auto_iris}},
        {&plain_, {"orrin guard", row.orrin_guard}},
        {&plain_, {"halvern", row.halvern}},
        {&plain_, {"tevik", row.tevik}},
        {&auto_iris_, {"tevik", row.tevik_auto_iris}},
    };
    for (const auto& [table, cell] : cells) {
      if (cell.second != nullptr) (*table)[cell.first][model] = cell.second;
    }
  }
}

std::string ConformityModelTextForProducer::Search(const ProducerTable& table, const std::string& producer_name,
                                                   CAMERA_MODEL model) {
  for (const auto& [key, texts] : table) {
    if (!key.empty() && producer_name.find(key) != std::string::npos) return TextOf(texts, model);
  }
  return {};
}

std::string ConformityModelTextForProducer::ModelText(CAMERA_MODEL model, bool auto_iris, bool mini) const {
  const std::string name = AsciiLower(producer_.GetName());
  if (setupTool_ || !producer_.IsDefault()) {
    std::string text = auto_iris ? Search(auto_iris_, name, model) : std::string();
    if (text.empty()) text = Search(plain_, name, model);
    if (text.empty()) text = TextOf(numbers_, model);
    if (text.empty()) return "UNKNOWN";
    return setupTool_ && mini ? text + "M" : text;
  }
  // The maker's auto-iris names are its plain names with "-AI"; its auto-iris table is never read.
  std::string text = Search(plain_, name, model);
  if (text.empty()) text = TextOf(numbers_, model);
  if (text.empty()) return "UNKNOWN";
  if (mini) text += "M";
  if (auto_iris) text += "-AI";
  return text;
}

void SetModelTextFolderForTesting(std::string folder) { TheModelTextFolder().Set(std::move(folder)); }

std::string GetModelText(CAMERA_MODEL model, bool auto_iris, bool mini) {
  // Built on the first call from any thread; a constructor that throws leaves it unbuilt for the next call.
  static const ConformityModelTextForProducer instance(Producer(), TheModelTextFolder().Get());
  return instance.ModelText(model, auto_iris, mini);
}

}  // namespace kd
