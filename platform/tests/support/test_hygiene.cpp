// Linked into every test program: after each test, checks what the test and
// the code under it left behind, so a dropped close, a descriptor without
// close-on-exec, an unreaped child or a temporary folder that outlives its
// test fails the test that caused it, whichever suite it is in.
//
//   - a descriptor the test opened and left open must be close-on-exec
//     (a child started later would inherit it); one on a file in the
//     temporary folder must not stay open at all;
//   - no child process of this program may be left, running or unreaped;
//   - no entry of the temporary folder named after this process may be left.
// Threads are not counted: the global queues keep their workers for the
// life of the process.
//
// QUILLO_TEST_HYGIENE=0 turns the checks off (for a debugger session).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::map<int, std::string> openDescriptors() {
  std::map<int, std::string> result;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return result;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    result[static_cast<int>(fd)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  }
  ::closedir(dir);
  return result;
}

std::set<long> childProcesses() {
  std::set<long> result;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return result;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/children");
    for (long pid = 0; in >> pid;) result.insert(pid);
  }
  ::closedir(dir);
  return result;
}

std::string temporaryFolder() {
  std::string dir = ::testing::TempDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// True when `name` holds `pid` as a number of its own ("jot-x-1234", "1234-a").
bool namesProcess(std::string_view name, const std::string& pid) {
  for (size_t at = name.find(pid); at != std::string_view::npos; at = name.find(pid, at + 1)) {
    const bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]));
    const size_t after = at + pid.size();
    const bool digitAfter = after < name.size() && std::isdigit(static_cast<unsigned char>(name[after]));
    if (!digitBefore && !digitAfter) return true;
  }
  return false;
}

std::set<std::string> temporaryEntriesOfThisProcess() {
  std::set<std::string> result;
  const std::string folder = temporaryFolder();
  const std::string pid = std::to_string(::getpid());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return result;
  while (const dirent* entry = ::readdir(dir)) {
    if (namesProcess(entry->d_name, pid)) result.insert(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  return result;
}

class HygieneListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    descriptors_ = openDescriptors();
    children_ = childProcesses();
    temporaries_ = temporaryEntriesOfThisProcess();
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const std::string test = std::string(info.test_suite_name()) + "." + info.name();
    checkDescriptors(test);
    checkChildren(test);
    checkTemporaries(test);
  }

 private:
  // What the test's own code left open. A transfer the test did not wait
  // for may still be closing its connection; give it a moment.
  void checkDescriptors(const std::string& test) const {
    std::vector<std::string> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      left = leftDescriptors();
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    for (const std::string& problem : left) ADD_FAILURE() << test << " left descriptor " << problem;
  }

  std::vector<std::string> leftDescriptors() const {
    std::vector<std::string> left;
    const std::string tmp = temporaryFolder() + "/";
    for (const auto& [fd, target] : openDescriptors()) {
      const auto before = descriptors_.find(fd);
      if (before != descriptors_.end() && before->second == target) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        left.push_back(std::to_string(fd) + " (" + target +
                       ") open without close-on-exec: a child would inherit it");
      } else if (target.starts_with(tmp)) {
        left.push_back(std::to_string(fd) + " open on " + target);
      }
    }
    return left;
  }

  // A child may still be on its way out (reaped on another thread); give it a moment.
  void checkChildren(const std::string& test) const {
    std::set<long> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      left.clear();
      for (const long pid : childProcesses()) {
        if (!children_.contains(pid)) left.insert(pid);
      }
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    for (const long pid : left) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string command;
      std::getline(in, command, '\0');
      ADD_FAILURE() << test << " left child process " << pid << " (" << command << ")";
    }
  }

  void checkTemporaries(const std::string& test) const {
    for (const std::string& path : temporaryEntriesOfThisProcess()) {
      if (!temporaries_.contains(path)) ADD_FAILURE() << test << " left " << path << " behind";
    }
  }

  std::map<int, std::string> descriptors_;
  std::set<long> children_;
  std::set<std::string> temporaries_;
};

// Registered before main() runs: every test program links this object.
const bool kRegistered = [] {
  const char* setting = std::getenv("QUILLO_TEST_HYGIENE");
  if (setting != nullptr && std::string_view(setting) == "0") return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new HygieneListener);
  return true;
}();

}  // namespace
