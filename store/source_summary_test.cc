#include "store/source_summary.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

SourceFileIdentity Identity(uint64_t inode) {
  SourceFileIdentity identity;
  identity.device = 1;
  identity.inode = inode;
  identity.size = 100;
  identity.mtimeNs = 1000000000;  // long settled
  identity.ctimeNs = 1000000000;
  return identity;
}

SourceSummary Summary(const std::string& id, int64_t end) {
  SourceSummary summary;
  summary.documentId = id;
  summary.hasEnd = true;
  summary.end = end;
  summary.hasTitle = true;
  summary.title = "Title of " + id + "\n\twith\tits white space ";
  return summary;
}

// What one load keeps is what the next finds: the entries asked about or put, the one put last
// for a file put twice, nothing for a file that is another one now or was not asked about.
TEST(SourceSummaryCacheTest, TheNextLoadFindsWhatThisOneKept) {
  SourceSummaryCache first;
  ASSERT_TRUE(first.Parse(SourceSummaryCache().Print()));
  first.Put("/store/source/c.dat", Identity(3), Summary("c", 30));
  first.Put("/store/source/a.dat", Identity(1), Summary("a", 10));
  first.Put("/elsewhere/b.dat", Identity(2), Summary("b", 20));
  first.Put("/store/source/a.dat", Identity(11), Summary("a", 11));  // rewritten meanwhile
  SourceSummary recent = Summary("d", 40);
  SourceFileIdentity now = Identity(4);
  now.mtimeNs = std::numeric_limits<int64_t>::max();  // modified just now: not kept
  first.Put("/store/source/d.dat", now, recent);
  EXPECT_TRUE(first.Changed());

  SourceSummaryCache second;
  ASSERT_TRUE(second.Parse(first.Print()));
  EXPECT_FALSE(second.Find("/store/source/a.dat", Identity(1)));
  const SourceSummary* a = second.Find("/store/source/a.dat", Identity(11));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->end, 11);
  EXPECT_EQ(a->title, "Title of a\n\twith\tits white space ");
  EXPECT_FALSE(second.Find("/store/source/d.dat", now));
  ASSERT_TRUE(second.Find("/elsewhere/b.dat", Identity(2)));
  EXPECT_TRUE(second.Changed());  // c was not asked about: it is left out
  EXPECT_EQ(second.Print().find("c.dat"), std::string::npos);

  SourceSummaryCache third;
  ASSERT_TRUE(third.Parse(second.Print()));
  EXPECT_FALSE(third.Find("/store/source/c.dat", Identity(3)));
  ASSERT_TRUE(third.Find("/store/source/a.dat", Identity(11)));
  ASSERT_TRUE(third.Find("/elsewhere/b.dat", Identity(2)));
  EXPECT_FALSE(third.Changed());
}

TEST(SourceSummaryCacheTest, TextsThatAreNotACacheAreNotTaken) {
  SourceSummaryCache cache;
  cache.Put("/store/source/a.dat", Identity(1), Summary("a", 10));
  cache.Put("/store/source/b.dat", Identity(2), Summary("b", 20));
  const std::string text = cache.Print();
  const std::string cases[] = {
      "", "quorell source summaries 1", text.substr(0, text.size() - 3),  // cut before its end
      std::string(text).replace(text.find("a.dat"), 5, "z.dat"),          // out of order
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(&bad - cases);
    SourceSummaryCache other;
    EXPECT_FALSE(other.Parse(bad));
    EXPECT_FALSE(other.Find("/store/source/b.dat", Identity(2)));
  }
  SourceSummaryCache good;
  EXPECT_TRUE(good.Parse(text));
}

}  // namespace
