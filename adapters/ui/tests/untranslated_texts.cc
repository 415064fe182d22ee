/*
 * Holds the captions a window shows against the texts of a language file. FileTexts loads the file
 * into two sets, the English section names and what the language shows for them. UntranslatedTexts
 * passes the title and each visible widget's caption to Check, which cleans it line by line and
 * reports the first piece that Unread cannot find among the shown texts. The English set only
 * decides which reason is given.
 */
#include "adapters/ui/tests/untranslated_texts.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>
#include <sstream>

#include "localisation/wd_ini_file.h"

namespace kd::testing {

FileTexts::FileTexts(const std::filesystem::path& lang_ini, Language::LANG language) {
  WDIniFile file;
  file.Open(lang_ini);
  std::vector<std::u16string> sections;
  file.GetSections(sections);
  const auto& codes = Language::ConformityLangWstring();
  const auto code = codes.find(language);
  for (const std::u16string& section : sections) {
    sources_.insert(QString::fromStdU16String(section));
    // English, or a language whose value is missing or empty, shows the English text.
    const std::u16string value = code == codes.end() ? section : file.GetValue(section, code->second, section);
    shown_.insert(QString::fromStdU16String(value.empty() ? section : value));
  }
}

namespace {

bool HasLetter(const QString& text) {
  for (const QChar c : text) {
    if (c.isLetter()) return true;
  }
  return false;
}

// The caption as it reads: without the accelerator's '&'.
QString Shown(QString text) {
  // The lookahead matches the last '&' of a run, so "&File" gives "File" and "Save && Exit" gives
  // "Save & Exit".
  text.replace(QRegularExpression("&(?!&)"), QString());
  text.replace("&&", "&");
  return text.trimmed();
}

// Empty when the whole line, or each piece of it between numbers and marks, is a text of the file; else the
// piece that is not.
QString Unread(const QString& line, const FileTexts& file) {
  // The whole line is tried first, since a text of the file may itself hold the numbers or marks
  // that the split below removes.
  if (!HasLetter(line) || file.IsShownText(line)) return {};
  static const QRegularExpression kBetween(QString::fromUtf16(u"[0-9:;,()\"\u3001\uFF0C\uFF1A\uFF1B\uFF08\uFF09]+"));
  for (const QString& piece : line.split(kBetween, Qt::SkipEmptyParts)) {
    const QString trimmed = piece.trimmed();
    if (HasLetter(trimmed) && !file.IsShownText(trimmed)) return trimmed;
  }
  return {};
}

// The caption `widget` shows in a single text, or an empty text.
QString CaptionOf(const QWidget& widget) {
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    // A picture or rich text gives an empty caption, which has no letter and so passes Unread.
    if (!label->pixmap().isNull() || Qt::mightBeRichText(label->text())) return {};
    return label->text();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) return group->title();
  return {};
}

void Check(const QWidget& widget, const QString& caption, const FileTexts& file, const std::vector<QString>& data,
           std::vector<UntranslatedText>& out) {
  for (const QString& raw : caption.split('\n')) {
    QString line = Shown(raw);
    // Data words go after the accelerators, so an '&' inside a word does not hide it; the gaps
    // they leave at the ends are trimmed before the lookup.
    for (const QString& word : data) line.replace(word, QString());
    line = line.trimmed();
    const QString unread = Unread(line, file);
    if (unread.isEmpty()) continue;
    out.push_back({widget.objectName().toStdString(), Shown(raw).toStdString(),
                   file.IsEnglishText(unread) ? "left in English: the window does not ask for its translation"
                                              : "not in the language file"});
  }
}

}  // namespace

std::vector<UntranslatedText> UntranslatedTexts(QWidget& window, const FileTexts& file,
                                                const std::function<bool(const QWidget&)>& skip,
                                                const std::vector<QString>& data) {
  std::vector<UntranslatedText> out;
  Check(window, window.windowTitle(), file, data, out);
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    // Visibility is taken relative to the window, so a window not yet shown can be checked too.
    // The title above is checked without asking `skip`.
    if (!widget->isVisibleTo(&window) || (skip && skip(*widget))) continue;
    Check(*widget, CaptionOf(*widget), file, data, out);
  }
  return out;
}

std::string Describe(const std::vector<UntranslatedText>& untranslated) {
  std::ostringstream out;
  for (const UntranslatedText& t : untranslated) out << "  " << t.widget << " \"" << t.text << "\": " << t.why << "\n";
  return out.str();
}

}  // namespace kd::testing
