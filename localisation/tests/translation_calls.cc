/*
 * Reads C++ source text without compiling it and collects the string texts passed to translation
 * calls. A lexer turns the source into tokens with decoded literals, one pass over them gathers
 * named constants, and another finds the calls, splits their arguments at the outermost commas and
 * resolves an argument to no, one or two texts. Constants of the source enter the map before those
 * of its header, and the first definition of a name wins. The folder walk feeds in the files in
 * sorted order, so the results come in the same order on each run.
 */
#include "localisation/tests/translation_calls.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "localisation/language_source.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Numbers and character literals become kOther tokens without text. They still hold their place,
// so an argument that contains one is not mistaken for a plain literal.
struct Token {
  enum class Kind { kIdentifier, kLiteral, kPunctuation, kOther };
  Kind kind = Kind::kOther;
  std::string text;                     // an identifier or a punctuation mark
  std::optional<std::u16string> value;  // a literal's text; none when its bytes are no valid UTF-8
  int line = 0;
};

// The cast is needed because isalpha and isalnum are undefined for negative values, which bytes of
// UTF-8 text are where char is signed.
bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void AppendCodePoint(std::u16string& out, char32_t code) {
  if (code >= 0x10000) {
    // U+1F4F7 leaves 0xF4F7, whose upper bits 0x3D give D83D and whose lower ten bits 0xF7 give
    // DCF7.
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(code));
  }
}

// The text of a literal's body, in code units. The source's own characters are UTF-8, and so are the bytes
// that escapes give in a narrow or UTF-8 literal (read together with their neighbours); in a wide literal an
// escape gives one code unit.
class LiteralText {
 public:
  explicit LiteralText(bool wide) : wide_(wide) {}

  void Source(std::string_view bytes) { pending_.append(bytes); }
  void Unit(char32_t unit) {
    // A narrow escape is one byte, held back until its neighbours are there: \xC3\xA4 decodes
    // together to U+00E4, while either byte alone would be invalid.
    if (!wide_) {
      pending_.push_back(static_cast<char>(unit));
      return;
    }
    // Source characters still waiting must come out first, or the escape would land ahead of them.
    Flush();
    units_.push_back(static_cast<char16_t>(unit));
  }
  void CodePoint(char32_t code) {
    Flush();
    AppendCodePoint(units_, code);
  }
  // None when bytes meant as UTF-8 are not.
  std::optional<std::u16string> Text() {
    Flush();
    if (!valid_) return std::nullopt;
    return units_;
  }

 private:
  void Flush() {
    if (pending_.empty()) return;
    try {
      units_ += Utf8ToUtf16(pending_);
    } catch (const LanguageSourceError&) {
      // Nothing sets this back to true, so one undecodable run makes the whole literal valueless
      // even if later runs decode.
      valid_ = false;
    }
    pending_.clear();
  }

  const bool wide_;
  std::string pending_;
  std::u16string units_;
  bool valid_ = true;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source) : s_(source) {}

  std::vector<Token> Tokens() {
    std::vector<Token> tokens;
    while (SkipBlanksAndComments()) {
      const char c = s_[at_];
      Token token;
      // Taken before the token is read, because a raw string or a continued line moves line_ on.
      token.line = line_;
      if (IsIdentifierStart(c)) {
        std::size_t end = at_;
        while (end < s_.size() && IsIdentifierPart(s_[end])) ++end;
        const std::string_view word = s_.substr(at_, end - at_);
        // A prefix counts only when the quote touches it. With a blank between them, the word
        // becomes an identifier and the string a separate literal without prefix.
        if (end < s_.size() && s_[end] == '"' && IsEncodingPrefix(word)) {
          at_ = end;
          token.kind = Token::Kind::kLiteral;
          token.value = StringLiteral(word);
        } else if (end < s_.size() && s_[end] == '\'' && IsCharacterPrefix(word)) {
          at_ = end;
          // The character's value is dropped and the token stays kOther. What matters is getting
          // past it, so that '"' does not open a string.
          CharacterLiteral();
        } else {
          at_ = end;
          token.kind = Token::Kind::kIdentifier;
          token.text = std::string(word);
        }
      } else if (c == '"') {
        token.kind = Token::Kind::kLiteral;
        token.value = StringLiteral("");
      } else if (c == '\'') {
        CharacterLiteral();
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && at_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_ + 1])))) {
        Number();
      } else {
        token.kind = Token::Kind::kPunctuation;
        // Kept as one token so that the colons of a qualified name are not taken for the ':' of a
        // choice, as in on ? a::b : c.
        const bool scope = s_.substr(at_, 2) == "::";
        token.text = std::string(s_.substr(at_, scope ? 2 : 1));
        at_ += token.text.size();
      }
      tokens.push_back(std::move(token));
    }
    return tokens;
  }

 private:
  static bool IsEncodingPrefix(std::string_view word) {
    for (std::string_view prefix : {"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"}) {
      if (word == prefix) return true;
    }
    return false;
  }
  static bool IsCharacterPrefix(std::string_view word) {
    return word == "u8" || word == "u" || word == "U" || word == "L";
  }

  // False at the end of the source. Preprocessor lines are read as code: an #include's file name is a literal
  // outside any call.
  bool SkipBlanksAndComments() {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if (std::isspace(static_cast<unsigned char>(c)) || (c == '\\' && Next() == '\n')) {
        // Steps over a continuing backslash alone; the next round meets the newline and counts it.
        ++at_;
      } else if (c == '/' && Next() == '/') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else if (c == '/' && Next() == '*') {
        const std::size_t end = s_.find("*/", at_ + 2);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
        line_ += static_cast<int>(std::count(s_.begin() + at_, s_.begin() + stop, '\n'));
        at_ = stop;
      } else {
        return true;
      }
    }
    return false;
  }

  char Next() const { return at_ + 1 < s_.size() ? s_[at_ + 1] : '\0'; }

  // At the opening quote; `prefix` is the encoding prefix and raw mark before it.
  std::optional<std::u16string> StringLiteral(std::string_view prefix) {
    const bool raw = !prefix.empty() && prefix.back() == 'R';
    // "u8R" splits into the encoding "u8" and the raw mark, "R" into an empty encoding and the raw
    // mark. Both are read as narrow.
    const std::string_view encoding = raw ? prefix.substr(0, prefix.size() - 1) : prefix;
    LiteralText text(encoding == "u" || encoding == "U" || encoding == "L");
    ++at_;
    if (raw) {
      const std::size_t open = s_.find('(', at_);
      if (open == std::string_view::npos) return Finish(s_.size(), std::nullopt);
      // R"x(...)x" ends at )x" and nowhere earlier, so a )" inside the text is kept as text.
      const std::string close = ")" + std::string(s_.substr(at_, open - at_)) + "\"";
      const std::size_t end = s_.find(close, open + 1);
      const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
      text.Source(s_.substr(open + 1, stop - open - 1));
      line_ += static_cast<int>(std::count(s_.begin() + at_, s_.begin() + stop, '\n'));
      // Without a closing mark, stop is already the source's size, and adding the mark's length
      // would pass the end.
      return Finish(std::min(stop + close.size(), s_.size()), text.Text());
    }
    std::size_t start = at_;
    // An unclosed literal ends at the line end. The newline is left for SkipBlanksAndComments,
    // which counts it, so the following lines keep their numbers.
    while (at_ < s_.size() && s_[at_] != '"' && s_[at_] != '\n') {
      if (s_[at_] != '\\') {
        ++at_;
        continue;
      }
      // The plain characters before the backslash go in first to keep the order; start then moves
      // past the escape, so its spelling is not copied as text.
      text.Source(s_.substr(start, at_ - start));
      Escape(text);
      start = at_;
    }
    text.Source(s_.substr(start, at_ - start));
    return Finish(at_ < s_.size() && s_[at_] == '"' ? at_ + 1 : at_, text.Text());
  }

  // Past the closing quote, and past a user-defined suffix ("abc"sv).
  std::optional<std::u16string> Finish(std::size_t end, std::optional<std::u16string> value) {
    at_ = end;
    while (at_ < s_.size() && IsIdentifierPart(s_[at_])) ++at_;
    return value;
  }

  // At a backslash inside a literal.
  void Escape(LiteralText& text) {
    ++at_;
    if (at_ >= s_.size()) return;
    const char c = s_[at_++];
    // Reads up to `most` digits of the base and stops at the first character that is not one,
    // leaving it unread. In base 16, "4F" gives 4 * 16 + 15 = 79.
    const auto digits = [&](int base, std::size_t most) {
      char32_t value = 0;
      for (std::size_t n = 0; n < most && at_ < s_.size(); ++n, ++at_) {
        const char d = s_[at_];
        int digit = -1;
        if (d >= '0' && d <= '9') digit = d - '0';
        if (base == 16 && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
        if (base == 16 && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
        if (digit < 0 || digit >= base) break;
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
      }
      return value;
    };
    // Each simple escape's letter, followed by the character it stands for.
    static constexpr std::string_view kSimple = "n\nt\tr\ra\ab\bf\fv\v";
    // Steps by two so that c is compared with the letters and not with the control characters
    // between them.
    for (std::size_t i = 0; i < kSimple.size(); i += 2) {
      if (kSimple[i] == c) return text.Unit(static_cast<unsigned char>(kSimple[i + 1]));
    }
    switch (c) {
      case 'x':
        return text.Unit(digits(16, std::string_view::npos));
      case 'u':
        return text.CodePoint(digits(16, 4));
      case 'U':
        return text.CodePoint(digits(16, 8));
      case '\n':
        // A backslash before a line end joins the two lines: it adds nothing to the text, but the
        // line still counts.
        ++line_;
        return;
      default:
        if (c >= '0' && c <= '7') {
          // The first digit has been read already; stepping back lets it count among the three at
          // most. \101 gives 1 * 64 + 0 * 8 + 1 = 65, the letter A.
          --at_;
          return text.Unit(digits(8, 3));
        }
        // Covers \", \\, \' and \?, which stand for the character itself.
        return text.Unit(static_cast<unsigned char>(c));
    }
  }

  void CharacterLiteral() {
    // Steps over the literal without decoding it. A backslash takes the next character along, so
    // '\'' does not end at its middle quote; an unclosed literal ends at the line end.
    ++at_;
    while (at_ < s_.size() && s_[at_] != '\'' && s_[at_] != '\n') at_ += s_[at_] == '\\' ? 2 : 1;
    if (at_ < s_.size() && s_[at_] == '\'') ++at_;
  }

  // A number, digit separators and exponents included (1'000, 1e-5, 0x1p+3).
  void Number() {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      // A sign belongs to the number only right after an exponent letter: 1e-5 is one token, 1-5
      // is three. Looking back is within bounds, since a number starts with a digit or a dot and
      // so never with the sign.
      if ((c == '+' || c == '-') && std::string_view("eEpP").find(s_[at_ - 1]) != std::string_view::npos) {
        ++at_;
      } else if (IsIdentifierPart(c) || c == '.' ||
                 (c == '\'' && at_ + 1 < s_.size() && IsIdentifierPart(s_[at_ + 1]))) {
        ++at_;
      } else {
        break;
      }
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  int line_ = 1;
};

using Tokens = std::vector<Token>;
using Constants = std::map<std::string, std::u16string, std::less<>>;

bool Is(const Token& token, std::string_view punctuation) {
  return token.kind == Token::Kind::kPunctuation && token.text == punctuation;
}

bool IsConstantName(std::string_view name) {
  return name.size() > 1 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1]));
}

bool IsTranslationCall(std::string_view name) {
  return std::find(std::begin(kTranslationCalls), std::end(kTranslationCalls), name) != std::end(kTranslationCalls);
}

// Joins the literals from `at`; the index past them, or `at` when there is none or one is no valid UTF-8.
std::size_t JoinedLiterals(const Tokens& tokens, std::size_t at, std::u16string& text) {
  std::size_t end = at;
  text.clear();
  while (end < tokens.size() && tokens[end].kind == Token::Kind::kLiteral) {
    // One undecodable literal voids the whole join. The text may then be partly filled, so callers
    // must go by the returned index.
    if (!tokens[end].value) return at;
    text += *tokens[end].value;
    ++end;
  }
  return end;
}

// kName = literal; or kName[] = literal; (a size between the brackets allowed).
void ReadConstants(const Tokens& tokens, Constants& constants) {
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Kind::kIdentifier || !IsConstantName(tokens[i].text)) continue;
    std::size_t at = i + 1;
    if (Is(tokens[at], "[")) {
      while (at < tokens.size() && !Is(tokens[at], "]")) ++at;
      // Past the "]". When no bracket closes, this lies beyond the end, which the next check
      // catches.
      ++at;
    }
    if (at >= tokens.size() || !Is(tokens[at], "=")) continue;
    std::u16string text;
    const std::size_t end = JoinedLiterals(tokens, at + 1, text);
    // The literals must be the whole initialiser. For kTitle = u"a" + x the token after them is
    // "+", and taking the constant would record half a text.
    if (end == at + 1 || end >= tokens.size() || !(Is(tokens[end], ";") || Is(tokens[end], ","))) continue;
    // emplace keeps an existing entry, so a repeated name keeps its first text, and the source's
    // constant hides one of the same name in the header.
    constants.emplace(tokens[i].text, text);
  }
}

// The texts of one argument, tokens [begin, end): a literal, a named constant, or a choice of two.
void ArgumentTexts(const Tokens& tokens, std::size_t begin, std::size_t end, const Constants& constants,
                   std::vector<std::u16string>& texts) {
  // Gives a text only if it fills the whole range: for u"Prefix " + name the join stops at "+",
  // short of `to`, and the result is none. The from < to test keeps an empty argument, as in
  // Translate(), from counting as an empty text.
  const auto whole = [&](std::size_t from, std::size_t to) -> std::optional<std::u16string> {
    std::u16string text;
    if (from < to && JoinedLiterals(tokens, from, text) == to) return text;
    if (to == from + 1 && tokens[from].kind == Token::Kind::kIdentifier) {
      const auto found = constants.find(tokens[from].text);
      if (found != constants.end()) return found->second;
    }
    return std::nullopt;
  };
  if (const auto text = whole(begin, end)) {
    texts.push_back(*text);
    return;
  }
  // cond ? a : b, at this argument's own nesting level.
  int depth = 0;
  // `end` means "not found yet" for both marks, as no token of this argument has that index.
  std::size_t question = end;
  std::size_t colon = end;
  for (std::size_t i = begin; i < end; ++i) {
    if (Is(tokens[i], "(") || Is(tokens[i], "[") || Is(tokens[i], "{")) ++depth;
    if (Is(tokens[i], ")") || Is(tokens[i], "]") || Is(tokens[i], "}")) --depth;
    if (depth != 0) continue;
    if (Is(tokens[i], "?") && question == end) question = i;
    // Takes the first ':' after the first '?'. In a ? u"x" : b ? u"y" : u"z" the second part is
    // itself a choice, which `whole` does not resolve, so just "x" is found.
    if (Is(tokens[i], ":") && question != end && colon == end) colon = i;
  }
  if (colon == end) return;
  const auto yes = whole(question + 1, colon);
  const auto no = whole(colon + 1, end);
  // The branches are judged apart: on ? u"Lock" : name still gives "Lock".
  if (yes) texts.push_back(*yes);
  if (no) texts.push_back(*no);
}

}  // namespace

std::vector<TranslatedText> CollectTranslatedTexts(std::string_view source, std::string_view header,
                                                   const fs::path& file) {
  const Tokens tokens = Lexer(source).Tokens();
  Constants constants;
  ReadConstants(tokens, constants);
  if (!header.empty()) ReadConstants(Lexer(header).Tokens(), constants);
  std::vector<TranslatedText> found;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // The outer loop goes on with the next token, not behind the call, so a translation call
    // inside another's argument is found on its own. A declaration is scanned as well, but its
    // parameters resolve to no text.
    if (tokens[i].kind != Token::Kind::kIdentifier || !IsTranslationCall(tokens[i].text)) continue;
    if (!Is(tokens[i + 1], "(")) continue;
    int depth = 0;
    std::size_t begin = i + 2;
    std::vector<std::u16string> texts;
    // Starts at the opening parenthesis, which raises depth to 1. Commas at depth 1 end an
    // argument, and a closing mark there ends the call. In Translate(Nested(a, b), u"Last") the
    // comma between a and b is at depth 2 and splits nothing.
    for (std::size_t at = i + 1; at < tokens.size(); ++at) {
      const Token& token = tokens[at];
      if (Is(token, "(") || Is(token, "[") || Is(token, "{")) {
        ++depth;
        continue;
      }
      const bool closes = Is(token, ")") || Is(token, "]") || Is(token, "}");
      if (closes && depth > 1) {
        --depth;
        continue;
      }
      if (depth == 1 && (closes || Is(token, ","))) {
        ArgumentTexts(tokens, begin, at, constants, texts);
        // If the call never closes, the arguments before the last comma are kept and the rest is
        // dropped.
        begin = at + 1;
        if (closes) break;
      }
    }
    for (std::u16string& text : texts) found.push_back(TranslatedText{std::move(text), file, tokens[i].line});
  }
  return found;
}

std::vector<TranslatedText> CollectTranslatedTextsIn(const std::vector<fs::path>& folders) {
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cc" && path.extension() != ".h")) continue;
      // Taken relative to the given folder, so a folder named "tests" above it does not shut out
      // everything below.
      const fs::path relative = path.lexically_relative(folder);
      if (std::find(relative.begin(), relative.end(), fs::path("tests")) != relative.end()) continue;
      files.push_back(path);
    }
  }
  // Directory iteration has no set order.
  std::sort(files.begin(), files.end());
  std::vector<TranslatedText> found;
  for (const fs::path& file : files) {
    fs::path header_file = file;
    header_file.replace_extension(".h");
    // A header gets no companion, since replacing its extension would name the file itself.
    const std::string header = file.extension() == ".cc" && fs::exists(header_file) ? ReadBytes(header_file) : "";
    // The results own their texts, so the bytes read here may go as soon as the call returns.
    // Folders that overlap give their common files' texts twice.
    for (TranslatedText& text : CollectTranslatedTexts(ReadBytes(file), header, file)) {
      found.push_back(std::move(text));
    }
  }
  return found;
}

}  // namespace kd
