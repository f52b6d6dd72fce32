#include "app/options.h"

#include <gtest/gtest.h>

#include "app/option_table.h"

namespace kelvoran {
namespace {

using Outcome = OptionParseResult::Outcome;
using Words = std::vector<std::string>;

OptionParseResult parse(const Words& args) { return parseOptions(kelvoranOptions(), args); }

TEST(Options, ReadingStopsAtTheFirstPositionalWord) {
  struct Case {
    Words args;
    Words positional;
  } cases[] = {
      {{"up", "-d", "shop"}, {"up", "-d", "shop"}}, {{"-d", "shop", "up"}, {"up"}},
      {{"-d", "x", "--", "-u", "y"}, {"-u", "y"}},  {{"--"}, {}},
      {{"-", "-d", "x"}, {"-", "-d", "x"}},         {{"", "-d", "x"}, {"", "-d", "x"}},
      {{"-p", "false", "up"}, {"false", "up"}},     {{"-d", "--", "up"}, {"up"}},
  };
  for (const Case& c : cases) {
    OptionParseResult r = parse(c.args);
    ASSERT_EQ(r.outcome, Outcome::Parsed) << c.args[0];
    EXPECT_EQ(r.options.positional, c.positional) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse({"up", "-d", "shop"}).options.value("d"), "");
  EXPECT_EQ(parse({"-d", "--", "up"}).options.value("d"), "--");
}

// A repeatable option keeps every value; a text option only the last.
TEST(Options, RepeatedListValuesAreJoinedByCommas) {
  OptionParseResult r =
      parse({"-ignore=tmp_*", "-d=a", "--ignore", "audit", "-ignore=x,y", "-d=b", "drift"});
  ASSERT_EQ(r.outcome, Outcome::Parsed);
  EXPECT_EQ(r.options.value("ignore"), "tmp_*,audit,x,y");
  EXPECT_EQ(r.options.value("d"), "b");
  EXPECT_EQ(parse({"drift"}).options.value("ignore"), "");
}

TEST(Options, TextValuesJoinedOrAsTheNextWord) {
  OptionParseResult r =
      parse({"-d=shop", "--u", "bob", "-h", "-port", "--migDir=", "-indexPrefix=a=b", "c"});
  ASSERT_EQ(r.outcome, Outcome::Parsed);
  EXPECT_EQ(r.options.value("d"), "shop");
  EXPECT_EQ(r.options.value("u"), "bob");
  EXPECT_EQ(r.options.value("h"), "-port");
  EXPECT_EQ(r.options.value("migDir"), "");
  EXPECT_EQ(r.options.value("indexPrefix"), "a=b");
  EXPECT_EQ(r.options.value("migFileExtn"), "klvrn");  // not given: the default
  EXPECT_EQ(r.options.positional, Words{"c"});

  OptionParseResult twice = parse({"-d", "one", "-d=two"});
  EXPECT_EQ(twice.options.value("d"), "two");
}

TEST(Options, SwitchesTakeOnlyJoinedValues) {
  struct Case {
    const char* word;
    bool on;
  } cases[] = {
      {"-p", true},        {"--p", true},       {"-p=1", true},    {"-p=t", true},
      {"-p=T", true},      {"-p=TRUE", true},   {"-p=true", true}, {"-p=True", true},
      {"-p=0", false},     {"-p=f", false},     {"-p=F", false},   {"-p=FALSE", false},
      {"-p=false", false}, {"-p=False", false},
  };
  for (const Case& c : cases) {
    OptionParseResult r = parse({c.word, "up"});
    ASSERT_EQ(r.outcome, Outcome::Parsed) << c.word;
    EXPECT_EQ(r.options.isOn("p"), c.on) << c.word;
    EXPECT_EQ(r.options.positional, Words{"up"}) << c.word;
  }
  EXPECT_FALSE(parse({}).options.isOn("version"));
}

TEST(Options, ErrorsNameTheWord) {
  struct Case {
    Words args;
    std::string message;
  } cases[] = {
      {{"-zzz"}, "flag provided but not defined: -zzz"},
      {{"--zzz=1", "up"}, "flag provided but not defined: -zzz"},
      {{"-D=x"}, "flag provided but not defined: -D"},
      {{"-d"}, "flag needs an argument: -d"},
      {{"-u", "x", "--h"}, "flag needs an argument: -h"},
      {{"---d"}, "bad flag syntax: ---d"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-p=yes"}, "invalid boolean value \"***\" for -p: parse error"},
      {{"-pSecret"}, "flag provided but not defined: -p***"},
      {{"-portx=1"}, "flag provided but not defined: -p***"},
      {{"-version="}, "invalid boolean value \"\" for -version: parse error"},
      {{"-storeDirectSQL=\"x\""},
       "invalid boolean value \"\\\"x\\\"\" for -storeDirectSQL: parse error"},
      {{"-zzz", "-help"}, "flag provided but not defined: -zzz"},
  };
  for (const Case& c : cases) {
    OptionParseResult r = parse(c.args);
    EXPECT_EQ(r.outcome, Outcome::Error) << c.message;
    EXPECT_EQ(r.error, c.message);
  }
}

TEST(Options, HelpWordsAskForTheUsage) {
  for (const char* word : {"-help", "--help", "-help=1"}) {
    EXPECT_EQ(parse({"-d", "x", word, "up"}).outcome, Outcome::Help) << word;
  }
  // -h is the host option, never help.
  EXPECT_EQ(parse({"-h", "db", "up"}).outcome, Outcome::Parsed);
}

TEST(Options, UsageListsOptionsInByteOrderWithQuotedDefaults) {
  const OptionSpec table[] = {
      {"zeta", OptionKind::Text, "a\"b\\c\td", "last"},
      {"Beta", OptionKind::Switch, "false", "capitals sort first"},
      {"alpha", OptionKind::Text, "", "empty default"},
  };
  EXPECT_EQ(usageText(table, "./prog"),
            "Usage of ./prog:\n"
            "  -Beta=false: capitals sort first\n"
            "  -alpha=\"\": empty default\n"
            "  -zeta=\"a\\\"b\\\\c\\td\": last");
}

}  // namespace
}  // namespace kelvoran
