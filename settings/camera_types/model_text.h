#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>

#include "foundation/producer.h"
#include "settings/camera_types/camera_model.h"

namespace kd {

// The model names of one producer as a Models.dat file gives them: the producer key of its header and the
// texts of its rows, plain and auto-iris, by camera kind (a later row of the same kind replaces an earlier).
struct ModelsFile {
  std::string producer_key;
  std::map<CAMERA_MODEL, std::string> plain;
  std::map<CAMERA_MODEL, std::string> auto_iris;
};

// Reads the 32-byte records of a Models.dat file: nullopt unless the first record is whole and begins 'M', 'A'.
// Rows are read up to one with model number 0 or the end; a short last record is ignored. Texts are the
// record's bytes up to a zero byte, taken as they stand.
std::optional<ModelsFile> ReadModelsFile(std::istream& file);

// The name under which a camera kind is shown, in the vocabulary of the program's producer: built-in rows
// for the maker and three brands, or, when the program's folder holds a valid Models.dat, that file's rows
// for its one producer instead. Only the constructor writes it, so any thread may ask it afterwards.
class ConformityModelTextForProducer {
 public:
  // Models.dat is read through the one door (OpenFileIn): a link, a second link, a FIFO or anything else
  // but a regular file there, or a file past 1 MiB, counts as a missing file.
  ConformityModelTextForProducer(Producer producer, const std::filesystem::path& program_folder);

  // The set-up tool's older build of the tables: the built-in rows alone (it reads no Models.dat), with
  // tevik's plain name of kind 8 reading "TK8W"; for every producer the auto-iris table comes first when the
  // flag is set, and "M" is the only suffix, added for every producer.
  static ConformityModelTextForProducer SetupToolBuild(Producer producer);

  // Never empty: "UNKNOWN" for a kind no table knows, without suffix. The client's build gives the maker's
  // names "M" for a mini camera and "-AI" for an auto-iris one; other producers' names take no suffix.
  std::string ModelText(CAMERA_MODEL model, bool auto_iris, bool mini) const;

 private:
  explicit ConformityModelTextForProducer(Producer producer);

  // Producer key -> camera kind -> text, keys in byte order.
  using ProducerTable = std::map<std::string, std::map<CAMERA_MODEL, std::string>>;

  void AddBuiltInProducers();
  // The text of the first key that occurs in the name, for the kind; empty when that key has none or
  // no key occurs.
  static std::string Search(const ProducerTable& table, const std::string& producer_name, CAMERA_MODEL model);

  Producer producer_;
  bool setupTool_ = false;
  std::map<CAMERA_MODEL, std::string> numbers_;
  ProducerTable plain_;
  ProducerTable auto_iris_;
};

// GetModelText's single instance reads Models.dat of the running program's own folder (ProgramFolder), never
// of a folder that a setting or the registry names. This makes it read `folder`'s instead; a call after the
// first GetModelText changes nothing, since the file is read once per run.
void SetModelTextFolderForTesting(std::string folder);

}  // namespace kd
