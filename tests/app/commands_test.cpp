#include "app/commands.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(Commands, WordsAndShortForms) {
  for (const char* word : {"add", "a", "create", "c", "up", "u", "down", "d", "redo", "r", "status",
                           "st", "list", "l", "help", "version"}) {
    EXPECT_NE(findCommand(word), nullptr) << word;
  }
  for (const char* word : {"", "Up", "conf", "create conf", "h", "v", "s"}) {
    EXPECT_EQ(findCommand(word), nullptr) << word;
  }
}

TEST(Commands, NearestCommandAllowsOneSlipInShortWordsAndTwoInLongOnes) {
  struct Case {
    const char* typed;
    std::optional<std::string> nearest;
  } cases[] = {
      {"stauts", "status"}, {"statsu", "status"},
      {"STATUS", "status"}, {"stat", "status"},
      {"upp", "up"},        {"dwon", "down"},
      {"rdeo", "redo"},     {"lst", "list"},
      {"hlep", "help"},     {"versoin", "version"},
      {"ad", "add"},        {"creat", "create"},
      {"x", std::nullopt},  {"migrate", std::nullopt},
      {"dumb", "dump"},     {"shell", std::nullopt},
      {"", std::nullopt},   {"statistics", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestCommand(c.typed), c.nearest) << c.typed;
}

TEST(Commands, OnlyCommandsThatMayConnectAskForThePassword) {
  Config config = builtInDefaults();
  const RunSettings noDatabase = *checkSettings(config);
  config.DbName = "shop";
  config.DbUsername = "app";
  const RunSettings shop = *checkSettings(config);
  struct Case {
    std::vector<std::string> words;
    bool asks;
  } cases[] = {
      {{"up"}, true},
      {{"status"}, true},
      {{"create"}, true},
      {{"create", "conf"}, true},  // has always asked; the password is never written
      {{"plan", "up"}, true},
      {{"import", "dbmate", "db", "-adopt"}, true},
      {{"list", "dt"}, false},
      {{"add", "sql"}, false},
      {{"plan", "-offline", "up"}, false},
      {{"import", "dbmate", "db"}, false},
      {{}, false},
      {{"help"}, false},
      {{"version"}, false},
      {{"schema"}, false},
      {{"stauts"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wantsPassword(c.words, shop), c.asks) << (c.words.empty() ? "" : c.words[0]);
  }
  // check reads the history only where a database is named.
  EXPECT_TRUE(wantsPassword({"check"}, shop));
  EXPECT_FALSE(wantsPassword({"check"}, noDatabase));
}

TEST(Commands, CreateConfIsARowOfItsOwn) {
  EXPECT_EQ(commandOf({"create", "conf"})->command, Command::CreateConf);
  EXPECT_EQ(commandOf({"c", "conf", "extra"})->command, Command::CreateConf);
  EXPECT_EQ(commandOf({"create", "Conf"})->command, Command::Create);
  EXPECT_EQ(commandOf({"r", "2"})->command, Command::Redo);
  EXPECT_EQ(commandOf({}), nullptr);
}

}  // namespace
}  // namespace kelvoran
