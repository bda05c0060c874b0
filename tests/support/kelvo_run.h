// Running the built kelvo against a data directory, and reading back what the run wrote.
#pragma once

#include "support/run_process.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct KelvoOptions {
    std::string dataDir{};                     // NNOTES_DATA; holds the log and trace files
    std::map<std::string, std::string> env{};  // more variables (NNOTES_FAULTS, ...)
    std::chrono::milliseconds timeout{60000};
    std::string logFile = "kelvo.log";  // inside dataDir; empty: no NNOTES_LOG
    std::string traceFile{};            // inside dataDir; empty: no NNOTES_TRACE
    ErrReader errReader = ErrReader::whole;
};

struct KelvoRun {
    RunResult result;
    std::vector<std::string> log;        // NNOTES_LOG, stamps taken off
    std::vector<std::string> trace;      // NNOTES_TRACE
    std::vector<std::string> stderrLog;  // standard error, stamps taken off
    bool stderrOnlyLog = true;           // every line on standard error was a stamped log line
    bool shutdownReport = false;         // some line on standard error began "nnotes: "
};

// Runs kelvo with args; every NNOTES_* setting not given is unset for it. The log and trace
// files are read as the run left them, lines of earlier runs included.
KelvoRun runKelvo(const std::vector<std::string>& args, const KelvoOptions& options);
