#include "localisation/kd_language.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/locale/system_language.h"

namespace kd {
namespace {

constexpr int kWordIsAbsent = 1;

// The codes of the template's sections, in this order; Korean has no line in it.
constexpr std::u16string_view kTemplateCodes[] = {u"rus", u"jpn",   u"Arabic", u"suomi", u"twn", u"chn",
                                                  u"ita", u"dutch", u"pol",    u"esp",   u"ger"};

void AppendUnits(std::string& out, std::u16string_view text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

}  // namespace

KdLanguage::KdLanguage(DataFolderFunction data_folder, std::filesystem::path system_root, TellFunction tell)
    : data_folder_(std::move(data_folder)), system_root_(std::move(system_root)), tell_(std::move(tell)) {}

KdLanguage::~KdLanguage() {
  if (missing_terms_.empty()) return;
  try {
    WriteMissingTerms();
  } catch (...) {
    // The template is a help for translators: a data folder that cannot be found must not turn the end
    // of the program into a crash.
  }
}

std::optional<KdLanguage::LoadProblem> KdLanguage::Load(const std::filesystem::path& file_name) {
  Language::LoadError error;
  loaded_ = language_.Load(file_name, &error, system_root_);
  if (loaded_) return std::nullopt;
  // The reader's own words for a file too large; the door's for everything it refuses or could not open.
  const std::string reason = error.code == EFBIG ? error.text : FileRefusalReason(error.code, &error.folder) + ".";
  return LoadProblem{
      .line = "Language file \"" + file_name.string() + "\" not used: " + reason + " The texts stay in English.",
      .missing = error.code == ENOENT};
}

void KdLanguage::SetLang(Language::LANG lang) {
  language_.SetLang(lang != Language::lgNONE ? lang : Language::FromLangId(SystemDefaultLangId()));
}

std::u16string KdLanguage::Translate(const std::u16string& text) {
  if (!loaded_ || text.empty()) return text;
  const auto cached = text_cache_.find(text);
  const std::u16string source = cached == text_cache_.end() ? text : cached->second;
  try {
    std::u16string translation = language_.Translate(source);
    text_cache_[translation] = source;
    return translation;
  } catch (const Language::Exception& e) {
    if (e.GetCode() == kWordIsAbsent) missing_terms_.insert(text);
    return source;
  }
}

std::u16string KdLanguage::Translate(ComponentKey component, const std::u16string& text) {
  if (!loaded_ || text.empty()) return text;
  const std::u16string& source = component_cache_.try_emplace(component, text).first->second;
  return TranslateSource(source, text);
}

std::u16string KdLanguage::Translate(ComponentKey control, int item, const std::u16string& text) {
  if (!loaded_ || text.empty()) return text;
  const std::u16string& source = item_cache_[control].try_emplace(item, text).first->second;
  return TranslateSource(source, text);
}

std::u16string KdLanguage::TranslateSource(const std::u16string& source, const std::u16string& passed) {
  try {
    return language_.Translate(source);
  } catch (const Language::Exception& e) {
    if (e.GetCode() == kWordIsAbsent) missing_terms_.insert(passed);
    return source;
  }
}

void KdLanguage::Forget(ComponentKey component) {
  component_cache_.erase(component);
  item_cache_.erase(component);
}

void KdLanguage::WriteMissingTerms() const {
  const std::filesystem::path folder = data_folder_();
  const std::filesystem::path file = folder / "MissingTerms.dat";

  std::string bytes = "\xFF\xFE";
  for (const std::u16string& term : missing_terms_) {
    AppendUnits(bytes, u"[");
    AppendUnits(bytes, term);
    AppendUnits(bytes, u"]\r\n");
    for (std::u16string_view code : kTemplateCodes) {
      AppendUnits(bytes, code);
      AppendUnits(bytes, u"=\r\n");
    }
  }
  // A template, not data that anything reads back: a file that cannot be written is skipped with its one line,
  // and the folder is not flushed. Replaced whole in the data folder judged against the root, so a name planted
  // in its place is replaced, never written through, and it keeps the group's access of a shared data folder.
  FolderRefusal refusal;
  try {
    const UniqueFd judged = MakeFoldersBelow(system_root_, folder, kWidestFolderMode, &refusal);
    ReplaceFileAtomically(judged.get(), file, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 0644,
                          FolderSync::kSkip);
  } catch (const std::system_error& e) {
    if (tell_) tell_(FileRefusalText(file, e.code().value(), &refusal));
  }
}

std::string FontFamilyOf(int language) {
  switch (language) {
    case Language::lgCHINESE_SIMPLIFIED:
      return "Noto Sans CJK SC";
    case Language::lgCHINESE_TRADITIONAL:
      return "Noto Sans CJK TC";
    case Language::lgJAPANESE:
      return "Noto Sans CJK JP";
    case Language::lgKOREAN:
      return "Noto Sans CJK KR";
    case Language::lgRUSSIAN:
      return "DejaVu Serif";
    default:
      return "DejaVu Sans";
  }
}

}  // namespace kd
