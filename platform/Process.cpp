/*
 * Starts programs with posix_spawn from an argument vector, so no shell reads the arguments.
 * spawnProcess builds the child's environment (extra entries first, then the base entries they do
 * not name) and argv/envp arrays pointing into those strings. It can also redirect the child's
 * standard streams with dup2 file actions. waitForExit reaps one given child and converts its
 * status to an exit code. runProcess joins the two: it points the captured streams at a pipe,
 * spawns, reads the pipe to end-of-file, and only then reaps.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

// The process's own environment block, copied when the options give no environment.
extern char** environ;

namespace pf {

namespace {

// posix_spawn's file actions, destroyed with the scope.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    // Initialised in the constructor and destroyed in the destructor, so every early return
    // releases it.
    posix_spawn_file_actions_t actions_;
};

// The name of a "NAME=value" entry.
std::string_view variableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Linear in the extras for each entry checked; an entry without '=' is compared by its whole text,
// since variableName then keeps the whole string.
bool overridden(std::string_view entry, const std::vector<std::string>& extras) {
    for (const std::string& extra : extras) {
        if (variableName(extra) == variableName(entry)) return true;
    }
    return false;
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& arguments, const SpawnOptions& options) {
    // argv[0] is also the path to start, so an empty vector has nothing to run.
    if (arguments.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Extras go first and base entries with the same name are dropped: a given environment
    // {"KX_ONLY=1"} with extras {"KX_ONLY=2", "KX_MORE=3"} yields exactly KX_ONLY=2, KX_MORE=3, in
    // that order.
    std::vector<std::string> environment = options.extraEnvironment;
    auto keep = [&](std::string_view entry) {
        if (!overridden(entry, options.extraEnvironment)) environment.emplace_back(entry);
    };
    if (options.environment) {
        for (const std::string& entry : *options.environment) keep(entry);
    } else {
        for (char** entry = environ; *entry; ++entry) keep(*entry);
    }
    // The pointers point into arguments and environment, which both outlive the spawn call; the
    // const_cast only fits posix_spawn's char* const[] parameters.
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    // posix_spawn finds the end of each array by a null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    FileActions actions;
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[] = {options.standardInput, options.standardOutput, options.standardError};
    // A stream whose descriptor is -1 gets no action and keeps the parent's. dup2 clears
    // close-on-exec on the target, so an O_CLOEXEC descriptor still reaches the child this way.
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(actions.get(), sources[i], targets[i]);
    }

    pid_t pid = -1;
    const int rc =
        options.searchPath
            ? posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data())
            : posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    // posix_spawn returns its error number rather than setting errno, so it is copied there for
    // the caller.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

int waitForExit(pid_t pid, int* waitStatus) {
    int status = 0;
    // waitpid treats -1 as any child and 0 as any child in the group, so a failed spawn's -1 would
    // otherwise reap an unrelated child.
    if (pid <= 0) {
        if (waitStatus) *waitStatus = status;
        errno = ECHILD;
        return -1;
    }
    pid_t reaped;
    // Retried only when a signal interrupted the wait; any other failure falls through with reaped
    // at -1.
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (waitStatus) *waitStatus = status;
    // A pid already reaped or never our child fails here with -1.
    if (reaped != pid) return -1;
    // WEXITSTATUS is only meaningful after a normal exit; death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The options are taken by value, so overriding the descriptors below leaves the caller's
// unchanged.
ProcessRun runProcess(const std::vector<std::string>& arguments, SpawnOptions options,
                      Capture capture) {
    ProcessRun run;
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except as the dup2 targets; if the pipe
    // fails, the default run (pid and exit code -1) is returned.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    // OutputAndError sends both streams to the pipe, Output only standard output, Error only
    // standard error; the other stream keeps the option's descriptor.
    if (capture != Capture::Error) options.standardOutput = fds[1];
    if (capture != Capture::Output) options.standardError = fds[1];
    // The parent's write end is closed right after spawning; otherwise read below would never see
    // end-of-file.
    run.pid = spawnProcess(arguments, options);
    ::close(fds[1]);
    if (run.pid < 0) {
        ::close(fds[0]);
        return run;
    }
    char buffer[4096];
    // Reads until end-of-file, which comes once every holder of the write end has closed it. EINTR
    // retries, any other error stops reading.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    // Reaping only after the pipe is drained means a child that writes more than the pipe holds is
    // never left blocked while the parent waits.
    run.exitCode = waitForExit(run.pid, &run.waitStatus);
    return run;
}

}  // namespace pf
