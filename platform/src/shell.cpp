#include "platform/shell.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "platform/process.h"

namespace quillo {

// Not system(3): its shell would inherit every descriptor of ours that is
// not close-on-exec.
int runShellCommand(const std::string& commandLine) {
  Spawned shell;
  if (spawnProcess({"/bin/sh", "-c", commandLine}, {.nullInput = false}, shell)) return -1;
  return waitForExit(shell.pid).value_or(-1);
}

void consoleLog(const std::string& message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %T", &tm);
  std::fprintf(stderr, "%s quillo[%d] %s\n", stamp, static_cast<int>(::getpid()), message.c_str());
}

}  // namespace quillo
