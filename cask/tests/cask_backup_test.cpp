// Backup, restore and file validation, through the facade.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cask/cask_facade.h"
#include "child_process.h"
#include "memory_file.h"

namespace {

using cask::facade::Cask;
using cask::testing::ChildProcess;

// Fixture giving each test its own temporary folder, keyed by the test's name, with the stores'
// base folder, a backup folder and a group folder inside it; TearDown deletes the whole tree, so
// no store files carry over between tests.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cask::testing::makeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_ = dir_ + "/base";
    backup_ = dir_ + "/backup";
    Cask::setCaskBasePath(base_);
    // Logging runs at info level only when CASK_TEST_LOG is set in the environment, otherwise not
    // at all, so test output stays quiet by default.
    Cask::initializeCask(base_, dir_ + "/group", std::getenv("CASK_TEST_LOG") ? cask::CaskLogInfo : cask::CaskLogNone);
  }
  void TearDown() override { cask::testing::removeTempDir(dir_); }

  // Opens or creates store `id` under the base folder, writes the int "v" and a 500-character
  // string "padding", and returns the still-open store so a test can keep writing to it after
  // taking a backup.
  std::shared_ptr<Cask> filled(const std::string& id, int32_t value) {
    auto store = Cask::caskWithID(id);
    EXPECT_TRUE(store->setInt32(value, "v"));
    EXPECT_TRUE(store->setString(std::string(500, 'x'), "padding"));
    return store;
  }
  // Closing alone keeps the object shared with any holder; dropping this reference as well makes
  // the next caskWithID for the id load the files again.
  static void closeAll(std::shared_ptr<Cask>& store) {
    store->close();
    store.reset();
  }
  // XOR with 0x5a is nonzero, so the byte at `offset` always changes; the assertion first checks
  // that the file is longer than `offset`.
  static void flipByte(const std::string& path, size_t offset) {
    std::vector<uint8_t> bytes = cask::readWholeFile(path);
    ASSERT_GT(bytes.size(), offset);
    bytes[offset] ^= 0x5a;
    writeFile(path, bytes);
  }
  // Mode "wb" truncates, so the file ends up holding exactly `bytes`.
  static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // The sequence lives in the meta file next to the data file (data path plus ".crc"); if that
  // file can't be read, the sequence of a default-constructed meta info is returned instead.
  static uint32_t sequenceOf(const std::string& dataPath) {
    return cask::readMetaInfo(dataPath + ".crc").value_or(cask::CaskMetaInfo{}).sequence;
  }

  std::string dir_;
  std::string base_;
  std::string backup_;
};

// Round trip: the backup copy validates on its own, byte 20 of the base data file is then damaged
// while the store is closed, the check now fails, and restoring makes the store valid again with
// "v" back at 7.
TEST_F(BackupTest, BackupDamageRestoreBringsTheValuesBack) {
  auto store = filled("damaged", 7);
  ASSERT_TRUE(Cask::backupOneCask("damaged", "", backup_));
  closeAll(store);
  EXPECT_TRUE(Cask::isFileValid("damaged", backup_));

  flipByte(base_ + "/damaged", 20);
  EXPECT_FALSE(Cask::isFileValid("damaged"));
  ASSERT_TRUE(Cask::restoreOneCask("damaged", "", backup_));
  EXPECT_TRUE(Cask::isFileValid("damaged"));
  store = Cask::caskWithID("damaged");
  EXPECT_EQ(store->getInt32("v"), 7);
  store->close();
}

// Restoring while the store object stays open: the same object at once shows the backup's "v" and
// loses "later", which was written after the backup.
TEST_F(BackupTest, RestoreIntoAnOpenStoreReloadsItAndRaisesItsSequence) {
  auto store = filled("open", 1);
  ASSERT_TRUE(Cask::backupOneCask("open", "", backup_));
  ASSERT_TRUE(store->setInt32(2, "v"));
  ASSERT_TRUE(store->setInt32(3, "later"));
  const uint32_t before = sequenceOf(base_ + "/open");

  ASSERT_TRUE(Cask::restoreOneCask("open", "", backup_));
  EXPECT_EQ(store->getInt32("v"), 1);
  EXPECT_FALSE(store->containsKey("later"));
  // Raised once before the copy, and once more above that as it is put in place.
  EXPECT_EQ(sequenceOf(base_ + "/open"), before + 2);
  // The restored object still takes writes, and after a close and reopen both the new key and the
  // restored "v" are read from disk.
  ASSERT_TRUE(store->setInt32(4, "after"));  // still writable
  closeAll(store);
  store = Cask::caskWithID("open");
  EXPECT_EQ(store->getInt32("after"), 4);
  EXPECT_EQ(store->getInt32("v"), 1);
  store->close();
}

// A backup with a flipped byte is refused, and the live store keeps the value 2 that it was given
// after the backup.
TEST_F(BackupTest, DamagedBackupIsRefusedAndTheStoreKept) {
  auto store = filled("kept", 1);
  ASSERT_TRUE(Cask::backupOneCask("kept", "", backup_));
  flipByte(backup_ + "/kept", 20);
  ASSERT_TRUE(store->setInt32(2, "v"));
  EXPECT_FALSE(Cask::restoreOneCask("kept", "", backup_));
  EXPECT_EQ(store->getInt32("v"), 2);
  store->close();
}

// A source and destination naming the same folder, with or without a trailing slash, count as
// success for one store or for all of them, and leave the value untouched.
TEST_F(BackupTest, SameDirectoryCopiesNothing) {
  auto store = filled("same", 1);
  EXPECT_TRUE(Cask::backupOneCask("same", "", base_));
  EXPECT_TRUE(Cask::restoreOneCask("same", "", base_ + "/"));
  EXPECT_EQ(Cask::backupAll("", base_), 1u);
  EXPECT_EQ(Cask::restoreAll("", base_), 1u);
  EXPECT_EQ(store->getInt32("v"), 1);
  store->close();
}

// backupAll copies three stores: a plain id, an id containing a slash and a colon, and an id with
// a leading dot. The "orphan" data file has no ".crc" meta beside it, so it is not counted,
// backupOneCask refuses it, and neither of its files appears in the backup folder.
TEST_F(BackupTest, AllStoresTravelAndDataWithoutMetaIsSkipped) {
  auto plain = filled("one", 1);
  auto special = filled("two/with:special", 2);  // lives in specialCharacter/
  auto dotted = filled(".dotted", 3);
  writeFile(base_ + "/orphan", std::vector<uint8_t>(16, 0));
  EXPECT_EQ(Cask::backupAll("", backup_), 3u);
  EXPECT_FALSE(Cask::backupOneCask("orphan", "", backup_));
  EXPECT_FALSE(cask::isFileExist(backup_ + "/orphan"));
  EXPECT_FALSE(cask::isFileExist(backup_ + "/orphan.crc"));

  ASSERT_TRUE(plain->setInt32(10, "v"));
  ASSERT_TRUE(special->setInt32(20, "v"));
  ASSERT_TRUE(dotted->setInt32(30, "v"));
  // restoreAll reaches all three open objects, rolling 10, 20 and 30 back to 1, 2 and 3.
  EXPECT_EQ(Cask::restoreAll("", backup_), 3u);
  EXPECT_EQ(plain->getInt32("v"), 1);
  EXPECT_EQ(special->getInt32("v"), 2);
  EXPECT_EQ(dotted->getInt32("v"), 3);
  plain->close();
  special->close();
  dotted->close();
}

TEST_F(BackupTest, RestoreAllIntoAFreshDirectoryTakesHashedNameStoresToo) {
  auto plain = filled("one", 1);
  // The 20000-character value makes this store's data file larger than the one later created fresh
  // at `single`.
  ASSERT_TRUE(plain->setString(std::string(20000, 'y'), "large"));
  auto special = filled("two/with:special", 2);
  ASSERT_EQ(Cask::backupAll("", backup_), 2u);
  const std::string fresh = dir_ + "/fresh";
  // Restoring into a folder other than the base one; each store is then opened by giving that
  // folder as its root.
  EXPECT_EQ(Cask::restoreAll(fresh, backup_), 2u);
  for (const auto& [id, value] : {std::pair{"one", 1}, std::pair{"two/with:special", 2}}) {
    auto restored = Cask::caskWithID(id, fresh);
    EXPECT_EQ(restored->getInt32("v"), value) << id;
    restored->close();
  }
  plain->close();
  special->close();
  // One store into a smaller closed one of its own: its data file grows to
  // the backup's, its meta file stays a page. Then a backup of that store.
  const std::string single = dir_ + "/single";
  const std::string again = dir_ + "/again";
  ASSERT_TRUE(cask::mkPath(single) && cask::mkPath(again));
  auto small = Cask::caskWithID("one", single);
  ASSERT_TRUE(small->setInt32(3, "v"));
  closeAll(small);
  ASSERT_TRUE(Cask::restoreOneCask("one", single, backup_));
  EXPECT_TRUE(Cask::isFileValid("one", single));
  // The data file now has exactly the backup's size, while the meta file stays a single page.
  EXPECT_EQ(std::filesystem::file_size(single + "/one"), std::filesystem::file_size(backup_ + "/one"));
  EXPECT_EQ(std::filesystem::file_size(single + "/one.crc"), cask::getPageSize());
  ASSERT_TRUE(Cask::backupOneCask("one", single, again));
  EXPECT_TRUE(Cask::isFileValid("one", again));
}

// A second backup replaces the first: only the data and meta files remain, and a restore gives 2,
// the value at the second backup, not 1 or 3.
TEST_F(BackupTest, BackupOverwritesAnOlderCopyWithoutLeftovers) {
  auto store = filled("again", 1);
  ASSERT_TRUE(Cask::backupOneCask("again", "", backup_));
  ASSERT_TRUE(store->setInt32(2, "v"));
  ASSERT_TRUE(Cask::backupOneCask("again", "", backup_));
  std::vector<std::string> names;
  // walkInDir with WalkFile reports every file in the backup folder to the callback.
  cask::walkInDir(backup_, cask::WalkFile, [&](const std::string& path, cask::WalkType) { names.push_back(path); });
  EXPECT_EQ(names.size(), 2u);  // data and meta, no temporaries
  ASSERT_TRUE(store->setInt32(3, "v"));
  ASSERT_TRUE(Cask::restoreOneCask("again", "", backup_));
  EXPECT_EQ(store->getInt32("v"), 2);
  store->close();
}

// A never-created id counts as valid and an empty id as invalid; a wrong size in the meta file is
// tolerated, but a missing meta file next to an existing data file is not.
TEST_F(BackupTest, ValidityFollowsTheLoader) {
  EXPECT_TRUE(Cask::isFileValid("never-created"));
  EXPECT_FALSE(Cask::isFileValid(""));
  auto store = filled("valid", 1);
  store->sync();
  const std::string data = base_ + "/valid";
  EXPECT_TRUE(Cask::isFileValid("valid"));

  // A meta size gone wrong is recovered by the loader from the data header:
  // the file is good.
  std::vector<uint8_t> meta = cask::readWholeFile(data + ".crc");
  const uint32_t wrongSize = 3;
  // Overwrites the 4-byte actualSize field at its offset inside the meta struct with 3.
  std::memcpy(meta.data() + offsetof(cask::CaskMetaInfo, actualSize), &wrongSize, 4);
  writeFile(data + ".crc", meta);
  EXPECT_TRUE(Cask::isFileValid("valid"));
  closeAll(store);
  // Reopened after closing, the store reads "v" as 1, so loading really recovered from the wrong
  // size.
  store = Cask::caskWithID("valid");
  EXPECT_EQ(store->getInt32("v"), 1);
  closeAll(store);

  // Unlike "never-created", the data file still exists here, only without its meta.
  std::filesystem::remove(data + ".crc");
  EXPECT_FALSE(Cask::isFileValid("valid"));
}

// args: base id: opens the store shared, reports "v", and again on request.
CASK_CHILD_ROLE(watch) {
  Cask::setCaskBasePath(args.at(0));
  Cask::initializeCask(args.at(0), cask::CaskLogNone);
  // Multi-process mode, so this child and the parent test share the store and the child's reads
  // follow the parent's changes.
  auto store = Cask::caskWithID(args.at(1), cask::facade::Data(), args.at(0), cask::CaskMultiProcess);
  if (!store) return 1;
  // The first report comes unasked, so the parent can wait for it as proof that the child already
  // holds the store.
  cask::testing::sendLine(std::to_string(store->getInt32("v")));
  // Every line except "quit" gets a fresh read of "v"; end of input also ends the loop.
  while (auto line = cask::testing::receiveLine()) {
    if (*line == "quit") break;
    cask::testing::sendLine(std::to_string(store->getInt32("v")));
  }
  return 0;
}

// A restore made by the parent process reaches a child holding the same multi-process store: the
// child reports 2 before the restore and 1 after it.
TEST_F(BackupTest, RestoreReachesAnotherProcessHoldingTheStore) {
  auto store = Cask::caskWithID("watched", cask::facade::Data(), base_, cask::CaskMultiProcess);
  ASSERT_TRUE(store->setInt32(1, "v"));
  ASSERT_TRUE(Cask::backupOneCask("watched", base_, backup_));
  ASSERT_TRUE(store->setInt32(2, "v"));
  auto child = ChildProcess::spawn("watch", {base_, "watched"});
  // Waiting for this line ensures the child holds the store before the restore runs.
  ASSERT_EQ(child.readLine(), "2");
  ASSERT_TRUE(Cask::restoreOneCask("watched", base_, backup_));
  EXPECT_EQ(store->getInt32("v"), 1);
  child.writeLine("read");
  EXPECT_EQ(child.readLine(), "1");
  child.writeLine("quit");
  EXPECT_TRUE(cask::testing::exitedCleanly(child.wait()));
  store->close();
}

}  // namespace
