/*
 * Compares the state pendingStates gives each listed version with a table of expected ones. A
 * version whose exact text is recorded is Applied, even when repeated, and an unrecorded repeat is
 * Duplicate. Otherwise it is Older if a higher version is recorded or came earlier in the list,
 * and Pending if not.
 */
#include "runner/pending.h"

#include <gtest/gtest.h>

namespace kelvoran::test {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> versions;  // in the order given
  VersionSet recorded;
  std::vector<FileState> expected;
};

// Versions in version order take the one-walk path; the same rule must hold for any order.
TEST(PendingStates, FollowTheRuleInVersionOrderAndOtherwise) {
  using enum FileState;
  // With nothing recorded, "2", "1" makes 1 Older because of the 2 before it.
  const std::vector<Case> cases = {
      {"nothing recorded", {"1", "2", "3"}, {}, {Pending, Pending, Pending}},
      {"all recorded", {"1", "2", "3"}, {"1", "2", "3"}, {Applied, Applied, Applied}},
      {"a gap is older", {"1", "2", "3", "4"}, {"1", "3"}, {Applied, Older, Applied, Pending}},
      {"recorded without a file", {"2", "9", "10"}, {"1", "5", "9"}, {Older, Applied, Pending}},
      {"a version twice", {"1", "2", "2", "3"}, {"1"}, {Applied, Pending, Duplicate, Pending}},
      {"recorded twice over", {"1", "1"}, {"1"}, {Applied, Applied}},
      {"spellings of one number", {"7", "007", "8"}, {"7"}, {Applied, Pending, Pending}},
      {"out of order", {"3", "1", "2", "3"}, {"2"}, {Pending, Older, Applied, Duplicate}},
      {"out of order, none recorded", {"2", "1"}, {}, {Pending, Older}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const std::string*> versions;
    // The loop variable must be a reference, or the stored pointers would dangle.
    for (const std::string& version : c.versions) versions.push_back(&version);
    const std::vector<PendingState> states = pendingStates(versions, c.recorded);
    ASSERT_EQ(states.size(), c.expected.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      EXPECT_EQ(states[i].state, c.expected[i]) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace kelvoran::test
