#pragma once

// The translation service every window uses. It remembers the English source of every text it hands
// out, so a window can pass the caption it shows and get it in the language chosen since; and it
// collects the texts the language file lacks into "MissingTerms.dat" for translators.
// User-interface thread only; no locks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "localisation/language.h"

namespace kd {

class KdLanguage {
 public:
  // The identity of a window object (a control, a menu item); the window layer derives it from the
  // object's address and calls Forget when the object is destroyed.
  using ComponentKey = std::uintptr_t;
  // Yields the shared data folder; called only when "MissingTerms.dat" is to be written.
  using DataFolderFunction = std::function<std::filesystem::path()>;
  // Takes the one line that says "MissingTerms.dat" could not be written: the program's log, or its standard
  // error where it keeps none.
  using TellFunction = std::function<void(const std::string& line)>;

  static ComponentKey KeyOf(const void* object) { return reinterpret_cast<ComponentKey>(object); }

  // The language file and "MissingTerms.dat" are opened in their folders judged against `system_root` where
  // they lie below it (the data folder), through the one door (see OpenFileBelow).
  explicit KdLanguage(DataFolderFunction data_folder, std::filesystem::path system_root = {}, TellFunction tell = {});
  // Writes "MissingTerms.dat" into the data folder when texts were missing.
  ~KdLanguage();
  KdLanguage(const KdLanguage&) = delete;
  KdLanguage& operator=(const KdLanguage&) = delete;

  // Why a Load left the texts in English: `line` names the file and the reason (the door's words for a file it
  // refuses, see FileRefusalReason), for the program's log; `missing` says there was no file at all, which
  // needs no warning beyond that line.
  struct LoadProblem {
    std::string line;
    bool missing = false;
  };

  // Translation is on while the last Load could read the file; otherwise the problem comes back.
  std::optional<LoadProblem> Load(const std::filesystem::path& file_name);
  // lgNONE picks the language of the system's message locale.
  void SetLang(Language::LANG lang);
  Language::LANG GetLang() const { return language_.GetLang(); }

  // Texts that belong to no one control; the text may be an earlier translation.
  std::u16string Translate(const std::u16string& text);
  // Captions and hints: the first text passed for a component is its source from then on.
  std::u16string Translate(ComponentKey component, const std::u16string& text);
  // Items of list-type controls: one source per control and item index.
  std::u16string Translate(ComponentKey control, int item, const std::u16string& text);
  // Drops the sources of a destroyed component and of all its items, so that a new object that gets
  // the same address does not show the old one's text.
  void Forget(ComponentKey component);

 private:
  std::u16string TranslateSource(const std::u16string& source, const std::u16string& passed);
  void WriteMissingTerms() const;

  Language language_;
  std::set<std::u16string> missing_terms_;
  std::map<std::u16string, std::u16string> text_cache_;  // translation handed out -> its English source
  std::map<ComponentKey, std::u16string> component_cache_;
  std::map<ComponentKey, std::map<int, std::u16string>> item_cache_;
  bool loaded_ = false;
  DataFolderFunction data_folder_;
  std::filesystem::path system_root_;
  TellFunction tell_;
};

// The windows' font family for a language (a Language::LANG value), in place of the designed "MS Serif"
// (Russian) and "MS Sans Serif": faces fontconfig has; Chinese, Japanese and Korean each take the CJK face
// of their region, whose glyph shapes readers of that language expect.
std::string FontFamilyOf(int language);

}  // namespace kd
