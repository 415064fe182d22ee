// An INI file that any program or a hand edit may have written. Whatever the store reads from it must
// survive a save and a fresh load, apart from empty values, which a save leaves out; so must the same
// values put back by a program in quotes or between blanks (a password of 'secret' stays quoted).

#include "foundation/kdexception.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/setup2.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

Setup2::Sections WithoutEmptyValues(Setup2::Sections sections) {
  for (auto& [name, keys] : sections) std::erase_if(keys, [](const auto& key) { return key.second.text.empty(); });
  return sections;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = fuzz::Scratch() / "Kaleidan.ini";
  fuzz::PutFile(file, {data, size});
  // Any exception here escapes and counts as a finding: a file that was read must save and load.
  Setup2 store(file);
  const Setup2::Sections loaded = WithoutEmptyValues(store.GetAll());
  store.Save();
  Check(WithoutEmptyValues(Setup2(file).GetAll()) == loaded, "what was read survives a save and a load");

  Setup2::Sections put = loaded;
  int count = 0;
  for (auto& [section, keys] : put) {
    for (auto& [key, value] : keys) {
      const std::string text = ++count % 2 == 0 ? "'" + value.text + "'" : " " + value.text + "\t";
      try {
        store.Put(section, key, text, true);
        value.text = text;
      } catch (const ESETException&) {
        // A name the store would not write (the reader is more lenient than Put).
      }
    }
  }
  store.Save();
  Check(WithoutEmptyValues(Setup2(file).GetAll()) == put, "values put in quotes or between blanks come back");
  return 0;
}
