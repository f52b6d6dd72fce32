// The history a run reads once: what it reads, when, and how it stays in step with what the
// run records, over a connection without a server.
#include "dialects/history_cache.h"

#include <gtest/gtest.h>

#include "support/captured.h"
#include "support/fake_connection.h"

namespace kelvoran::test {
namespace {

// These must match the text the cache sends, since the fake picks its answers by the start of a
// statement. The two differ right after "SELECT version", so an answer for one never serves the
// other.
constexpr const char* kVersions = "SELECT version FROM schema_migrations";
constexpr const char* kChecksums = "SELECT version, checksum FROM schema_migrations_checksums";

// Returns a copy, so later changes to the cache cannot alter a set already taken. A failed read is
// recorded as a test failure and gives an empty set; the ASSERT macros cannot be used in a
// function that returns a value.
VersionSet versionsOf(HistoryCache& cache) {
  Result<const VersionSet*> read = cache.versions();
  if (!read) {
    ADD_FAILURE() << read.error().message;
    return {};
  }
  return **read;
}

TEST(HistoryCache, ReadsEachTableOnceAndKeepsWhatTheRunRecords) {
  FakeConnection fake;
  // Version 2 appears three times and one row is empty. The set becomes 1, 2, 3 with the empty row
  // dropped, and only version 2 is reported as recorded more than once, with the count 3.
  fake.answer(kVersions, FakeConnection::rows({{"2"}, {"1"}, {"2"}, {""}, {"3"}, {"2"}}));
  fake.answer(kChecksums, FakeConnection::rows({{"1", "c1"}, {"3", "c3"}}));
  HistoryCache cache(fake, "schema_migrations", "schema_migrations_checksums");
  cache.prefetch();
  EXPECT_EQ(versionsOf(cache), (VersionSet{"1", "2", "3"}));
  EXPECT_EQ(cache.recordedMoreThanOnce(), (std::map<std::string, std::size_t>{{"2", 3}}));
  ASSERT_TRUE(cache.checksums());
  EXPECT_EQ((*cache.checksums())->byVersion,
            (std::map<std::string, std::string>{{"1", "c1"}, {"3", "c3"}}));

  // An Up adds the version and, if there is one, its checksum; a Down removes both. From 1, 2, 3
  // this leads to 2, 3, 4, 5, while the checksums lose c1, gain c4 and get no entry for 5.
  cache.keep("4", Direction::Up, "c4");
  cache.keep("1", Direction::Down, "");
  cache.keep("5", Direction::Up, "");  // recorded without a checksum
  EXPECT_EQ(versionsOf(cache), (VersionSet{"2", "3", "4", "5"}));
  EXPECT_EQ((*cache.checksums())->byVersion,
            (std::map<std::string, std::string>{{"3", "c3"}, {"4", "c4"}}));
  // Still one read of each table: the prefetch served all the questions above, and keep changes
  // only what is held in memory.
  EXPECT_EQ(fake.sent(), (std::vector<std::string>{kVersions, kChecksums}));

  // Rolled back: read again, once.
  cache.forget();
  // The fake still answers with its first rows, so 4 and 5 disappear and 1 returns. The call after
  // this one must not read again, which leaves two reads in total.
  EXPECT_EQ(versionsOf(cache), (VersionSet{"1", "2", "3"}));
  versionsOf(cache);
  EXPECT_EQ(fake.sentStarting(kVersions).size(), 2u);
}

TEST(HistoryCache, AFailedReadIsReportedWhenTheVersionsAreAskedFor) {
  struct Case {
    const char* name;
    FailureCause cause;
    bool hint;  // names "kelvoran create"
  };
  const Case cases[] = {
      {"a missing table", FailureCause::MissingTable, true},
      {"any other failure", FailureCause::Other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection fake;
    fake.answer(kVersions, FakeConnection::failure(c.cause, "the server's words"));
    HistoryCache cache(fake, "schema_migrations", "schema_migrations_checksums");
    // A failed prefetch must stay silent: the error is held until the versions are asked for.
    Captured prefetched = captured([&] { cache.prefetch(); });
    EXPECT_EQ(prefetched.out + prefetched.err, "");
    Captured asked = captured([&] { return cache.versions(); });
    EXPECT_EQ(asked.status, kExitFailure);
    EXPECT_NE(asked.err.find("schema_migrations table doesn't exists\n"), std::string::npos);
    // Compares the presence of the hint with the expected flag, so the case without a missing
    // table also proves that the hint is left out.
    EXPECT_EQ(asked.err.find("run \"kelvoran create\" first: it creates the history table "
                             "schema_migrations\n") != std::string::npos,
              c.hint)
        << asked.err;
    EXPECT_NE(asked.err.find("the server's words\n"), std::string::npos);
    // The prefetched answer stood in for the read.
    EXPECT_EQ(fake.sentStarting(kVersions).size(), 1u);
  }
}

TEST(HistoryCache, AHistoryWithoutChecksumsGetsThemWithItsFirstRecord) {
  FakeConnection fake;
  // A missing checksum table is no error to the cache: the read succeeds, with tableExists false.
  fake.answer(kChecksums, FakeConnection::failure(FailureCause::MissingTable));
  HistoryCache cache(fake, "schema_migrations", "schema_migrations_checksums");
  EXPECT_TRUE(cache.checksumTableExists());  // assumed until read
  Result<const StoredChecksums*> stored = cache.checksums();
  ASSERT_TRUE(stored);
  EXPECT_FALSE((*stored)->tableExists);
  EXPECT_FALSE(cache.checksumTableExists());
  // Keeping a checksum implies that its table now exists, so the flag turns true without another
  // read.
  cache.keep("1", Direction::Up, "c1");
  EXPECT_TRUE(cache.checksumTableExists());
  // The pointer taken before keep shows the new entry, so it refers to the cache's own data and
  // not to a snapshot.
  EXPECT_EQ((*stored)->byVersion, (std::map<std::string, std::string>{{"1", "c1"}}));
}

}  // namespace
}  // namespace kelvoran::test
