/*
 * Checks how withoutIgnored filters schema differences by a comma-separated list of glob patterns.
 * Both tests run one fixed list through a table of cases: the first recognises the survivors by a
 * word in their text, the second also passes a schema name and counts what is left.
 */
#include "runner/drift.h"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(Drift, IgnoredPatternsMatchTableObjectOrTableDotObject) {
  const std::vector<SchemaDifference> all = {
      {DifferenceKind::Extra, "audit_tmp", "audit_tmp", "live has table audit_tmp ..."},
      {DifferenceKind::Extra, "users", "nickname", "live has column nickname ..."},
      {DifferenceKind::Extra, "users", "idx_by_hand", "live has index idx_by_hand ..."},
      {DifferenceKind::Changed, "users", "", "live users column order is ..."},
  };
  // In "users.nick*,idx_by_?and" the first pattern drops nickname as table.object and the second
  // idx_by_hand by its object name alone. Empty items in ",,nickname," match nothing, and "users."
  // does not match the column order difference, whose object is empty.
  struct Case {
    const char* patterns;
    std::vector<std::string> kept;  // texts
  } cases[] = {
      {"", {"audit_tmp", "nickname", "idx_by_hand", "users column"}},
      {"audit_*", {"nickname", "idx_by_hand", "users column"}},
      {"users", {"audit_tmp"}},  // a table takes everything of it along
      {"users.nick*,idx_by_?and", {"audit_tmp", "users column"}},
      {",,nickname,", {"audit_tmp", "idx_by_hand", "users column"}},
      {"users.", {"audit_tmp", "nickname", "idx_by_hand", "users column"}},
      {"[a-z]*_tmp", {"nickname", "idx_by_hand", "users column"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept;
    for (const SchemaDifference& d : withoutIgnored(all, c.patterns)) {
      for (const char* word : {"audit_tmp", "nickname", "idx_by_hand", "users column"}) {
        if (d.text.find(word) != std::string::npos) {
          kept.push_back(word);
          break;
        }
      }
    }
    EXPECT_EQ(kept, c.kept) << c.patterns;
  }
}

TEST(Drift, IgnoredPatternsMatchNamesWithAndWithoutTheirSchema) {
  const std::vector<SchemaDifference> all = {
      {DifferenceKind::Extra, "other.hack", "other.hack", "live has table other.hack ..."},
      {DifferenceKind::Extra, "tmp_x", "tmp_x", "live has table tmp_x ..."},
      {DifferenceKind::Extra, "users", "idx_tmp", "live has index idx_tmp ..."},
  };
  // With public as the schema, public.tmp_* drops tmp_x and leaves 2, while other.tmp_* matches
  // nothing and leaves 3.
  struct Case {
    const char* patterns;
    std::size_t kept;
  } cases[] = {
      {"hack", 2},        {"other.*", 2}, {"public.tmp_*", 2}, {"public.users.idx_*", 2},
      {"other.tmp_*", 3}, {"*", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withoutIgnored(all, c.patterns, "public").size(), c.kept) << c.patterns;
  }
}

}  // namespace
}  // namespace kelvoran
