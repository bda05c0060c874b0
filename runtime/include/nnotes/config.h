// The stand-in's settings as one value: the only way they reach the runtime and the admin API.
#pragma once

#include <string>

namespace nnotes {

// Each field holds what its environment variable would; an empty text is a setting not made.
// The runtime start checks every one and refuses one that cannot be used.
struct Config {
    std::string data{};        // NNOTES_DATA: where relative database paths lead (default: the
                               // current directory)
    std::string faults{};      // NNOTES_FAULTS: the fault plan
    std::string trace{};       // NNOTES_TRACE: the file that takes a line for every call
    std::string log{};         // NNOTES_LOG: the file that takes every log line as well
    std::string stats{};       // NNOTES_STATS: the file that takes the run's SQL counts at the stop
    std::string crashPoint{};  // NNOTES_CRASH_POINT: the step of a save at which to die

    // The settings as this process's environment holds them now: what the runtime start uses
    // when it was handed none.
    static Config fromEnvironment();
};

}  // namespace nnotes
