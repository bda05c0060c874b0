// Running the built kelvo with the settings asked for, and reading back its log, trace and stderr.
#include "support/kelvo_run.h"

#include <filesystem>

KelvoRun runKelvo(const std::vector<std::string>& args, const KelvoOptions& options) {
    RunOptions run;
    run.env = options.env;
    run.env["NNOTES_DATA"] = options.dataDir;
    const auto inData = [&](const std::string& name) {
        return (std::filesystem::path(options.dataDir) / name).string();
    };
    if (!options.logFile.empty()) {
        run.env["NNOTES_LOG"] = inData(options.logFile);
    }
    if (!options.traceFile.empty()) {
        run.env["NNOTES_TRACE"] = inData(options.traceFile);
    }
    run.unsetEnv = {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_LOG", "NNOTES_STATS",
                    "NNOTES_CRASH_POINT"};
    run.timeout = options.timeout;
    run.errReader = options.errReader;
    std::vector<std::string> argv{builtProgram("kelvo")};
    argv.insert(argv.end(), args.begin(), args.end());

    KelvoRun k;
    k.result = runProcess(argv, run);
    if (!options.logFile.empty()) {
        for (const auto& line : readLines(inData(options.logFile))) {
            k.log.push_back(withoutTimestamp(line));
        }
    }
    if (!options.traceFile.empty()) {
        k.trace = readLines(inData(options.traceFile));
    }
    for (const auto& line : splitLines(k.result.err)) {
        const std::string text = withoutTimestamp(line);
        k.shutdownReport = k.shutdownReport || line.starts_with("nnotes: ");
        k.stderrOnlyLog = k.stderrOnlyLog && text.size() < line.size();
        k.stderrLog.push_back(text);
    }
    return k;
}
