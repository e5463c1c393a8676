// Several real processes sharing one store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "cask/cask.h"
#include "child_process.h"

namespace {

using cask::Cask;
using cask::testing::ChildProcess;
using cask::testing::describeStatus;
using cask::testing::exitedCleanly;

// Every process, parent and each child role, calls this before touching the store, so each
// initializes its own root and log level and opens the same id in multi-process mode; an empty key
// string passes nullptr instead of a key.
Cask* openShared(const std::string& dir, const std::string& id, const std::string& key) {
  Cask::initializeCask(dir, std::getenv("CASK_TEST_LOG") ? cask::CaskLogInfo : cask::CaskLogError);
  return Cask::caskWithID(id, cask::CaskMultiProcess, key.empty() ? nullptr : &key, &dir);
}

// args: dir id key prefix count valueSize
CASK_CHILD_ROLE(writeKeys) {
  // Arguments are positional as listed above; each value is its key followed by valueSize dots, so
  // prefix "w0-" with valueSize 5 stores "w0-7....." under "w0-7".
  Cask* store = openShared(args.at(0), args.at(1), args.at(2));
  const int count = std::stoi(args.at(4));
  const size_t valueSize = std::stoul(args.at(5));
  for (int i = 0; i < count; ++i) {
    const std::string key = args.at(3) + std::to_string(i);
    // A failed set exits with status 1, which the parent's expectClean reports; "done" is sent
    // only after every write succeeded.
    if (!store->set(key + std::string(valueSize, '.'), key)) return 1;
  }
  cask::testing::sendLine("done");
  return 0;
}

// args: dir id key: removes all keys but k0 in one go (a full write-back).
CASK_CHILD_ROLE(compact) {
  Cask* store = openShared(args.at(0), args.at(1), args.at(2));
  std::vector<std::string> keys;
  // All keys but k0 are collected first and removed in one call, and the exit status says whether
  // exactly one key is left.
  for (const std::string& k : store->allKeys()) {
    if (k != "k0") keys.push_back(k);
  }
  store->removeValuesForKeys(keys);
  return store->count() == 1 ? 0 : 1;
}

// args: dir id: appends and reports every 10th write.
CASK_CHILD_ROLE(appendLoop) {
  Cask* store = openShared(args.at(0), args.at(1), "");
  for (int i = 0; i < 600; ++i) {
    // Values of 300 to 499 bytes rotate over 97 keys, so keys are overwritten and the file keeps
    // growing; each "tick" gives the parent a chance to act between writes.
    if (!store->set(std::string(300 + i % 200, 'a'), "k" + std::to_string(i % 97))) return 1;
    if (i % 10 == 0) cask::testing::sendLine("tick");
  }
  cask::testing::sendLine("done");
  return 0;
}

std::atomic<int> g_changes{0};
void onChange(const std::string&) { ++g_changes; }

std::atomic<int> g_fullLoads{0};
void countLoads(cask::CaskLogLevel, const char*, int, const char*, const std::string& message) {
  // Counts only messages that start with "loading [" (rfind at 0 is a prefix test) and mention
  // "actual size"; the tests treat this count as the number of full loads.
  if (message.rfind("loading [", 0) == 0 && message.find("actual size") != std::string::npos) ++g_fullLoads;
}

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cask::testing::makeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // These counters are globals shared by every test, so each test starts them at zero.
    g_changes = 0;
    g_fullLoads = 0;
  }
  void TearDown() override {
    // The store is closed before its directory is removed, and both handlers are unregistered so
    // they do not count events in later tests.
    if (store_ != nullptr) store_->close();
    Cask::registerContentChangeHandler(nullptr);
    Cask::registerLogHandler(nullptr);
    cask::testing::removeTempDir(dir_);
  }
  static void expectClean(ChildProcess& child) {
    const int status = child.wait();
    EXPECT_TRUE(exitedCleanly(status)) << describeStatus(status);
  }

  std::string dir_;
  Cask* store_ = nullptr;
};

TEST_F(MultiProcessTest, AnotherProcessAppendDecodesOnlyTheTail) {
  store_ = openShared(dir_, "tail", "");
  ASSERT_TRUE(store_->set(int32_t{1}, "mine"));
  Cask::setLogLevel(cask::CaskLogInfo);
  Cask::registerLogHandler(&countLoads);
  Cask::registerContentChangeHandler(&onChange);
  // Their pair leaves less room in the page than the next one of ours needs.
  auto child = ChildProcess::spawn("writeKeys", {dir_, "tail", "", "theirs", "1", "3900"});
  expectClean(child);
  EXPECT_TRUE(store_->containsKey("theirs0"));  // a lookup looks at the files first too
  EXPECT_EQ(store_->getString("theirs0"), "theirs0" + std::string(3900, '.'));
  EXPECT_EQ(store_->getInt32("mine"), 1);
  // One change notification and no full load mean only the other process's appended pair was
  // decoded.
  EXPECT_EQ(g_changes, 1);
  EXPECT_EQ(g_fullLoads, 0);
  // A 1000-byte value no longer fits in the page after the child's pair, so this set must grow the
  // file, and theirs0 must still read back afterwards.
  ASSERT_TRUE(store_->set(std::string(1000, 'm'), "grows"));
  EXPECT_EQ(store_->getString("theirs0"), "theirs0" + std::string(3900, '.'));
}

TEST_F(MultiProcessTest, LoadingANewStoreIsOneLoad) {
  store_ = openShared(dir_, "new", "");
  Cask::setLogLevel(cask::CaskLogInfo);
  Cask::registerLogHandler(&countLoads);
  // The first access on a fresh store triggers the load that is counted.
  EXPECT_EQ(store_->count(), 0u);
  EXPECT_EQ(g_fullLoads, 1);
}

TEST_F(MultiProcessTest, FirstLoadAfterAnotherProcessGrewTheFileKeepsEverything) {
  store_ = openShared(dir_, "grown", "");  // mapped at one page, not loaded yet
  auto child = ChildProcess::spawn("writeKeys", {dir_, "grown", "", "k", "300", "100"});
  expectClean(child);
  // The child wrote 300 pairs of about 105 bytes each, so this first load must read well past the
  // one page that was mapped.
  ASSERT_EQ(store_->count(), 300u);
  EXPECT_EQ(store_->getString("k299"), "k299" + std::string(100, '.'));
}

TEST_F(MultiProcessTest, CompactionElsewhereReloadsAndNotifies) {
  // The first pass runs without a key and the second with "k3y"; each pass uses its own id, so the
  // two stores never share files.
  for (const std::string key : {"", "k3y"}) {
    store_ = openShared(dir_, "compact" + key, key);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(store_->set(std::string(300, 'v'), "k" + std::to_string(i)));
    Cask::registerContentChangeHandler(&onChange);
    g_changes = 0;
    auto child = ChildProcess::spawn("compact", {dir_, "compact" + key, key});
    expectClean(child);
    EXPECT_EQ(store_->count(), 1u);
    EXPECT_EQ(store_->getString("k0"), std::string(300, 'v'));
    EXPECT_EQ(g_changes, 1);
    // Writing after the reload shows the store still works; store_ is set to null so TearDown does
    // not close it a second time.
    ASSERT_TRUE(store_->set(int32_t{2}, "after"));
    store_->close();
    store_ = nullptr;
  }
}

class FourWriters : public MultiProcessTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FourWriters, LoseNothing) {
  const std::string key = GetParam();
  std::vector<ChildProcess> children;
  for (int w = 0; w < 4; ++w) {
    // Four children append 2000 keys each at the same time; the parent opens the store only after
    // all have exited, and every one of the 8000 keys must read back intact.
    children.push_back(ChildProcess::spawn("writeKeys", {dir_, "shared", key, "w" + std::to_string(w) + "-", "2000", "5"}));
  }
  for (auto& child : children) expectClean(child);
  store_ = openShared(dir_, "shared", key);
  ASSERT_EQ(store_->count(), 8000u);
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 2000; ++i) {
      const std::string k = "w" + std::to_string(w) + "-" + std::to_string(i);
      ASSERT_EQ(store_->getString(k), k + ".....");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, FourWriters, ::testing::Values("", "four-writers"),
                         [](const auto& param) { return std::string(param.param).empty() ? "plain" : "encrypted"; });

TEST_F(MultiProcessTest, ShrinkingWhileAnotherAppendsCausesNoSigbus) {
  store_ = openShared(dir_, "shrink", "");
  auto child = ChildProcess::spawn("appendLoop", {dir_, "shrink"});
  int round = 0;
  while (auto line = child.readLine()) {
    if (*line == "done") break;
    // Odd rounds clear the store and even rounds trim it while the child keeps appending; the loop
    // ends at "done" or when readLine gives nothing.
    if (++round % 2) {
      store_->clearAll();
    } else {
      store_->trim();
    }
  }
  expectClean(child);
  ASSERT_TRUE(store_->set(int32_t{1}, "parent"));
  EXPECT_EQ(store_->getInt32("parent"), 1);
}

TEST_F(MultiProcessTest, ProcessKilledHoldingTheExclusiveLockDoesNotBlock) {
  store_ = openShared(dir_, "held", "");
  ASSERT_TRUE(store_->set(int32_t{1}, "before"));
  // The child runs with CASK_HANG_AT=after-pair; the parent waits for its "hang" line before
  // killing it, so the parent's next set must go through and c0 must be absent.
  auto child = ChildProcess::spawn("writeKeys", {dir_, "held", "", "c", "1", "1"}, {"CASK_HANG_AT=after-pair"});
  ASSERT_EQ(child.readLine(), "hang");
  child.kill();
  ASSERT_TRUE(store_->set(int32_t{2}, "after"));
  EXPECT_EQ(store_->getInt32("before"), 1);
  EXPECT_EQ(store_->getInt32("after"), 2);
  EXPECT_FALSE(store_->containsKey("c0"));
}

}  // namespace
