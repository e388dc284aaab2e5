#pragma once

// Starting other programs: never through a shell, arguments passed as they are. The one place
// that spells out posix_spawn; product code (opening a web page) and test harnesses (crash
// victims, tool runs, reruns of a test program) use it. Any thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pf {

struct SpawnOptions {
    // The child's whole environment; the parent's when not given.
    std::optional<std::vector<std::string>> environment;
    // Added to the environment above ("NAME=value" each); an entry there with the same name
    // is left out, so these values win for every reader of the environment.
    std::vector<std::string> extraEnvironment;
    // Look a bare program name up in PATH.
    bool searchPath = false;
    // Descriptors the child takes as its standard input, output and error; -1 keeps the
    // parent's. Descriptors opened with O_CLOEXEC stay out of the child otherwise.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
};

// Starts arguments[0] with the arguments; the child's pid, or -1 (errno set) when it could
// not be started. The caller reaps it (waitForExit).
pid_t spawnProcess(const std::vector<std::string>& arguments, const SpawnOptions& options = {});

// Waits for the child to end; its exit code, or -1 when it was not reaped or did not exit
// normally (a signal). *waitStatus, when given, receives waitpid's raw status. A pid of 0 or
// less (a failed spawnProcess) waits for nothing: it never reaps some other child.
int waitForExit(pid_t pid, int* waitStatus = nullptr);

struct ProcessRun {
    pid_t pid = -1;      // the child's; -1 when the program could not be started
    int exitCode = -1;   // as waitForExit gives it; -1 also when the program did not start
    int waitStatus = 0;  // waitpid's raw status
    std::string output;  // what was captured, interleaved as written
};

// Which of the child's streams runProcess captures; the other one goes where the options say.
enum class Capture { OutputAndError, Output, Error };

// Runs the program to its end, capturing standard output and error together or one of them
// (the options' descriptors for the captured streams are ignored).
ProcessRun runProcess(const std::vector<std::string>& arguments, SpawnOptions options = {},
                      Capture capture = Capture::OutputAndError);

}  // namespace pf
