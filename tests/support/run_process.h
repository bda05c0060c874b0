// Runs a built program as a child process and collects what it wrote and how it ended.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;      // the exit status (0-255) when the child exited normally
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // the child outlived the timeout and was killed
    std::string out;        // standard output
    std::string err;        // standard error, as much of it as was read
};

// How the parent reads the child's standard error: to its end; not at all, the pipe's read end
// closed before the child starts; or up to its first line end, the read end closed then.
enum class ErrReader { whole, closedBeforeRun, closedAfterFirstLine };

struct RunOptions {
    std::map<std::string, std::string> env;  // set on top of this process's environment
    std::vector<std::string> unsetEnv;       // removed from the child's environment
    std::string workDir;                     // empty: this process's working directory
    std::chrono::milliseconds timeout{60000};
    ErrReader errReader = ErrReader::whole;
};

// argv[0] is the program's path; the arguments are passed as they are, byte for byte.
RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// The texts as exec and main take them: a pointer to each, then a null one. The texts must outlive
// the answer and stay where they are.
std::vector<char*> argvOf(std::vector<std::string>& texts);

// Path of a program built by this project (kelvo, notesdb).
std::string builtProgram(const std::string& name);

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// The lines of a file, or none when it does not exist.
std::vector<std::string> readLines(const std::string& path);

// A stand-in log line without its "YYYY-MM-DD HH:MM:SS  " stamp; the line unchanged when it has
// none.
std::string withoutTimestamp(const std::string& line);
