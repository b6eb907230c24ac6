// Topic creation through conditional writes of the topic meta rows.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/proto/stream_server.pb.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {
namespace {

StringRef Ref(const std::string& s) { return StringRef(s.data(), s.size()); }

std::vector<int> Feeds(const VardelTopicMetaEntry& e) {
  return std::vector<int>(e.feedids().begin(), e.feedids().end());
}

// The stored fields; a read adds each partition's sequence number.
std::string StoredFields(const VardelTopicMetaEntry& e) {
  VardelTopicMetaEntry s = e;
  s.clear_perfeedmaxseqnum();
  return s.SerializeAsString();
}

class TopicCreateTest : public OpenStreamTest {
 protected:
  standin::StreamOptions Options() override {
    standin::StreamOptions o;
    o.defaultPartitions = 3;
    return o;
  }
  // Reads the stored entry into a cleared *out.
  int Stored(const std::string& topic, VardelTopicMetaEntry* out) {
    out->Clear();
    StringRef key;
    client_->keyFormat()->EncodeTopicMetaKey(Ref(topic), &key);
    const int err = client_->LookupTopicMetaEntry(stream_, key, nullptr, false, out);
    key.FreeCopy();
    return err;
  }
};

TEST_F(TopicCreateTest, NewTopicGetsTheStreamsDefaultPartitions) {
  VardelTopicMetaEntry made;
  ASSERT_EQ(client_->CreateTopicInternal(PathRef(), Ref(std::string("t")), 0, true, &made), 0);
  VardelTopicMetaEntry stored;
  ASSERT_EQ(Stored("t", &stored), 0);
  for (const VardelTopicMetaEntry* e : {&made, &stored}) {
    EXPECT_EQ(e->topicuniq(), 1);
    EXPECT_EQ(e->updateseq(), 1);
    EXPECT_FALSE(e->isdeleted());
    EXPECT_EQ(Feeds(*e), (std::vector<int>{0, 1, 2}));
  }

  // A second creation hands out the stored entry and changes nothing.
  VardelTopicMetaEntry again;
  EXPECT_EQ(client_->CreateTopicInternal(PathRef(), Ref(std::string("t")), 5, false, &again),
            EEXIST);
  EXPECT_EQ(StoredFields(again), StoredFields(stored));
  ASSERT_EQ(Stored("t", &stored), 0);
  EXPECT_EQ(Feeds(stored).size(), 3u);
}

TEST_F(TopicCreateTest, DeletedTopicComesBackAsItsNextIncarnation) {
  VardelTopicMetaEntry deleted;
  deleted.set_topicuniq(4);
  deleted.set_updateseq(9);
  deleted.set_isdeleted(true);
  deleted.add_feedids(0);
  Seed("gone", deleted);
  ASSERT_EQ(client_->CreateTopicInternal(PathRef(), Ref(std::string("gone")), 2, false, nullptr),
            0);
  VardelTopicMetaEntry stored;
  ASSERT_EQ(Stored("gone", &stored), 0);
  EXPECT_EQ(stored.topicuniq(), 5);
  EXPECT_EQ(stored.updateseq(), 10);
  EXPECT_FALSE(stored.isdeleted());
  EXPECT_EQ(Feeds(stored), (std::vector<int>{0, 1}));
}

TEST_F(TopicCreateTest, WriteAppliesOnlyOverTheEntryItRead) {
  VardelTopicMetaEntry first;
  first.set_topicuniq(1);
  first.set_updateseq(3);
  first.add_feedids(0);
  Seed("w", first);
  int familyId = 0;
  VardelStreamInfo* s = nullptr;
  ASSERT_EQ(client_->GetStreamInodeAndDefaults(PathRef(), true, &s, &familyId, nullptr, nullptr),
            0);
  StringRef key;
  client_->keyFormat()->EncodeTopicMetaKey(Ref(std::string("w")), &key);
  VardelTopicMetaEntry stale = first;
  stale.set_updateseq(2);
  VardelTopicMetaEntry next = first;
  next.set_updateseq(4);
  next.add_feedids(1);
  bool done = true;
  // Over a stale entry, and as a new row where one exists: not applied.
  EXPECT_EQ(client_->CheckAndPutTopicEntry(s, key, familyId, &stale, &next, &done), 0);
  EXPECT_FALSE(done);
  done = true;
  EXPECT_EQ(client_->CheckAndPutTopicEntry(s, key, familyId, nullptr, &next, &done), 0);
  EXPECT_FALSE(done);
  VardelTopicMetaEntry stored;
  ASSERT_EQ(Stored("w", &stored), 0);
  EXPECT_EQ(stored.updateseq(), 3);
  // Over the one it read: applied.
  EXPECT_EQ(client_->CheckAndPutTopicEntry(s, key, familyId, &first, &next, &done), 0);
  EXPECT_TRUE(done);
  ASSERT_EQ(Stored("w", &stored), 0);
  EXPECT_EQ(stored.updateseq(), 4);
  EXPECT_EQ(Feeds(stored), (std::vector<int>{0, 1}));
  // A partition id that a message key cannot hold is refused.
  next.add_feedids(4096);
  EXPECT_EQ(client_->CheckAndPutTopicEntry(s, key, familyId, &next, &next, &done), EINVAL);
  key.FreeCopy();
  client_->CloseStream(s, 0);
}

TEST_F(TopicCreateTest, RefusedCreationsWriteNothing) {
  const std::string plain = NewPath("plain");
  MakePlainTable(plain);
  struct Case {
    std::string stream;
    std::string topic;
    int partitions;
    int want;
  } cases[] = {
      {path_, "", 1, EINVAL},       {path_, "..", 1, EINVAL},
      {path_, "a b", 1, EINVAL},    {path_, std::string(256, 'a'), 1, EINVAL},
      {path_, "big", 4097, EINVAL}, {path_, "neg", -1, EINVAL},
      {plain, "t", 1, EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        client_->CreateTopicInternal(Ref(c.stream), Ref(c.topic), c.partitions, false, nullptr),
        c.want)
        << c.stream << ":" << c.topic << " " << c.partitions;
  }
  VardelTopicMetaEntry e;
  EXPECT_EQ(Stored("big", &e), ENOENT);
  // The largest count a key can hold is fine.
  ASSERT_EQ(client_->CreateTopicInternal(PathRef(), Ref(std::string("max")), 4096, false, &e), 0);
  EXPECT_EQ(e.feedids(4095), 4095);
}

TEST_F(TopicCreateTest, AutoCreationNeedsTheStreamsConsent) {
  const std::string path = NewPath();
  standin::StreamOptions o;
  o.autoCreateTopics = false;
  MakeStream(path, o);
  VardelTopicMetaEntry e;
  EXPECT_EQ(client_->CreateTopicInternal(Ref(path), Ref(std::string("t")), 0, true, &e), EPERM);
  EXPECT_EQ(client_->CreateTopicInternal(Ref(path), Ref(std::string("t")), 0, false, &e), 0);
  EXPECT_EQ(Feeds(e), (std::vector<int>{0}));
}

TEST_F(TopicCreateTest, OfRacingCreatorsOneWinsAndTheOthersSeeItsEntry) {
  constexpr int kThreads = 4;
  std::vector<int> results(kThreads);
  std::vector<VardelTopicMetaEntry> entries(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      results[i] = client_->CreateTopicInternal(PathRef(), Ref(std::string("race")), i + 1, false,
                                                &entries[i]);
    });
  }
  for (auto& t : threads) t.join();
  int winner = -1;
  for (int i = 0; i < kThreads; i++) {
    if (results[i] == 0) {
      EXPECT_EQ(winner, -1);
      winner = i;
    } else {
      EXPECT_EQ(results[i], EEXIST);
    }
  }
  ASSERT_NE(winner, -1);
  VardelTopicMetaEntry stored;
  ASSERT_EQ(Stored("race", &stored), 0);
  EXPECT_EQ(Feeds(stored).size(), static_cast<size_t>(winner + 1));
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(StoredFields(entries[i]), StoredFields(stored)) << i;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
