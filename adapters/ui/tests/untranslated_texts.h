#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "localisation/language.h"

class QWidget;

namespace kd::testing {

// The language file a window test holds a window against, in one language: the English texts it has (its
// sections) and what it gives for them in that language.
class FileTexts {
 public:
  FileTexts(const std::filesystem::path& lang_ini, Language::LANG language);

  bool IsEnglishText(const QString& text) const { return sources_.contains(text); }
  // The file's text for the language: a translation, or an English text where the language reads the same.
  bool IsShownText(const QString& text) const { return shown_.contains(text); }

 private:
  std::set<QString> sources_;
  std::set<QString> shown_;
};

// A caption that does not read as the language file has it.
struct UntranslatedText {
  std::string widget;  // the object name
  std::string text;
  std::string why;
};

// The captions `window` shows (its title, and the visible labels, buttons, check and radio boxes and group box
// titles in it) that are no text of `file` in its language: an English text whose translation the window did
// not ask for, or a text the file lacks. A caption made of texts of the file with numbers and marks between
// them (" Status:", "Processed frames: 2", "IP Address, Ascendent") reads; so does one without a letter, and
// one whose only other words are `data` (a product's name). Widgets `skip` picks are left out.
std::vector<UntranslatedText> UntranslatedTexts(QWidget& window, const FileTexts& file,
                                                const std::function<bool(const QWidget&)>& skip = {},
                                                const std::vector<QString>& data = {});

// One line per text: name, text, why.
std::string Describe(const std::vector<UntranslatedText>& untranslated);

}  // namespace kd::testing
