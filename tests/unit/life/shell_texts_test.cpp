#include "shell_texts/shell_texts.hpp"
#include "system/calendar/service.hpp"
#include "system/contacts/service.hpp"
#include "system/photos/service.hpp"
#include "system/reminders/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system_language/system_language.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell_texts::Language;

TEST(ShellTextsLanguage, FollowsTheDesktopAsItsOwnDialogsDo) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> wanted;
    Language chosen;
  };
  const Case cases[] = {
      {{{"LANG", "sv_SE.UTF-8"}}, {"sv-SE"}, Language::swedish},
      {{{"LANG", "en_US.UTF-8"}}, {"en-US"}, Language::english},
      {{}, {}, Language::english},
      // The messages category wins over the general locale, and LC_ALL over both.
      {{{"LC_MESSAGES", "sv_FI.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"sv-FI"}, Language::swedish},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "sv_SE.UTF-8"}}, {"en-GB"}, Language::english},
      // LANGUAGE is a list tried in order; a language without texts is passed over.
      {{{"LANGUAGE", "de_AT:sv:en"}, {"LANG", "de_AT.UTF-8"}}, {"de-AT", "sv", "en"}, Language::swedish},
      {{{"LANGUAGE", "en_GB:sv"}, {"LANG", "sv_SE.UTF-8"}}, {"en-GB", "sv"}, Language::english},
      {{{"LANGUAGE", ":sv::"}, {"LANG", "de_DE.UTF-8"}}, {"sv"}, Language::swedish},
      {{{"LANGUAGE", ""}, {"LANG", "sv_SE.UTF-8"}}, {"sv-SE"}, Language::swedish},
      // Under the C locale the desktop's dialogs are untranslated, whatever LANGUAGE says.
      {{{"LANGUAGE", "sv"}, {"LANG", "C.UTF-8"}}, {}, Language::english},
      {{{"LANGUAGE", "sv"}}, {}, Language::english},
      {{{"LANG", "POSIX"}}, {}, Language::english},
      // Languages the texts are not written in fall back to English.
      {{{"LANG", "ar_EG.UTF-8"}}, {"ar-EG"}, Language::english},
      {{{"LANG", "sve_XX.UTF-8"}}, {"sve-XX"}, Language::english},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto wanted = system_language::message_languages(lookup);
    EXPECT_EQ(wanted, c.wanted) << testing::PrintToString(c.env);
    EXPECT_EQ(shell_texts::language_of(wanted), c.chosen) << testing::PrintToString(c.env);
  }
  EXPECT_EQ(shell_texts::language_of({"SV-se"}), Language::swedish);
}

TEST(ShellTextsAccessQuestion, EnglishAsAlwaysAndSwedishForEveryServiceThatAsks) {
  namespace stores = system_requests::stores;
  const auto& photos = system_requests::photos::photos_service;
  EXPECT_EQ(shell_texts::access_question(photos.name, photos.display, Language::english),
            (shell_texts::AccessQuestion{"Let The Tovra App use your Photos?",
                                         "The Tovra App can then read and change what is in Photos on this computer.",
                                         "Allow", "Don't Allow"}));
  const auto& calendar = system_requests::calendar::calendar_service;
  EXPECT_EQ(shell_texts::access_question(calendar.name, calendar.display, Language::swedish),
            (shell_texts::AccessQuestion{
                "Får The Tovra App använda dina kalendrar?",
                "The Tovra App kan då läsa och ändra det som finns i dina kalendrar på den här datorn.", "Tillåt",
                "Tillåt inte"}));

  // Each service that asks through the dialog has its own Swedish question, naming its store.
  const std::pair<const stores::StoredService*, std::string> asking[] = {
      {&system_requests::calendar::calendar_service, "kalendrar"},
      {&system_requests::reminders::reminders_service, "påminnelser"},
      {&system_requests::contacts::contacts_service, "kontakter"},
      {&photos, "bilder"},
  };
  for (const auto& [service, store] : asking) {
    const auto english = shell_texts::access_question(service->name, service->display, Language::english);
    EXPECT_EQ(english.asking, "Let The Tovra App use your " + std::string(service->display) + "?");
    const auto swedish = shell_texts::access_question(service->name, service->display, Language::swedish);
    EXPECT_NE(swedish.asking.find("dina " + store + "?"), std::string::npos) << swedish.asking;
    EXPECT_NE(swedish.detail.find("dina " + store + " på den här datorn."), std::string::npos) << swedish.detail;
    EXPECT_EQ(swedish.allow, "Tillåt");
    EXPECT_EQ(swedish.refuse, "Tillåt inte");
  }

  // A service without Swedish texts is still asked, in English, by its name.
  EXPECT_EQ(shell_texts::access_question("elsewhere", "Elsewhere", Language::swedish).asking,
            "Let The Tovra App use your Elsewhere?");
}

// The start that found a copy not answering names that copy's process, and tells a stopped copy
// (which waiting will not help) from one that is slow or hung, in either language.
TEST(ShellTextsNotAnswering, NameTheCopyAndWhetherItIsStopped) {
  EXPECT_EQ(shell_texts::not_answering(4321, false, 5, Language::english),
            (shell_texts::NotAnswering{"The Tovra App is already running but does not answer",
                                       "Another copy of the app (process 4321) has not answered for 5 seconds. Wait "
                                       "a moment and open the app again, or end that copy first.",
                                       "Close"}));
  for (const auto language : {Language::english, Language::swedish}) {
    const auto slow = shell_texts::not_answering(4321, false, 5, language);
    const auto stopped = shell_texts::not_answering(4321, true, 5, language);
    EXPECT_EQ(slow.heading, stopped.heading);
    EXPECT_NE(slow.detail.find("(process 4321)"), std::string::npos) << slow.detail;
    EXPECT_NE(stopped.detail.find("(process 4321)"), std::string::npos) << stopped.detail;
    EXPECT_NE(slow.detail.find(" 5 s"), std::string::npos) << slow.detail;
    EXPECT_EQ(stopped.detail.find(" 5 s"), std::string::npos) << stopped.detail;
  }
  EXPECT_EQ(shell_texts::not_answering(4321, true, 5, Language::swedish).close, "Stäng");
}

}  // namespace
