#pragma once
// Shell commands and the console, the platform's stand-ins for system(3)
// callers and the system log.
#include <string>

namespace quillo {

// Runs `commandLine` through /bin/sh -c, synchronously on the calling thread,
// with our standard streams and no other descriptor of ours. Returns its exit
// status as waitForExit() gives it (128 + signal when killed), or -1 when no
// shell could run.
int runShellCommand(const std::string& commandLine);

// Writes one line to the system console (stderr), prefixed with the time and pid.
void consoleLog(const std::string& message);

}  // namespace quillo
