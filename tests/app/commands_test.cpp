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

TEST(Commands, OnlyCommandsThatRunAskForThePassword) {
  EXPECT_TRUE(wantsPassword({"up"}));
  EXPECT_TRUE(wantsPassword({"list", "dt"}));
  EXPECT_FALSE(wantsPassword({}));
  EXPECT_FALSE(wantsPassword({"help"}));
  EXPECT_FALSE(wantsPassword({"version"}));
  EXPECT_FALSE(wantsPassword({"stauts"}));
}

}  // namespace
}  // namespace kelvoran
