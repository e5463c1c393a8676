#pragma once
// Helpers shared by the log writer's tests: private temp directories, file
// reading, key pairs as text, decoding every log file of a directory, and
// the records of the consistency checks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jot/block_reader.h"
#include "jot/jotter.h"
#include "jot/kernel_calls.h"
#include "jot/log_buffer.h"
#include "jot/log_crypt.h"

namespace jottest {

namespace fs = std::filesystem;

// A fresh directory per test and process, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("QUILLO_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "jot";
    std::replace(name.begin(), name.end(), '/', '_');
    path_ = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
            ("jot-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

inline std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string toHex(const uint8_t* data, size_t len) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

struct KeyPair {
  vela::jot::EcPublicKey pub{};
  vela::jot::EcPrivateKey priv{};
  [[nodiscard]] std::string pubHex() const { return toHex(pub.data(), pub.size()); }
  [[nodiscard]] std::string privHex() const { return toHex(priv.data(), priv.size()); }
};

inline KeyPair makeKeyPair() {
  KeyPair pair;
  EXPECT_TRUE(vela::jot::EcMakeKeyPair(pair.pub, pair.priv));
  return pair;
}

// The ".jot" files of `dir`, sorted by name.
inline std::vector<fs::path> logFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".jot") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// All text of all log files of `dir`, in file order; damage and block
// errors are collected in `problems`.
inline std::string decodeDir(const fs::path& dir, const std::optional<vela::jot::EcPrivateKey>& key,
                             std::vector<std::string>* problems = nullptr) {
  std::string text;
  for (const fs::path& file : logFiles(dir)) {
    const auto result = vela::jot::ReadLogBlocks(readBytes(file), key);
    for (const auto& d : result.damage) {
      if (problems) problems->push_back(d);
    }
    for (const auto& block : result.blocks) {
      if (!block.error.empty() && problems) problems->push_back(block.error);
      text += block.text;
    }
  }
  return text;
}

// The counter word the writer stores in a cache for a count of `n` dropped
// records.
inline uint64_t dropCountWord(uint32_t n) {
  std::vector<char> memory(100, 0);
  uint64_t counters[3] = {};
  vela::jot::LogZlibBuffer buffer(memory.data(), memory.size(), true, "", counters);
  buffer.AddDropped(n);
  return counters[0];
}

// The descriptors of this process a child would inherit (no close-on-exec),
// by number, with what each is open on.
inline std::map<int, std::string> inheritableDescriptors() {
  std::map<int, std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    std::error_code ec;
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found[fd] = fs::read_symlink(entry.path(), ec).string();
  }
  return found;
}

inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// Takes every record the record layer writes during a test, so that a test
// can ask for the text of a consistency check.
class CheckReports : public ::testing::Test {
 public:
  // True when a record holds `text`.
  [[nodiscard]] static bool reported(const std::string& text) { return reportCount(text) > 0; }
  // How many records hold `text`.
  [[nodiscard]] static size_t reportCount(const std::string& text) {
    return std::count_if(reports().begin(), reports().end(),
                         [&](const std::string& report) { return report.find(text) != std::string::npos; });
  }

 protected:
  void SetUp() override {
    vela::jot::jotter_SetLevel(vela::jot::kLevelVerbose);
    previous_ = vela::jot::jotter_SetAppender(&capture);
    reports().clear();
  }
  void TearDown() override { vela::jot::jotter_SetAppender(previous_); }

 private:
  static std::vector<std::string>& reports() {
    static std::vector<std::string> taken;
    return taken;
  }
  static void capture(const vela::jot::JotterInfo_t*, const char* log) { reports().emplace_back(log); }
  vela::jot::jotter_appender_t previous_ = nullptr;
};

// Records the kernel calls the log writer makes while it lives (one at a
// time per process), each as a line: "open cache/x.jot O_WRONLY|O_CREAT
// 0644" (the folder and name of the path; the mode only with O_CREAT),
// "flock LOCK_SH|LOCK_NB", "write", "lstat logs/x.jot", "socket
// SOCK_RAW|SOCK_CLOEXEC". Can fail the n-th call (from 1) of a kind, or
// do something just before it.
class KernelCalls {
 public:
  KernelCalls() {
    std::lock_guard<std::mutex> lock(mutex());
    active() = this;
    vela::jot::SetKernelCallHookForTesting(&KernelCalls::hook);
  }
  ~KernelCalls() {
    vela::jot::SetKernelCallHookForTesting(nullptr);
    std::lock_guard<std::mutex> lock(mutex());
    active() = nullptr;
  }
  KernelCalls(const KernelCalls&) = delete;
  KernelCalls& operator=(const KernelCalls&) = delete;

  void failAt(vela::jot::KernelCallKind kind, int nth, int err) {
    std::lock_guard<std::mutex> lock(mutex());
    failKind_ = kind;
    failAt_ = nth;
    failErr_ = err;
    seen_ = 0;
  }
  void before(vela::jot::KernelCallKind kind, int nth, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex());
    failKind_ = kind;
    failAt_ = nth;
    failErr_ = 0;
    action_ = std::move(action);
    seen_ = 0;
  }
  // Whether the failure set by failAt() was met.
  [[nodiscard]] bool failed() const {
    std::lock_guard<std::mutex> lock(mutex());
    return failAt_ > 0 && seen_ >= failAt_;
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines_.clear();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static KernelCalls*& active() {
    static KernelCalls* calls = nullptr;
    return calls;
  }
  static std::string flagsOf(int flags, const std::vector<std::pair<int, const char*>>& names) {
    std::string text;
    for (const auto& [bit, name] : names) {
      if ((flags & bit) == bit && bit != 0) text += std::string(text.empty() ? "" : "|") + name;
    }
    return text;
  }
  static std::string lineOf(const vela::jot::KernelCall& call) {
    using K = vela::jot::KernelCallKind;
    const std::string path =
        call.path ? fs::path(call.path).parent_path().filename().string() + "/" +
                        fs::path(call.path).filename().string()
                  : "";
    switch (call.kind) {
      case K::Open: {
        const int access = call.flags & O_ACCMODE;
        std::string text = "open " + path + " " +
                           (access == O_RDONLY ? "O_RDONLY" : access == O_WRONLY ? "O_WRONLY" : "O_RDWR");
        const std::string rest = flagsOf(call.flags, {{O_CREAT, "O_CREAT"}, {O_EXCL, "O_EXCL"},
                                                      {O_TRUNC, "O_TRUNC"}, {O_APPEND, "O_APPEND"},
                                                      {O_NONBLOCK, "O_NONBLOCK"}, {O_NOFOLLOW, "O_NOFOLLOW"},
                                                      {O_CLOEXEC, "O_CLOEXEC"}});
        if (!rest.empty()) text += "|" + rest;
        if (call.flags & O_CREAT) {
          char mode[8];
          std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(call.mode));
          text += mode;
        }
        return text;
      }
      case K::Flock:
        return "flock " + flagsOf(call.flags, {{LOCK_SH, "LOCK_SH"}, {LOCK_EX, "LOCK_EX"},
                                               {LOCK_UN, "LOCK_UN"}, {LOCK_NB, "LOCK_NB"}});
      case K::Write: return "write";
      case K::Pwrite: return "pwrite";
      case K::Ftruncate: return "ftruncate";
      case K::Fsync: return "fsync";
      case K::Unlink: return "unlink " + path;
      case K::Lstat: return "lstat " + path;
      case K::Socket:
        return "socket " + flagsOf(call.flags, {{SOCK_RAW, "SOCK_RAW"}, {SOCK_CLOEXEC, "SOCK_CLOEXEC"}});
    }
    return "?";
  }
  static int hook(const vela::jot::KernelCall& call) {
    std::lock_guard<std::mutex> lock(mutex());
    KernelCalls* self = active();
    if (!self) return 0;
    self->lines_.push_back(lineOf(call));
    if (self->failAt_ > 0 && call.kind == self->failKind_ && ++self->seen_ == self->failAt_) {
      if (self->action_) self->action_();
      return self->failErr_;
    }
    return 0;
  }

  std::vector<std::string> lines_;
  vela::jot::KernelCallKind failKind_ = vela::jot::KernelCallKind::Open;
  int failAt_ = 0;
  int failErr_ = 0;
  int seen_ = 0;
  std::function<void()> action_;
};

}  // namespace jottest
