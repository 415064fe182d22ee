#pragma once

#include <deque>
#include <string>
#include <vector>

#include "setuptool/gui/main_form.h"

namespace kd {

// Records every box and web page on the GUI thread and answers the save question from `answers` (No when
// they run out); a web page opens while `browser` holds.
class ScriptedQuestions final : public Questions {
 public:
  void Warning(QWidget*, const std::string& text, const std::string& caption) override {
    log.push_back("warning " + caption + ": " + text);
  }
  bool YesNo(QWidget*, const std::string& text, const std::string& caption) override {
    log.push_back("yesno " + caption + ": " + text);
    return true;
  }
  SaveAnswer YesNoCancel(QWidget*, const std::string& text, const std::string& caption) override {
    log.push_back("ask " + caption + ": " + text);
    if (answers.empty()) return SaveAnswer::kNo;
    const SaveAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Information(QWidget*, const std::string& text, const std::string& caption) override {
    log.push_back("information " + caption + ": " + text);
  }
  void Error(QWidget*, const std::string& text) override { log.push_back("error " + text); }
  bool OpenUrl(const std::string& url) override {
    log.push_back("open " + url);
    return browser;
  }

  std::vector<std::string> log;
  bool browser = true;  // a web browser starts
  std::deque<SaveAnswer> answers;
};

}  // namespace kd
