#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "settings/camera_types/camera_property.h"
#include "settings/setup2.h"

namespace kd {

class GLog;

// The lens catalogue over lens.ini: one section a lens, named by its number, with "producer", "model"
// and the three iris parameters "speed" (38), "fstops" (41) and "fstopsmin" (42) as raw texts. Lens 0
// ("default", no model) is always there and cannot be removed. A numbered section is a present lens when
// it has a non-empty producer or model, a missing key reading as empty; otherwise its number is free.
//
// Every change is written to the file at once (atomically, through the store), so an unclean end loses
// nothing; a failed write is logged and made again with the next change and at destruction.
//
// Threads: the GUI thread lists, adds, removes and writes lenses; camera loaders call IsPresent and
// GetProperty on their own threads. Each call on the store holds the store's lock for that call only and
// texts are handed out as copies; the free numbers and the highest number are the GUI thread's alone.
class LensSetup {
 public:
  // Loads the file from `anchor` (the system root; empty: none, see Setup2) (a missing one gives an empty
  // catalogue bound to the path), lists the lenses, rewrites lens 0, supplies the missing parameters of every
  // present lens and writes the file. A file the door refuses (a link or a second link where it takes none,
  // anything but a regular file, a refused folder) gives one line and a catalogue of lens 0 alone that writes
  // nothing this run, so the refused name stays as it is. The log (null: none; the store's refusals then go
  // to standard error) gets one line per erased section and per failed write; it must outlive the catalogue.
  explicit LensSetup(const std::filesystem::path& path, GLog* log = nullptr, const std::filesystem::path& anchor = {});
  // Writes the file (unless it was refused): at most 3 tries 100 ms apart, the giving up logged. Never throws.
  ~LensSetup();
  LensSetup(const LensSetup&) = delete;
  LensSetup& operator=(const LensSetup&) = delete;

  // The numbers of the present lenses, 0 always among them. Numbered sections without a lens join the free
  // numbers (never 0); a section whose name is not an integer is erased from the file and the catalogue and
  // logged by name.
  std::set<std::int32_t> GetLenses();
  // False also for a missing section or key.
  bool IsPresent(std::int32_t number);
  // A copy of the text, empty when the lens's section lacks the key; the store's ESETException
  // "setup2: section: <n> key: <k> - not found" when the section is missing.
  std::string GetProducer(std::int32_t number);
  std::string GetModel(std::int32_t number);
  static bool IsLensProperty(CAMERA_PROPERTY property);
  // A copy of the lens parameter. ESETException "LensSetup: property not defined" for a property other than
  // 38, 41 and 42 (tested first), "lens was removed" for a lens that is not present.
  std::string GetProperty(std::int32_t number, CAMERA_PROPERTY property);
  // The same checks, then the text is stored and the file written.
  void SetProperty(std::int32_t number, CAMERA_PROPERTY property, std::string_view text);
  // Adds a lens under the smallest free number, else one above the highest in use, and returns the number.
  // Producer and model are trimmed of blanks and control characters; a reused number keeps the parameters
  // its section still holds, missing ones get their defaults. It does not look for a lens of the same name.
  std::int32_t Save(std::string_view producer, std::string_view model);
  // Empties producer and model and frees the number; the section keeps its parameters. False for 0 and for
  // a section that does not exist.
  bool Remove(std::int32_t number);
  // Stores each missing parameter's default: speed "64", fstops "5", fstopsmin "3".
  void SupplyDefaults(std::int32_t number);

 private:
  void SupplyMissing(std::int32_t number);
  std::string GetName(std::int32_t number, const std::string& key);
  // Writes the whole file now; a failure is logged and left for the next change or the destructor.
  void WriteFile();

  Setup2 store_;
  const bool saved_;  // false: the file was refused, and the catalogue lives in memory alone
  GLog* const log_;
  const std::string producer_key_ = "producer";
  const std::string model_key_ = "model";
  const std::map<CAMERA_PROPERTY, std::string> property_keys_;
  const std::map<CAMERA_PROPERTY, std::string> property_defaults_;
  std::set<std::int32_t> free_numbers_;
  std::int32_t highest_number_ = 0;
};

}  // namespace kd
