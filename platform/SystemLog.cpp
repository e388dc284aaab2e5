/*
 * Sends syslog datagrams over one process-wide Unix datagram socket. A never-destroyed State holds
 * the path override, the tag and the connected socket under one mutex. log builds the datagram
 * outside the lock, then sends under it, connecting lazily. After an error other than a full queue
 * or oversized message, it reconnects once. setSocketPath drops the connection, so the next
 * message connects to the new path.
 */
#include "platform/SystemLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ProcessInfo.h"
#include "platform/ScopedFd.h"

namespace pf {

namespace {

struct State {
    std::mutex mutex;
    std::optional<std::string> path;  // guarded by mutex
    std::optional<std::string> tag;   // guarded by mutex
    ScopedFd fd;                      // guarded by mutex; connected datagram socket
};

State& state() {
    static State* s = new State;  // never destroyed: logging may happen during exit
    return *s;
}

std::string currentPath(const State& s) {
    if (s.path) return *s.path;
    // The path comes from setSocketPath first, then a non-empty KX_SYSLOG_SOCKET, then /dev/log.
    // The environment is read on each connect.
    if (const char* env = std::getenv("KX_SYSLOG_SOCKET"); env && *env) return env;
    return "/dev/log";
}

void closeLocked(State& s) { s.fd.reset(); }

bool connectLocked(State& s) {
    std::string path = currentPath(s);
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL that address{} zeroed, so a path as long as the
    // array is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking so that send never waits on a full daemon queue.
    ScopedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    // On failure the local descriptor closes with its scope and s.fd stays empty, so the next
    // message tries to connect again.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    s.fd = std::move(fd);
    return true;
}

// Cuts at most max bytes without splitting a UTF-8 sequence.
std::string_view cutUtf8(std::string_view text, std::size_t max) {
    // The loop backs off continuation bytes at the first byte past the cut. For 8191 'a's followed
    // by C3 A9 with max 8192, text[8192] is A9, so end drops to 8191 and the C3 lead byte is not
    // kept.
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string SystemLog::formatDatagram(Level level, std::string_view tag, int pid,
                                      std::string_view message) {
    // Priority is facility × 8 + severity: user (1) with Error (3) gives 11, and with Notice (5)
    // gives 13.
    int priority = kFacilityUser * 8 + static_cast<int>(level);
    std::string datagram;
    datagram.append("<").append(std::to_string(priority)).append(">");
    datagram.append(tag).append("[").append(std::to_string(pid)).append("]: ");
    std::string_view body = cutUtf8(message, kMaxMessageBytes);
    // A NUL would end the message early for most readers.
    for (char c : body) datagram += c == '\0' ? ' ' : c;
    return datagram;
}

void SystemLog::log(std::string_view message) { log(Level::Notice, message); }

void SystemLog::log(Level level, std::string_view message) {
    State& s = state();
    std::string tag;
    {
        std::lock_guard lock(s.mutex);
        // Only the tag is copied under the lock; the process name is looked up unlocked.
        if (s.tag) tag = *s.tag;
    }
    // An unset tag, or one set to "", falls back to the process name.
    if (tag.empty()) tag = ProcessInfo::processInfo().processName();
    std::string datagram = formatDatagram(level, tag, static_cast<int>(::getpid()), message);

    std::lock_guard lock(s.mutex);
    // The first pass uses the existing connection; the second runs only after an error closed it,
    // and connects anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!s.fd && !connectLocked(s)) return;  // no log socket: drop
        if (::send(s.fd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >=
            0) {
            return;
        }
        int code = errno;
        // These errors leave the socket usable, so the connection is kept and only this message is
        // lost.
        if (code == EAGAIN || code == EWOULDBLOCK || code == EMSGSIZE || code == ENOBUFS) {
            return;  // full or too large: drop rather than wait
        }
        // The log daemon restarted or went away: reconnect once.
        closeLocked(s);
    }
}

void SystemLog::setSocketPath(std::string path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.path = std::move(path);
    // Closing makes the next log connect to the new path.
    closeLocked(s);
}

std::string SystemLog::socketPath() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return currentPath(s);
}

void SystemLog::setTag(std::optional<std::string> tag) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The connection is unaffected; the tag applies from the next message on.
    s.tag = std::move(tag);
}

}  // namespace pf
