// Processes killed in the middle of writes, at named points and at random
// moments: no acknowledged write is lost and the write in flight reads as
// its old or its new value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "cask/cask.h"
#include "child_process.h"
#include "memory_file.h"
#include "sys_calls.h"

namespace {

using cask::Cask;
using cask::testing::ChildProcess;

constexpr int kSlots = 40;

std::string valueFor(long n) {
  // Lengths on both sides of the 256-byte line between the encrypted
  // store's in-memory and file-offset entries.
  const size_t length = 10 + static_cast<size_t>(n * 37 % 400);
  std::string value = "n" + std::to_string(n) + ":";
  value.resize(std::max(length, value.size()), 'x');
  return value;
}

std::string slotKey(long n) { return "slot" + std::to_string(n % kSlots); }

// args: dir id key start [trimEvery]: writes n = start, start+1, ... and
// acknowledges each one after set() returned.
CASK_CHILD_ROLE(writeLoop) {
  const std::string& dir = args.at(0);
  const std::string& key = args.at(2);
  Cask::initializeCask(dir, cask::CaskLogError);
  Cask* store = Cask::caskWithID(args.at(1), cask::CaskMultiProcess, key.empty() ? nullptr : &key, &dir);
  const long trimEvery = args.size() > 4 ? std::stol(args.at(4)) : 0;
  const long start = std::stol(args.at(3));
  // A named point that is never reached fails the test instead of hanging it.
  for (long n = start; n < start + 20000; ++n) {
    if (!store->set(valueFor(n), slotKey(n))) return 1;
    cask::testing::sendLine(std::to_string(n));
    if (trimEvery > 0 && n % trimEvery == 0) store->trim();
  }
  return 3;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = cask::testing::makeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { cask::testing::removeTempDir(dir_); }

  // Runs a writer until it dies or `acks` acknowledgements arrived (then
  // kills it); returns the last acknowledged n, or start - 1.
  long runWriter(const std::string& id, const std::string& key, long start, int acks,
                 const std::vector<std::string>& env = {}, const std::string& trimEvery = "0",
                 std::string* pointHit = nullptr) {
    auto child = ChildProcess::spawn("writeLoop", {dir_, id, key, std::to_string(start), trimEvery}, env);
    long last = start - 1;
    int seen = 0;
    while (auto line = child.readLine()) {
      if (line->rfind("point ", 0) == 0) {
        if (pointHit != nullptr) *pointHit = line->substr(6);
        continue;
      }
      last = std::stol(*line);
      if (++seen == acks) child.kill();
    }
    const int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << cask::testing::describeStatus(status);
    return last;
  }

  // Every slot holds its last acknowledged value, except the in-flight
  // write's slot, which may hold the new one. Updates `expected`.
  void verify(Cask* store, std::map<int, long>& expected, long lastAck, const std::string& context) {
    const long inFlight = lastAck + 1;
    ASSERT_FALSE(store->isUndecodable()) << context;
    for (int slot = 0; slot < kSlots; ++slot) {
      const std::string key = "slot" + std::to_string(slot);
      const auto value = store->getString(key);
      const auto known = expected.find(slot);
      const bool inFlightSlot = inFlight % kSlots == slot;
      if (inFlightSlot && value == valueFor(inFlight)) {
        expected[slot] = inFlight;
        continue;
      }
      if (known == expected.end()) {
        ASSERT_EQ(value, std::nullopt) << context << " slot " << slot;
      } else {
        ASSERT_EQ(value, valueFor(known->second)) << context << " slot " << slot;
      }
    }
  }

  static void record(std::map<int, long>& expected, long from, long to) {
    for (long n = from; n <= to; ++n) expected[static_cast<int>(n % kSlots)] = n;
  }

  std::string dir_;
};

struct NamedPoint {
  const char* point;
  const char* trimEvery;
  int firstHit;
  int secondHit;
};

class NamedKillPoints : public KillTest, public ::testing::WithParamInterface<std::tuple<NamedPoint, const char*>> {};

TEST_P(NamedKillPoints, AcknowledgedWritesSurvive) {
  const auto [named, key] = GetParam();
  Cask::initializeCask(dir_, cask::CaskLogError);
  const std::string keyString = key;
  const std::string* cryptKey = keyString.empty() ? nullptr : &keyString;
  for (int hit : {named.firstHit, named.secondHit}) {
    // This process keeps the store open through the kill, as another app would.
    const std::string id = "named" + std::to_string(hit);
    Cask* store = Cask::caskWithID(id, cask::CaskMultiProcess, cryptKey, &dir_);
    ASSERT_EQ(store->count(), 0u);
    std::map<int, long> expected;
    std::string reached;
    const long last = runWriter(id, keyString, 0, -1,
                                {std::string("CASK_KILL_AT=") + named.point + ":" + std::to_string(hit)},
                                named.trimEvery, &reached);
    ASSERT_EQ(reached, named.point);
    record(expected, 0, last);
    verify(store, expected, last, std::string(named.point) + " hit " + std::to_string(hit));
    ASSERT_TRUE(store->set(std::string("still writable"), "extra"));
    store->close();
    store = Cask::caskWithID(id, cask::CaskMultiProcess, cryptKey, &dir_);
    verify(store, expected, last, "reopened");
    EXPECT_EQ(store->getString("extra"), "still writable");
    store->close();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, NamedKillPoints,
    ::testing::Combine(::testing::Values(NamedPoint{"after-pair", "0", 1, 30}, NamedPoint{"after-header", "0", 1, 30},
                                         NamedPoint{"after-crc", "0", 1, 30},
                                         // Early write-backs move nothing: all pairs are still live.
                                         NamedPoint{"mid-compaction", "0", 3, 6},
                                         NamedPoint{"after-truncate", "0", 1, 2},
                                         NamedPoint{"after-truncate", "7", 3, 6}),
                       ::testing::Values("", "named-key")),
    [](const auto& param) {
      const NamedPoint& named = std::get<0>(param.param);
      std::string name = std::string(named.point) + (std::string(named.trimEvery) == "0" ? "" : "_trim") +
                         (std::string(std::get<1>(param.param)).empty() ? "_plain" : "_encrypted");
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

class RandomKills : public KillTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RandomKills, HundredKillsLoseNoAcknowledgedWrite) {
  const std::string key = GetParam();
  Cask::initializeCask(dir_, cask::CaskLogError);
  std::mt19937 random(key.empty() ? 7 : 11);
  std::map<int, long> expected;
  long next = 0;
  for (int round = 0; round < 100; ++round) {
    const int acks = 1 + static_cast<int>(random() % 120);
    const long last = runWriter("random", key, next, acks, {}, round % 10 == 9 ? "50" : "0");
    record(expected, next, last);
    Cask* store = Cask::caskWithID("random", cask::CaskMultiProcess, key.empty() ? nullptr : &key, &dir_);
    verify(store, expected, last, "round " + std::to_string(round));
    store->close();
    next = last + 2;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, RandomKills, ::testing::Values("", "random-key"),
                         [](const auto& param) { return std::string(param.param).empty() ? "plain" : "encrypted"; });

// --- backup and restore killed at each of their steps -----------------------

const char* const kCopiedIds[] = {"s1", "s2"};

std::string printOf(size_t count, const std::string& all) {
  return std::to_string(count) + ":" + std::to_string(std::hash<std::string>{}(all));
}

// Every key with its value (keys "held*" and "after*" aside), as
// "count:hash".
std::string fingerprint(Cask* store) {
  std::vector<std::string> keys = store->allKeys();
  std::sort(keys.begin(), keys.end());
  std::string all;
  size_t count = 0;
  for (const std::string& key : keys) {
    if (key.starts_with("held") || key.starts_with("after")) continue;
    all += key + "=" + store->getString(key).value_or("<none>") + ";";
    ++count;
  }
  return printOf(count, all);
}

Cask* openCopied(const std::string& id, const std::string& key, const std::string& root) {
  return Cask::caskWithID(id, cask::CaskMultiProcess, key.empty() ? nullptr : &key, &root);
}

// args: root key: holds both stores open and loaded, as another application
// would; "read" answers their fingerprints, "write" sets a key in each.
CASK_CHILD_ROLE(holdStores) {
  Cask::initializeCask(args.at(0), cask::CaskLogNone);
  auto both = [&] {
    std::string line;
    for (const char* id : kCopiedIds) line += fingerprint(openCopied(id, args.at(1), args.at(0))) + " ";
    return line;
  };
  cask::testing::sendLine(both());
  while (auto line = cask::testing::receiveLine()) {
    if (*line == "read") {
      cask::testing::sendLine(both());
    } else if (*line == "write") {
      bool ok = true;
      for (const char* id : kCopiedIds) ok = openCopied(id, args.at(1), args.at(0))->set(int32_t{1}, "held") && ok;
      cask::testing::sendLine(ok ? "ok" : "failed");
    } else {
      break;
    }
  }
  return 0;
}

// The holder reads both stores and writes a key in each, then quits.
struct HolderAnswers {
  std::optional<std::string> seen;
  std::optional<std::string> wrote;
  int status = 0;
};
HolderAnswers readWriteAndQuit(ChildProcess& holder) {
  HolderAnswers answers;
  holder.writeLine("read");
  answers.seen = holder.readLine();
  holder.writeLine("write");
  answers.wrote = holder.readLine();
  holder.writeLine("quit");
  answers.status = holder.wait();
  return answers;
}

// args: op root backupDir key openFirst: op is restore, restoreAll, backup,
// backupAll or backupAllNew (into backupDir/new, a folder never written);
// the one-store forms copy "s2". With openFirst "1" the stores are open here
// first. Dies at CASK_KILL_AT.
CASK_CHILD_ROLE(copyStores) {
  const std::string& op = args.at(0);
  const std::string& root = args.at(1);
  const std::string& backup = args.at(2);
  // Not initialised: a copy between folders given needs no root.
  Cask::setLogLevel(cask::CaskLogNone);
  if (args.at(4) == "1") {
    for (const char* id : kCopiedIds) (void)openCopied(id, args.at(3), root)->count();
  }
  if (op == "restore") return Cask::restoreOneFromDirectory("s2", backup, &root) ? 0 : 1;
  if (op == "restoreAll") return Cask::restoreAllFromDirectory(backup, &root) == 2 ? 0 : 1;
  if (op == "backup") return Cask::backupOneToDirectory("s2", backup, &root) ? 0 : 1;
  if (op == "backupAll") return Cask::backupAllToDirectory(backup, &root) == 2 ? 0 : 1;
  if (op == "backupAllNew") return Cask::backupAllToDirectory(backup + "/new", &root) == 2 ? 0 : 1;
  return 2;
}

constexpr int kLaterSets = 50;
const std::string kNewKey = "new-key";

// args: op root backupDir key: with both stores open here, runs op on "s2"
// (trim, rekey, restore, restoreClosed: not open here before, backup) with
// the failure of CASK_FAIL_AT armed, sends "result 0|1", then sets
// kLaterSets keys "after<i>" in "s2" and sends "acked " and a 1 or 0 each.
CASK_CHILD_ROLE(failStores) {
  const std::string& op = args.at(0);
  const std::string& root = args.at(1);
  const std::string& backup = args.at(2);
  const std::string& key = args.at(3);
  Cask::setLogLevel(cask::CaskLogNone);
  Cask* store = op == "restoreClosed" ? nullptr : openCopied("s2", key, root);
  if (store != nullptr) (void)openCopied("s1", key, root)->count();
  if (op == "trim") {
    // Dead pairs below the live ones: the compaction moves them (a journal)
    // and the file shrinks.
    for (int i = 0; i < 300; ++i) (void)store->set(std::string(200, 't'), "t" + std::to_string(i));
    for (int i = 0; i < 40; ++i) (void)store->set(std::string("s2-before"), "a" + std::to_string(i));
    for (int i = 0; i < 300; ++i) store->removeValueForKey("t" + std::to_string(i));
  }
  cask::testing::armFailure();
  bool ok = true;
  if (op == "trim") store->trim();
  if (op == "rekey") ok = store->reKey(kNewKey);
  if (op == "restore" || op == "restoreClosed") ok = Cask::restoreOneFromDirectory("s2", backup, &root);
  if (op == "backup") ok = Cask::backupOneToDirectory("s2", backup, &root);
  cask::testing::disarmFailure();
  cask::testing::sendLine(std::string("result ") + (ok ? "1" : "0"));
  cask::testing::sendLine(std::string("journal ") + (cask::readWholeFile(root + "/s2.journal").empty() ? "0" : "1"));
  if (store == nullptr) store = openCopied("s2", key, root);
  std::string acked;
  for (int i = 0; i < kLaterSets; ++i) {
    acked += store->set("v" + std::to_string(i), "after" + std::to_string(i)) ? '1' : '0';
  }
  cask::testing::sendLine("acked " + acked);
  return 0;
}

// At `point`, the copy is killed; with a `limit`, its writes fail from
// there on beyond that many bytes of a file (a full disk), and it reports
// failure; with `hit` 0 it finishes.
struct CopyKill {
  const char* op;
  const char* point;
  int hit;
  bool openFirst;
  size_t limit = 0;
};

class CopyTest : public KillTest {
 protected:
  // Each store gets 300 long values, is copied to the backup folder, then
  // cleared (its file shrinks to a page) and given 40 short ones: a restore
  // grows the file, a backup replaces a larger pair.
  void prepare(const std::string& key) {
    for (const char* id : kCopiedIds) {
      Cask* store = openCopied(id, key, root_);
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(store->set(std::string(id) + "-backup-" + std::string(200, 'b'), "b" + std::to_string(i)));
      }
      backupPrint_[id] = fingerprint(store);
    }
    ASSERT_EQ(Cask::backupAllToDirectory(backup_, &root_), 2u);
    for (const char* id : kCopiedIds) {
      Cask* store = openCopied(id, key, root_);
      store->clearAll();
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(store->set(std::string(id) + "-before", "a" + std::to_string(i)));
      beforePrint_[id] = fingerprint(store);
      ASSERT_NE(beforePrint_[id], backupPrint_[id]);
      store->close();
    }
  }

  // The fingerprints of both stores under `root`, opened afresh; `held`:
  // the holder's write must be there.
  std::vector<std::string> freshPrints(const std::string& root, const std::string& key, bool held) {
    std::vector<std::string> prints;
    for (const char* id : kCopiedIds) {
      Cask* store = openCopied(id, key, root);
      prints.push_back(fingerprint(store));
      if (held) {
        EXPECT_EQ(store->getInt32("held"), 1) << id << ": the holder's write was lost";
      }
      store->close();
    }
    return prints;
  }

  std::string root_;
  std::string backup_;
  std::map<std::string, std::string> beforePrint_;
  std::map<std::string, std::string> backupPrint_;
};

class CopyKills : public CopyTest, public ::testing::WithParamInterface<std::tuple<CopyKill, const char*>> {};

TEST_P(CopyKills, LeaveTheOldOrTheNewCopyAndNoHolderCrashes) {
  const auto [row, key] = GetParam();
  root_ = dir_ + "/root";
  backup_ = dir_ + "/backup";
  Cask::initializeCask(root_, cask::CaskLogNone);
  prepare(key);
  const bool restore = std::string(row.op).starts_with("restore");

  auto holder = ChildProcess::spawn("holdStores", {root_, key});
  ASSERT_EQ(holder.readLine(), beforePrint_["s1"] + " " + beforePrint_["s2"] + " ");
  const std::string setting = row.limit > 0 ? std::string("CASK_LIMIT_AT=") + row.point + ":" + std::to_string(row.limit)
                                            : std::string("CASK_KILL_AT=") + row.point + ":" + std::to_string(row.hit);
  auto copier = ChildProcess::spawn("copyStores", {row.op, root_, backup_, key, row.openFirst ? "1" : "0"}, {setting});
  std::string reached;
  while (auto line = copier.readLine()) {
    if (line->starts_with("point ")) reached = line->substr(6);
  }
  const int status = copier.wait();
  ASSERT_EQ(reached, row.hit > 0 ? row.point : "") << cask::testing::describeStatus(status);
  if (row.hit == 0) {
    EXPECT_EQ(cask::testing::describeStatus(status), "exit 0");
  }
  // A copy that ran to its end says whether it took effect; "s2" is the
  // one-store forms' store.
  std::optional<bool> tookEffect;
  if (row.limit > 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << cask::testing::describeStatus(status);
    tookEffect = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A failed copy removes its temporary files.
    for (const std::string& folder : {root_, backup_}) {
      cask::walkInDir(folder, cask::WalkFile, [](const std::string& path, cask::WalkType) {
        EXPECT_FALSE(path.ends_with(".tmp") || path.find("/.cask_") != std::string::npos) << path;
      });
    }
  }

  // The holder reads on, and its write after the kill stays.
  const auto [seen, wrote, holderStatus] = readWriteAndQuit(holder);
  ASSERT_TRUE(seen && wrote) << "the holder died: " << cask::testing::describeStatus(holderStatus);
  EXPECT_EQ(*wrote, "ok");

  const std::vector<std::string> prints = freshPrints(root_, key, true);
  ASSERT_EQ(*seen, prints[0] + " " + prints[1] + " ");
  for (size_t i = 0; i < prints.size(); ++i) {
    const std::string id = kCopiedIds[i];
    if (restore && tookEffect && id == "s2") {
      EXPECT_EQ(prints[i], *tookEffect ? backupPrint_[id] : beforePrint_[id]) << id;
    } else if (restore) {
      EXPECT_TRUE(prints[i] == beforePrint_[id] || prints[i] == backupPrint_[id]) << id << " is " << prints[i];
    } else {
      EXPECT_EQ(prints[i], beforePrint_[id]) << id;
    }
  }
  if (restore) return;
  // The backup folder holds the old copy or the new one of each store, for
  // every reader: a check, a restore of all, an open.
  const bool fresh = std::string(row.op).ends_with("New");
  const std::string target = fresh ? backup_ + "/new" : backup_;
  const std::string check = dir_ + "/check";
  for (const char* id : kCopiedIds) EXPECT_TRUE(Cask::isFileValid(id, &target)) << id;
  const size_t restored = Cask::restoreAllFromDirectory(target, &check);
  const std::vector<std::string> restoredPrints = freshPrints(check, key, false);
  const std::vector<std::string> copies = freshPrints(target, key, false);
  size_t copied = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string id = kCopiedIds[i];
    const std::string old = fresh ? printOf(0, "") : backupPrint_[id];
    if (tookEffect && id == "s2") {
      EXPECT_EQ(copies[i], *tookEffect ? beforePrint_[id] : old) << id;
    }
    EXPECT_TRUE(copies[i] == old || copies[i] == beforePrint_[id]) << id << " is " << copies[i];
    EXPECT_EQ(restoredPrints[i], copies[i]) << id;
    copied += copies[i] != printOf(0, "");
  }
  EXPECT_EQ(restored, copied);
  // A later backup into the folder removes what a killed one left there,
  // and only that: not a live process's, nor a name not made so.
  const std::vector<std::string> kept{"/.cask_" + std::to_string(getppid()) + "_0", "/.cask_99999999",
                                      "/.cask_99999999_1x", "/.cask_x"};
  for (const std::string& name : kept) close(open((target + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_EQ(Cask::backupAllToDirectory(target, &root_), 2u);
  size_t left = 0;
  cask::walkInDir(target, cask::WalkFile, [&](const std::string& path, cask::WalkType) {
    const bool known = std::find(kept.begin(), kept.end(), path.substr(target.size())) != kept.end();
    EXPECT_TRUE(known || path.find("/.cask_") == std::string::npos) << path;
    left += known;
  });
  EXPECT_EQ(left, kept.size());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CopyKills,
    ::testing::Combine(::testing::Values(CopyKill{"restore", "start", 0, false},
                                         CopyKill{"restore", "journal-mid-copy", 1, false},
                                         CopyKill{"restore", "journal-before-rename", 1, true},
                                         CopyKill{"restore", "restore-committed", 1, false},
                                         CopyKill{"restore", "journal-after-grow", 1, true},
                                         CopyKill{"restore", "journal-between-files", 1, false},
                                         CopyKill{"restore", "journal-between-files", 1, true},
                                         CopyKill{"restore", "journal-before-unlink", 1, false},
                                         CopyKill{"restoreAll", "journal-between-files", 2, false},
                                         CopyKill{"backup", "start", 0, false},
                                         CopyKill{"backup", "journal-mid-copy", 1, true},
                                         CopyKill{"backup", "backup-committed", 1, false},
                                         CopyKill{"backup", "backup-between-renames", 1, false},
                                         CopyKill{"backup", "backup-between-renames", 1, true},
                                         CopyKill{"backup", "backup-before-unlink", 1, false},
                                         CopyKill{"backup", "copy-before-rename", 2, true},
                                         CopyKill{"backupAll", "backup-between-renames", 2, false},
                                         CopyKill{"backupAllNew", "backup-committed", 2, false},
                                         CopyKill{"backupAllNew", "backup-between-renames", 1, false},
                                         CopyKill{"restore", "start", 1, false, 110},
                                         CopyKill{"restore", "start", 1, true, 110},
                                         CopyKill{"restore", "journal-mid-copy", 1, false, 4096},
                                         CopyKill{"restore", "restore-committed", 1, false, 4096},
                                         CopyKill{"restore", "restore-committed", 1, true, 4096},
                                         CopyKill{"restore", "journal-after-grow", 1, false, 4096},
                                         CopyKill{"restore", "journal-between-files", 1, false, 50},
                                         CopyKill{"backup", "start", 1, false, 110},
                                         CopyKill{"backup", "journal-mid-copy", 1, false, 4100},
                                         CopyKill{"backup", "backup-committed", 1, false, 1000},
                                         CopyKill{"backup", "backup-between-renames", 1, false, 100}),
                       ::testing::Values("", "copy-key")),
    [](const auto& param) {
      const CopyKill& row = std::get<0>(param.param);
      std::string name = std::string(row.op) + "_" + row.point + "_" + std::to_string(row.hit) +
                         (row.openFirst ? "_open" : "") + (row.limit > 0 ? "_full" + std::to_string(row.limit) : "") +
                         (std::string(std::get<1>(param.param)).empty() ? "_plain" : "_encrypted");
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// A call of `kind` fails (EIO, then ENOSPC) at the 1st, 2nd, ... call of
// the operation, one run each, until a run meets no failure; `kind` "full"
// runs it instead on a small file system with less and less room.
struct StepFailure {
  const char* op;
  const char* kind;
};

class StepFailures : public CopyTest, public ::testing::WithParamInterface<std::tuple<StepFailure, const char*>> {
 protected:
  // Mounts a 1 MiB tmpfs at `path`, in a mount namespace of this process
  // (and its children) so that it goes with the process however it ends;
  // false (and why) where that is not allowed.
  static bool mountSmallDisk(const std::string& path, std::string* why) {
    cask::mkPath(path);
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0) {
      return true;
    }
    *why = std::string("cannot mount a small tmpfs (") + std::strerror(errno) + "): it takes root in a mount namespace";
    return false;
  }
  // Leaves about `room` bytes free on the file system of `dir`.
  static void fillUpTo(const std::string& dir, size_t room) {
    struct statvfs disk {};
    ASSERT_EQ(statvfs(dir.c_str(), &disk), 0);
    const size_t free = static_cast<size_t>(disk.f_bavail) * disk.f_frsize;
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (free > room) {
      EXPECT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(free - room)), 0);
    }
    close(fd);
  }
};

TEST_P(StepFailures, LeaveTheOldOrTheNewStateSayWhichAndLoseNoLaterSet) {
  const auto [row, key] = GetParam();
  const std::string op = row.op;
  const bool full = std::string(row.kind) == "full";
  Cask::initializeCask(dir_, cask::CaskLogNone);
  std::string base = dir_;
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  if (full) {
    std::string why;
    if (!mountSmallDisk(dir_ + "/disk", &why)) GTEST_SKIP() << why;
    base = unmount.path = dir_ + "/disk";
  }
  int failures = 0;
  const char* error = "EIO";
  for (int n = 1; n <= 24; ++n) {
    SCOPED_TRACE(std::string(row.kind) + " call " + std::to_string(n) + " " + error);
    root_ = base + "/root" + std::to_string(n);
    backup_ = dir_ + "/backup" + std::to_string(n);
    prepare(key);
    if (full) fillUpTo(base, static_cast<size_t>(n - 1) * 12288);
    auto holder = ChildProcess::spawn("holdStores", {root_, key});
    ASSERT_EQ(holder.readLine(), beforePrint_["s1"] + " " + beforePrint_["s2"] + " ");
    std::vector<std::string> env;
    if (!full) env.push_back(std::string("CASK_FAIL_AT=") + row.kind + ":" + std::to_string(n) + ":" + error);
    auto copier = ChildProcess::spawn("failStores", {op, root_, backup_, key}, env);
    bool failed = false;
    std::optional<bool> ok;
    std::string acked;
    while (auto line = copier.readLine()) {
      failed = failed || line->starts_with("failed ");
      if (line->starts_with("result ")) ok = *line == "result 1";
      if (line->starts_with("acked ")) acked = line->substr(6);
      // A passing error never leaves the operation's journal standing.
      if (!full) {
        EXPECT_NE(*line, "journal 1");
      }
    }
    ASSERT_EQ(cask::testing::describeStatus(copier.wait()), "exit 0");
    ASSERT_TRUE(ok.has_value());
    failures += failed;
    if (!failed && !full) {
      EXPECT_TRUE(*ok) << "nothing failed";
    }
    if (!full) {
      EXPECT_EQ(acked, std::string(kLaterSets, '1')) << "a later set was refused";
    }

    // The holder reads on and writes; it sees what a fresh open sees. A
    // re-key leaves it with the old key: it only has to stay alive.
    const bool keyChanged = op == "rekey" && *ok;
    const auto [seen, wrote, holderStatus] = readWriteAndQuit(holder);
    ASSERT_TRUE(seen && wrote) << "the holder died: " << cask::testing::describeStatus(holderStatus);
    if (full) cask::testing::removeTempDir(base + "/filler");

    const std::string keyNow = keyChanged ? kNewKey : key;
    Cask* store = openCopied("s2", keyNow, root_);
    const bool restored = op.starts_with("restore") && *ok;
    EXPECT_EQ(fingerprint(store), restored ? backupPrint_["s2"] : beforePrint_["s2"]) << "result " << *ok;
    for (size_t i = 0; i < acked.size(); ++i) {
      if (acked[i] == '1') {
        EXPECT_EQ(store->getString("after" + std::to_string(i)), "v" + std::to_string(i)) << "set " << i << " lost";
      }
    }
    if (!keyChanged) {
      EXPECT_EQ(*wrote, "ok");
      EXPECT_EQ(store->getInt32("held"), 1) << "the holder's write was lost";
      Cask* other = openCopied("s1", key, root_);
      EXPECT_EQ(*seen, fingerprint(other) + " " + fingerprint(store) + " ");
      other->close();
    }
    store->close();
    // Nothing half-written stays behind, nor a journal that says anything
    // (looked at before a load puts one in place).
    for (const std::string& folder : {root_, backup_}) {
      cask::walkInDir(folder, cask::WalkFile, [](const std::string& path, cask::WalkType) {
        EXPECT_FALSE(path.ends_with(".tmp") || path.find("/.cask_") != std::string::npos) << path;
        if (path.ends_with(".journal")) {
          EXPECT_TRUE(cask::readWholeFile(path).empty()) << path;
        }
      });
    }
    if (op == "backup") {
      Cask* copy = openCopied("s2", key, backup_);
      EXPECT_EQ(fingerprint(copy), *ok ? beforePrint_["s2"] : backupPrint_["s2"]) << "result " << *ok;
      copy->close();
    }
    // No store file has a page the disk did not grant (a holder writing
    // there through its mapping dies of SIGBUS on a full disk).
    for (const char* name : {"/s1", "/s2", "/s1.crc", "/s2.crc"}) {
      struct stat st {};
      ASSERT_EQ(stat((root_ + name).c_str(), &st), 0) << name;
      EXPECT_GE(st.st_blocks * 512, st.st_size) << name << " has a hole";
    }
    cask::testing::removeTempDir(root_);
    cask::testing::removeTempDir(backup_);
    if (!failed && !full) {
      if (std::string(error) == "ENOSPC") break;
      error = "ENOSPC";
      n = 0;
    }
  }
  if (!full) {
    EXPECT_GT(failures, 0) << "no " << row.kind << " call to fail";
    EXPECT_STREQ(error, "ENOSPC") << "the operation never ran without meeting a failure";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailures,
    ::testing::Combine(
        ::testing::Values(StepFailure{"trim", "write"}, StepFailure{"trim", "sync"}, StepFailure{"trim", "unlink"},
                          StepFailure{"trim", "rename"}, StepFailure{"trim", "truncate"},
                          StepFailure{"rekey", "write"}, StepFailure{"rekey", "sync"}, StepFailure{"rekey", "unlink"},
                          StepFailure{"rekey", "rename"}, StepFailure{"restore", "write"},
                          StepFailure{"restore", "sync"}, StepFailure{"restore", "unlink"},
                          StepFailure{"restore", "rename"}, StepFailure{"restore", "truncate"},
                          StepFailure{"restoreClosed", "write"}, StepFailure{"restoreClosed", "sync"},
                          StepFailure{"restoreClosed", "unlink"}, StepFailure{"restoreClosed", "rename"},
                          StepFailure{"restoreClosed", "truncate"}, StepFailure{"backup", "write"},
                          StepFailure{"backup", "sync"}, StepFailure{"backup", "unlink"},
                          StepFailure{"backup", "rename"}, StepFailure{"restore", "full"}),
        ::testing::Values("", "copy-key")),
    [](const auto& param) {
      const StepFailure& row = std::get<0>(param.param);
      return std::string(row.op) + "_" + row.kind +
             (std::string(std::get<1>(param.param)).empty() ? "_plain" : "_encrypted");
    });

// --- what each operation asks of the kernel ---------------------------------

// One line per file call of the store: the call, its flags and mode, and
// the path below the test's folder (".cask_<pid>_<n>" as ".cask_*").
std::vector<std::string> g_calls;
std::string g_callRoot;
// At the call after the line `g_probeAfter`, a second process tries
// `g_probeLock` on `g_probePath` without waiting and adds "probe blocked"
// or "probe free".
std::string g_probeAfter;
std::string g_probePath;
int g_probeLock = 0;
bool g_probeDue = false;
// Each call described so fails once with EIO, in this order.
std::vector<std::string> g_failLines;

// Warnings and errors join the calls as "log <message>".
void keepLog(cask::CaskLogLevel, const char*, int, const char*, const std::string& message) {
  std::string line = "log " + message;
  for (size_t at; (at = line.find(g_callRoot)) != std::string::npos;) line.erase(at, g_callRoot.size());
  g_calls.push_back(line);
}

std::string pathOf(int fd, const char* path) {
  std::string full = path != nullptr ? path : "";
  if (path == nullptr && fd >= 0) {
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    full.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
  }
  if (full.starts_with(g_callRoot)) full = full.substr(g_callRoot.size());
  if (const size_t temp = full.find("/.cask_"); temp != std::string::npos) full = full.substr(0, temp) + "/.cask_*";
  return full;
}

std::string describeCall(const cask::sys::CallInfo& info) {
  using cask::sys::Call;
  std::string flags;
  auto add = [&](bool on, const char* name) {
    if (on) flags += (flags.empty() ? "" : "|") + std::string(name);
  };
  std::string line;
  switch (info.call) {
    case Call::Open:
      add((info.flags & O_ACCMODE) == O_RDONLY, "RDONLY");
      add((info.flags & O_ACCMODE) == O_WRONLY, "WRONLY");
      add((info.flags & O_ACCMODE) == O_RDWR, "RDWR");
      add(info.flags & O_CREAT, "CREAT");
      add(info.flags & O_EXCL, "EXCL");
      add(info.flags & O_TRUNC, "TRUNC");
      add(info.flags & O_NOFOLLOW, "NOFOLLOW");
      add(info.flags & O_CLOEXEC, "CLOEXEC");
      line = "open " + flags;
      if (info.flags & O_CREAT) line += " " + std::to_string(info.mode);
      break;
    case Call::Flock:
      add((info.flags & ~LOCK_NB) == LOCK_SH, "SH");
      add((info.flags & ~LOCK_NB) == LOCK_EX, "EX");
      add((info.flags & ~LOCK_NB) == LOCK_UN, "UN");
      add(info.flags & LOCK_NB, "NB");
      line = "flock " + flags;
      break;
    case Call::Msync:
      add(info.flags & MS_SYNC, "SYNC");
      add(info.flags & MS_ASYNC, "ASYNC");
      line = "msync " + flags;
      break;
    case Call::Mmap:
      add(info.flags & MAP_SHARED, "SHARED");
      add(info.flags & MAP_PRIVATE, "PRIVATE");
      line = "mmap " + flags;
      break;
    case Call::Pwrite: line = "pwrite"; break;
    case Call::Fsync: line = "fsync"; break;
    case Call::Ftruncate: line = "ftruncate"; break;
    case Call::Fallocate: line = "fallocate " + std::to_string(info.flags); break;
    case Call::Unlink: line = "unlink"; break;
    case Call::Rename: line = "rename"; break;
    case Call::Lstat: line = "lstat"; break;
    case Call::Mkdir: line = "mkdir " + std::to_string(info.mode); break;
  }
  return line + " " + pathOf(info.fd, info.path);
}

int recordCall(const cask::sys::CallInfo& info) {
  if (g_probeDue) {
    g_probeDue = false;
    const pid_t child = fork();
    if (child == 0) {
      const int fd = ::open(g_probePath.c_str(), O_RDONLY | O_CLOEXEC);
      _exit(fd >= 0 && ::flock(fd, g_probeLock | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    g_calls.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "probe free" : "probe blocked");
  }
  g_calls.push_back(describeCall(info));
  if (g_calls.back() == g_probeAfter) g_probeDue = true;
  if (g_failLines.empty() || g_calls.back() != g_failLines.front()) return 0;
  g_failLines.erase(g_failLines.begin());
  return EIO;
}

struct KernelAsk {
  const char* op;
  std::vector<std::string> lines;  // appear in this order among the calls
  const char* probeAfter = "";
  const char* probePath = "";
  int probeLock = 0;
  std::vector<std::string> failLines = {};
  bool succeeds = true;
};

class KernelAsks : public KillTest, public ::testing::WithParamInterface<KernelAsk> {};

TEST_P(KernelAsks, EachStepAsksForItsLocksFlagsAndModes) {
  const KernelAsk& row = GetParam();
  const std::string op = row.op;
  const std::string root = dir_ + "/root";
  const std::string backup = dir_ + "/backup";
  Cask::initializeCask(dir_, cask::CaskLogNone);
  for (const char* id : kCopiedIds) {
    Cask* store = openCopied(id, "", root);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store->set(std::string(100, 'v'), "k" + std::to_string(i % 50)));
  }
  ASSERT_EQ(Cask::backupAllToDirectory(backup, &root), 2u);
  const bool closed = op.ends_with("Closed") || op == "create" || op.starts_with("recover");
  if (closed) {
    for (const char* id : kCopiedIds) openCopied(id, "", root)->close();
  }
  if (op.starts_with("recover")) {
    const int fd = ::open((root + "/s2").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "zz", 2, 9), 2);
    ::close(fd);
  }
  g_calls.clear();
  g_callRoot = dir_;
  g_probeAfter = row.probeAfter;
  g_probePath = dir_ + row.probePath;
  g_probeLock = row.probeLock;
  g_probeDue = false;
  g_failLines = row.failLines;
  Cask::setLogLevel(cask::CaskLogWarning);
  Cask::registerLogHandler(&keepLog);
  cask::sys::g_hook = &recordCall;
  bool done = true;
  if (op == "create") done = openCopied("s3", "", root)->set(int32_t{1}, "one");
  if (op == "set" || op == "syncAsync" || op == "sync") done = openCopied("s2", "", root)->set(int32_t{1}, "k0");
  if (op == "sync") openCopied("s2", "", root)->sync(cask::CaskSync);
  if (op == "syncAsync") openCopied("s2", "", root)->sync(cask::CaskAsync);
  if (op.starts_with("trim")) openCopied("s2", "", root)->trim();
  if (op == "trimJournalStands") done = openCopied("s2", "", root)->set(int32_t{1}, "k0");
  if (op == "rekeyJournalStands") done = openCopied("s2", "", root)->reKey(kNewKey);
  if (op.starts_with("recover")) done = openCopied("s2", "", root)->count() == 0;
  if (op.starts_with("backup") && op != "backupAll") done = Cask::backupOneToDirectory("s2", backup, &root);
  if (op == "backupAll") done = Cask::backupAllToDirectory(backup, &root) == 2;
  if (op.starts_with("restore")) done = Cask::restoreOneFromDirectory("s2", backup, &root);
  cask::sys::g_hook = nullptr;
  Cask::registerLogHandler(nullptr);
  Cask::setLogLevel(cask::CaskLogNone);
  EXPECT_EQ(done, row.succeeds);
  EXPECT_TRUE(g_failLines.empty()) << "not met: " << g_failLines.front();
  if (op == "create") openCopied("s3", "", root)->close();

  std::string all;
  for (const std::string& line : g_calls) all += line + "\n";
  // A line starting "=" is the very next call (log lines aside).
  auto next = g_calls.begin();
  for (const std::string& line : row.lines) {
    if (line.starts_with("=")) {
      do {
        ASSERT_NE(next, g_calls.end()) << "not next: " << line << "\nin:\n" << all;
      } while (++next != g_calls.end() && next->starts_with("log "));
      ASSERT_TRUE(next != g_calls.end() && *next == line.substr(1)) << "not next: " << line << "\nin:\n" << all;
      continue;
    }
    next = std::find(next, g_calls.end(), line);
    ASSERT_NE(next, g_calls.end()) << "missing, or out of order: " << line << "\nin:\n" << all;
  }
  // Whatever the operation: no descriptor leaks into a child, only the
  // owner reads a created file or folder.
  for (const std::string& line : g_calls) {
    const bool creates = line.starts_with("open ") && line.find("CREAT") != std::string::npos;
    EXPECT_TRUE(!line.starts_with("open ") || line.find("CLOEXEC") != std::string::npos) << line;
    EXPECT_TRUE(!creates || line.find(" 384 ") != std::string::npos) << line << " (not 0600)";
    EXPECT_TRUE(!line.starts_with("mkdir ") || line.starts_with("mkdir 448 ")) << line << " (not 0700)";
  }
  for (const char* id : kCopiedIds) openCopied(id, "", root)->close();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KernelAsks,
    ::testing::Values(
        // A new store: created files, allocated before they are mapped shared.
        KernelAsk{"create",
                  {"open RDWR|CREAT|CLOEXEC 384 /root/s3.crc", "fallocate 0 /root/s3.crc", "mmap SHARED /root/s3.crc",
                   "open RDWR|CREAT|CLOEXEC 384 /root/s3", "flock EX /root/s3", "fallocate 0 /root/s3",
                   "mmap SHARED /root/s3", "flock UN /root/s3", "flock EX /root/s3.crc", "msync SYNC /root/s3.crc",
                   "flock UN /root/s3.crc"}},
        // A writer takes the store exclusively; a reader then waits.
        KernelAsk{"set", {"flock EX /root/s2.crc", "probe blocked", "flock UN /root/s2.crc"},
                  "flock EX /root/s2.crc", "/root/s2.crc", LOCK_SH},
        KernelAsk{"sync", {"msync SYNC /root/s2", "msync SYNC /root/s2.crc"}},
        KernelAsk{"syncAsync", {"msync ASYNC /root/s2", "msync ASYNC /root/s2.crc"}},
        // A compaction journals, rewrites, syncs, drops the journal, shrinks.
        KernelAsk{"trim",
                  {"flock EX /root/s2.crc", "open WRONLY|CREAT|TRUNC|CLOEXEC 384 /root/s2.journal.tmp",
                   "rename /root/s2.journal", "msync SYNC /root/s2", "msync SYNC /root/s2.crc",
                   "unlink /root/s2.journal", "ftruncate /root/s2", "mmap SHARED /root/s2", "msync SYNC /root/s2",
                   "msync SYNC /root/s2.crc"}},
        // A load that finds damage validates shared, then writes exclusively
        // (trying the upgrade first), keeping copies through synced temporaries.
        KernelAsk{"recover",
                  {"flock SH /root/s2.crc", "flock EX|NB /root/s2.crc", "=probe blocked", "=msync SYNC /root/s2",
                   "open WRONLY|CREAT|TRUNC|CLOEXEC 384 /root/.cask_*", "fsync /root/.cask_*",
                   "rename /root/s2.damaged", "rename /root/s2.crc.damaged",
                   "log [s2] discarding damaged content; copies kept as /root/s2.damaged", "msync SYNC /root/s2",
                   "msync SYNC /root/s2.crc"},
                  "flock EX|NB /root/s2.crc", "/root/s2.crc", LOCK_SH},
        // Copies that cannot be written are not announced.
        KernelAsk{"recoverNoCopy",
                  {"rename /root/s2.damaged", "unlink /root/.cask_*",
                   "log [s2] discarding damaged content; no copy of it could be kept"},
                  "", "", 0, {"rename /root/s2.damaged"}},
        // A journal that cannot be removed is emptied: readers ignore it.
        KernelAsk{"trimNoUnlink",
                  {"unlink /root/s2.journal", "open WRONLY|TRUNC|NOFOLLOW|CLOEXEC /root/s2.journal",
                   "log [/root/s2.journal] emptied instead: readers ignore it"},
                  "", "", 0, {"unlink /root/s2.journal"}},
        // One that cannot be emptied either undoes the rewrite, and a load
        // that cannot remove it leaves the store refusing writes.
        KernelAsk{"trimJournalStands",
                  {"log [/root/s2.journal] stands, Input/output error",
                   "log [s2] the rewrite stays undone: its journal cannot be removed",
                   "log [s2] an interrupted rewrite; putting /root/s2.journal in place",
                   "log [s2] a journal stands that cannot be put in place; writes fail until it is"},
                  "", "", 0,
                  {"unlink /root/s2.journal", "open WRONLY|TRUNC|NOFOLLOW|CLOEXEC /root/s2.journal",
                   "unlink /root/s2.journal", "open WRONLY|TRUNC|NOFOLLOW|CLOEXEC /root/s2.journal"},
                  false},
        // A re-key whose journal stands says it did not happen.
        KernelAsk{"rekeyJournalStands",
                  {"log [s2] the rewrite stays undone: its journal cannot be removed"},
                  "", "", 0,
                  {"unlink /root/s2.journal", "open WRONLY|TRUNC|NOFOLLOW|CLOEXEC /root/s2.journal"},
                  false},
        // A journal that cannot be synced is not put in place: no backup.
        KernelAsk{"backupJournalUnsynced",
                  {"fsync /backup/s2.journal.tmp", "log fail to write [/backup/s2.journal.tmp], Input/output error"},
                  "", "", 0, {"fsync /backup/s2.journal.tmp"}, false},
        // A backup reads a closed store under its shared lock (a writer
        // waits) and writes the folder under the folder's exclusive lock
        // (a restore reading it waits): journal, then each file through a
        // synced, truncated temporary and a rename.
        KernelAsk{"backupClosed",
                  {"open RDONLY|CLOEXEC /root/s2.crc", "flock SH /root/s2.crc", "probe blocked",
                   "open RDONLY|CLOEXEC /backup", "flock EX /backup", "lstat /backup/.", "fsync /backup/s2.journal.tmp",
                   "rename /backup/s2.journal", "open WRONLY|CREAT|TRUNC|CLOEXEC 384 /backup/.cask_*",
                   "fsync /backup/.cask_*", "rename /backup/s2", "fsync /backup/.cask_*", "rename /backup/s2.crc",
                   "unlink /backup/s2.journal"},
                  "flock SH /root/s2.crc", "/root/s2.crc", LOCK_EX},
        KernelAsk{"backupOpen", {"flock EX /root/s2.crc", "flock UN /root/s2.crc", "flock EX /backup", "probe blocked"},
                  "flock EX /backup", "/backup", LOCK_SH},
        KernelAsk{"backupAll", {"lstat /root/.", "lstat /root/s1", "lstat /root/s2.crc", "flock EX /backup"}},
        // A restore reads the backup under the folder's shared lock and
        // writes the store under its exclusive lock (a reader waits).
        KernelAsk{"restoreClosed",
                  {"open RDONLY|CLOEXEC /backup", "flock SH /backup", "open RDWR|CREAT|CLOEXEC 384 /root/s2.crc",
                   "flock EX /root/s2.crc", "probe blocked", "pwrite /root/s2.crc",
                   "open WRONLY|CREAT|TRUNC|CLOEXEC 384 /root/s2.journal.tmp", "fsync /root/s2.journal.tmp",
                   "rename /root/s2.journal", "pwrite /root/s2", "pwrite /root/s2.crc", "fsync /root/s2",
                   "fsync /root/s2.crc", "unlink /root/s2.journal", "flock UN /root/s2.crc"},
                  "flock EX /root/s2.crc", "/root/s2.crc", LOCK_SH},
        KernelAsk{"restoreOpen",
                  {"flock SH /backup", "flock EX /root/s2.crc", "probe blocked", "rename /root/s2.journal",
                   "fsync /root/s2", "fsync /root/s2.crc", "unlink /root/s2.journal"},
                  "flock EX /root/s2.crc", "/root/s2.crc", LOCK_SH}),
    [](const auto& param) { return std::string(param.param.op); });

}  // namespace
