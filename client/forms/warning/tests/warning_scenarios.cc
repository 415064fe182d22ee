/*
 * Holds the warning window's expected behaviour as a table of named scenarios that know only the
 * WarningDriver interface, so different drivers can run the same rows. The rig supplies a small
 * language file, set to German, and a queue that catches print messages. Each scenario delivers
 * events, starts the showing or closes, and checks text, title and visibility after the steps.
 */
#include "client/forms/warning/tests/warning_scenarios.h"

#include <gtest/gtest.h>

#include "localisation/tests/test_files.h"

namespace kd {

WarningRig::WarningRig() : language_([this] { return folder_ / "data"; }) {
  // The two leading bytes are the UTF-16 little-endian byte order mark, matching the encoding of
  // the text after it.
  WriteBytes(
      folder_ / "lang.ini",
      "\xFF\xFE" + Utf16Le(u"[WARNING]\r\nger=WARNUNG\r\nrus=\u0412\u041d\u0418\u041c\u0410\u041d\u0418\u0415\r\n"
                           u"[Archive disk is full]\r\nger=Archivplatte ist voll\r\n"
                           u"[Disks of archive were changed for cameras: ]\r\nger=Archivplatten ge\u00e4ndert: \r\n"));
  language_.Load(folder_ / "lang.ini");
  language_.SetLang(Language::lgGERMAN);
}

// Empties the queue, so a second call returns only what was posted in between.
std::vector<std::string> WarningRig::PrintMessages() {
  std::vector<std::string> texts;
  while (queue_.Size() > 0) {
    const Event event = queue_.Pop();
    texts.push_back(event.GetName() + " " + event.ToString());
  }
  return texts;
}

Event Warning(const std::string& text, signed char priority, const char* name) {
  return Event(name, "msg", text, priority);
}

std::vector<WarningScenario> WarningScenarios() {
  return {
      {"three warnings before the start window hides come one per close, oldest first",
       [](WarningDriver& w, WarningRig&) {
         w.Deliver(Warning("one"));
         w.Deliver(Warning("two"));
         w.Deliver(Warning("three"));
         // Before StartShowing the queue is not ready, so warnings only collect.
         EXPECT_FALSE(w.Visible());
         w.StartShowing();
         EXPECT_TRUE(w.Visible());
         EXPECT_EQ(w.Text(), u"one");
         w.Close();
         EXPECT_TRUE(w.Visible());
         EXPECT_EQ(w.Text(), u"two");
         w.Close();
         EXPECT_EQ(w.Text(), u"three");
         // Nothing waits any more, so this close is allowed and hides the window.
         w.Close();
         EXPECT_FALSE(w.Visible());
       }},
      {"the higher priority first whatever the arrival",
       [](WarningDriver& w, WarningRig&) {
         w.Deliver(Warning("five", 5));
         w.Deliver(Warning("seven", 7));
         w.StartShowing();
         EXPECT_EQ(w.Text(), u"seven");
         w.Close();
         EXPECT_EQ(w.Text(), u"five");
       }},
      {"a warning waits while one is shown, and shows at once while hidden and ready",
       [](WarningDriver& w, WarningRig&) {
         w.StartShowing();
         // StartShowing with an empty queue shows nothing but leaves the queue ready, which is why
         // the next warning appears without another call.
         EXPECT_FALSE(w.Visible()) << "nothing to show";
         w.Deliver(Warning("first"));
         EXPECT_TRUE(w.Visible());
         EXPECT_EQ(w.Text(), u"first");
         // Arrives while one is on screen, so it is queued and comes up at the next close.
         w.Deliver(Warning("second"));
         EXPECT_EQ(w.Text(), u"first");
         w.Close();
         EXPECT_EQ(w.Text(), u"second");
         w.Close();
         EXPECT_FALSE(w.Visible());
         w.Deliver(Warning("third"));
         EXPECT_TRUE(w.Visible());
         EXPECT_EQ(w.Text(), u"third");
       }},
      {"StartShowing again replaces the shown warning by the next",
       [](WarningDriver& w, WarningRig&) {
         for (const char* text : {"a", "b", "c"}) w.Deliver(Warning(text));
         w.StartShowing();
         EXPECT_EQ(w.Text(), u"a");
         // A second start does not ask whether a warning is visible. "a" left the queue when it
         // was shown, so "b" simply takes its place.
         w.StartShowing();
         EXPECT_EQ(w.Text(), u"b");
         w.Close();
         EXPECT_EQ(w.Text(), u"c");
         w.Close();
         EXPECT_FALSE(w.Visible()) << "\"a\" is never shown again";
       }},
      {"kdm_arch_disk_low is a warning like any other",
       [](WarningDriver& w, WarningRig&) {
         w.StartShowing();
         w.Deliver(Warning("Archive disk is full", 5, "kdm_arch_disk_low"));
         EXPECT_TRUE(w.Visible());
         EXPECT_EQ(w.Text(), u"Archivplatte ist voll");
         // This name is not in the queue's handler table, so nothing is stored and the close below
         // finds no successor.
         w.Deliver(Warning("Archive disk is full", 5, "kdm_other"));
         w.Close();
         EXPECT_FALSE(w.Visible()) << "other events are no warnings";
       }},
      {"a text of the language file is translated; one with a variable part stays English",
       [](WarningDriver& w, WarningRig&) {
         w.Deliver(Warning("Archive disk is full"));
         // The language file has the fixed part as a key, but lookup uses the whole text including
         // "2, 3", so no translation is found.
         w.Deliver(Warning("Disks of archive were changed for cameras: 2, 3"));
         w.StartShowing();
         EXPECT_EQ(w.Text(), u"Archivplatte ist voll");
         w.Close();
         EXPECT_EQ(w.Text(), u"Disks of archive were changed for cameras: 2, 3");
       }},
      {"a long text and one in other scripts are shown whole",
       [](WarningDriver& w, WarningRig&) {
         std::string text;
         // Thirty rounds of ten digits give the 300 characters checked below.
         for (int i = 0; i < 30; ++i) text += "0123456789";
         w.Deliver(Warning(text));
         w.Deliver(Warning("Диск Q недоступен"));
         w.StartShowing();
         EXPECT_EQ(w.Text(), std::u16string(text.begin(), text.end()));
         EXPECT_EQ(w.Text().size(), 300u);
         w.Close();
         EXPECT_EQ(w.Text(), u"Диск Q недоступен");
       }},
      {"a warning without its text is refused once and never queued",
       [](WarningDriver& w, WarningRig& rig) {
         w.Deliver(Warning("before"));
         // Has no "msg" parameter. The check happens on arrival, before the event is queued, so
         // the message is printed although showing has not started.
         w.Deliver(Event("kdm_user_warning", Event::kDefaultPriority));
         const auto printed = rig.PrintMessages();
         ASSERT_EQ(printed.size(), 1u);
         EXPECT_NE(printed[0].find("[FormNullWarning] kdm_user_warning: no \"msg\""), std::string::npos) << printed[0];
         w.StartShowing();
         EXPECT_EQ(w.Text(), u"before");
         w.Close();
         EXPECT_FALSE(w.Visible());
         // The first look emptied the queue, so this shows that neither showing nor closing
         // complained a second time.
         EXPECT_TRUE(rig.PrintMessages().empty());
       }},
      {"a language change retitles the window and leaves the shown text",
       [](WarningDriver& w, WarningRig& rig) {
         w.Localize();
         EXPECT_EQ(w.Title(), u"WARNUNG");
         w.Deliver(Warning("Archive disk is full"));
         w.StartShowing();
         EXPECT_EQ(w.Text(), u"Archivplatte ist voll");
         rig.Language().SetLang(Language::lgRUSSIAN);
         w.Localize();
         EXPECT_EQ(w.Title(), u"\u0412\u041d\u0418\u041c\u0410\u041d\u0418\u0415");
         // Localize sets only the title; the text was translated when it was shown and keeps that
         // language.
         EXPECT_EQ(w.Text(), u"Archivplatte ist voll");
         // Each Localize starts from the English title, not from the one displayed, so going back
         // from Russian gives "WARNING" again.
         rig.Language().SetLang(Language::lgENGLISH);
         w.Localize();
         EXPECT_EQ(w.Title(), u"WARNING");
       }},
  };
}

}  // namespace kd
