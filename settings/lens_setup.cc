/*
 * Keeps numbered lens records in a settings store and mirrors each change to its file.
 * Construction loads the store, sorts its numbered sections into present lenses and free numbers,
 * rewrites section 0 and fills in missing parameters before the first write. Later edits change
 * the store first and then go through one write routine that catches the store's file errors, so
 * an edit stays in memory even when the disk write fails. The free numbers and the highest number
 * are shared by listing, adding and removing, and together decide which number a new lens gets.
 */
#include "settings/lens_setup.h"

#include <errno.h>

#include <chrono>
#include <string>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/start_failure.h"

namespace kd {

namespace {

constexpr std::string_view kLensSource = "[LensSetup]";

// The class library's trim: blanks and control characters at both ends.
std::string_view TrimControl(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // Comparing as unsigned char keeps bytes from 0x80 up, such as those of UTF-8 letters; as
  // negative signed values they would count as control characters and be cut.
  return text;
}

std::string Section(std::int32_t number) { return std::to_string(number); }

// The catalogue's store over the file; a file the door refuses gives, with one line, a store bound to no file.
Setup2 LoadCatalogue(const std::filesystem::path& path, GLog* log, const std::filesystem::path& anchor) {
  try {
    return Setup2(path, anchor, log);
  } catch (const EIniFileRefused& e) {
    const std::string line = std::string(e.what()) + "; the client runs without lenses, and saves none this run";
    if (log != nullptr) {
      log->Write(std::string(kLensSource) + " " + line);
    } else {
      SayOnStandardError(program_invocation_short_name, "", line);
    }
    // The empty file name of this store is what the constructor turns into saved_ == false, which
    // stops every later write.
    return Setup2();
  }
}

}  // namespace

// Member order in the class matters: store_ is built before saved_, which reads its file name, and
// log_ is set after both, so the loader gets the parameter instead of the member.
LensSetup::LensSetup(const std::filesystem::path& path, GLog* log, const std::filesystem::path& anchor)
    : store_(LoadCatalogue(path, log, anchor)),
      saved_(!store_.GetFileName().empty()),
      log_(log),
      property_keys_{
          {cmIRIS_SPEED, "speed"}, {cmIRIS_REPOSITION_F_STOPS, "fstops"}, {cmIRIS_REPOSITION_F_STOPS_MIN, "fstopsmin"}},
      property_defaults_{{cmIRIS_SPEED, "64"}, {cmIRIS_REPOSITION_F_STOPS, "5"}, {cmIRIS_REPOSITION_F_STOPS_MIN, "3"}} {
  // Besides listing, this call fills free_numbers_. Lens 0 is then added by hand, because a new or
  // refused file yields no section for it.
  std::set<std::int32_t> lenses = GetLenses();
  lenses.insert(0);
  store_.Put(Section(0), producer_key_, "default", true);
  store_.Put(Section(0), model_key_, "", true);
  for (const std::int32_t number : lenses) {
    SupplyMissing(number);
    highest_number_ = std::max(highest_number_, number);
  }
  WriteFile();
}

LensSetup::~LensSetup() {
  if (saved_) SaveRetrying(store_, log_, kLensSource, 3, std::chrono::milliseconds(100));
}

std::set<std::int32_t> LensSetup::GetLenses() {
  std::set<std::int32_t> present;
  for (const std::string& name : store_.GetSections()) {
    std::int32_t number = 0;
    try {
      number = StrToInt(name);
    } catch (const EConvertError&) {
      // The erase has its own try because it can fail too; either way the loop goes on, and the
      // name counts neither as a lens nor as a free number.
      try {
        store_.EraseSection(name);
        if (log_ != nullptr)
          log_->Write(std::string(kLensSource) + " erased section [" + name + "]: its name is not a lens number");
      } catch (const EIniFileRefused&) {
        // Written by the store once.
      } catch (const EIniFileException& e) {
        if (log_ != nullptr)
          log_->Write(std::string(kLensSource) + " could not erase section [" + name + "]: " + e.what());
      }
      continue;
    }
    if (IsPresent(number)) {
      // Zero is kept out of the free numbers, since Save would otherwise hand out the number
      // reserved for the default lens.
      present.insert(number);
    } else if (number != 0) {
      free_numbers_.insert(number);
    }
  }
  return present;
}

bool LensSetup::IsPresent(std::int32_t number) {
  try {
    // The model is read only when the producer is empty. GetName throws ESETException only for a
    // missing section, which therefore reads as not present.
    return !GetProducer(number).empty() || !GetModel(number).empty();
  } catch (const ESETException&) {
    return false;
  }
}

std::string LensSetup::GetProducer(std::int32_t number) { return GetName(number, producer_key_); }

std::string LensSetup::GetModel(std::int32_t number) { return GetName(number, model_key_); }

// The store writes no line for an empty text, so a lens saved with an empty producer or model comes back
// from the file without that key.
std::string LensSetup::GetName(std::int32_t number, const std::string& key) {
  const std::string section = Section(number);
  try {
    return store_.Get(section, key);
  } catch (const ESETException&) {
    // The store raises the same exception for a missing key and a missing section, so the section
    // list tells them apart: an existing section gives an empty text, otherwise the store's own
    // exception goes on to the caller.
    if (store_.GetSections().contains(section)) return {};
    throw;
  }
}

bool LensSetup::IsLensProperty(CAMERA_PROPERTY property) {
  return property == cmIRIS_SPEED || property == cmIRIS_REPOSITION_F_STOPS || property == cmIRIS_REPOSITION_F_STOPS_MIN;
}

std::string LensSetup::GetProperty(std::int32_t number, CAMERA_PROPERTY property) {
  if (!IsLensProperty(property)) throw ESETException("LensSetup: property not defined");
  if (!IsPresent(number)) throw ESETException("lens was removed");
  return store_.Get(Section(number), property_keys_.at(property));
}

void LensSetup::SetProperty(std::int32_t number, CAMERA_PROPERTY property, std::string_view text) {
  if (!IsLensProperty(property)) throw ESETException("LensSetup: property not defined");
  if (!IsPresent(number)) throw ESETException("lens was removed");
  store_.Put(Section(number), property_keys_.at(property), text, true);
  WriteFile();
}

std::int32_t LensSetup::Save(std::string_view producer, std::string_view model) {
  const bool reuse = !free_numbers_.empty();
  // With free numbers {2, 5} and highest 7, three calls return 2, 5 and then 8.
  const std::int32_t number = reuse ? *free_numbers_.begin() : highest_number_ + 1;
  const std::string section = Section(number);
  store_.Put(section, producer_key_, TrimControl(producer), true);
  store_.Put(section, model_key_, TrimControl(model), true);
  // Taken only once stored, so a refused text hands the same number out again.
  if (reuse) free_numbers_.erase(free_numbers_.begin());
  // A free number can lie above the highest: with lens 1 present and section 4 empty, the first
  // Save takes 4. Without this update the following ones would get 2, 3 and then 4 again,
  // overwriting that lens.
  highest_number_ = std::max(highest_number_, number);
  SupplyMissing(number);
  WriteFile();
  return number;
}

bool LensSetup::Remove(std::int32_t number) {
  if (number == 0) return false;
  const std::string section = Section(number);
  if (!store_.GetSections().contains(section)) return false;
  // The emptied section stays in the store, so IsPresent turns false while the number remains
  // known; removing it twice returns true both times, and the set holds the number once.
  store_.Put(section, producer_key_, "", true);
  store_.Put(section, model_key_, "", true);
  free_numbers_.insert(number);
  WriteFile();
  return true;
}

void LensSetup::SupplyDefaults(std::int32_t number) {
  SupplyMissing(number);
  WriteFile();
}

void LensSetup::SupplyMissing(std::int32_t number) {
  const std::string section = Section(number);
  // The final false leaves existing values alone, which is how a reused number keeps its old
  // parameters. Both maps must hold the same properties, or at() throws.
  for (const auto& [property, key] : property_keys_) store_.Put(section, key, property_defaults_.at(property), false);
}

void LensSetup::WriteFile() {
  if (!saved_) return;
  try {
    store_.Save();
  } catch (const EIniFileRefused&) {
    // Written by the store once; tried again with the next change and at the end.
  } catch (const EIniFileException& e) {
    if (log_ != nullptr) {
      log_->Write(std::string(kLensSource) + " could not save " + store_.GetFileName().string() +
                  ", will retry: " + e.what());
    }
  }
}

}  // namespace kd
