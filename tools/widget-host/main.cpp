// widget-host: runs the widget as the operating system would, against the settings and scenes
// of a container the companion seeded. In a terminal: the widget drawn in character cells,
// touched with the mouse or the keys (arrows, Enter, "d" double tap, "l" long press), "e"
// switches the display mode, "w" lets the widget disappear and reappear, "s" writes a PNG,
// "q" quits; a status line under the widget says what the last key did. With --script FILE:
// the script runs on the virtual clock (see WidgetScript.h) and the program exits non-zero
// on a script error. --bridge-control SOCKET names the bridge emulator's control socket, for
// the scripts' "bridge MODE".

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/RunLoop.h"
#include "tools/widget-host/WidgetHostSession.h"
#include "tools/widget-host/WidgetScript.h"
#include "ui/ExtensionContext.h"
#include "ui/terminal/TerminalPresenter.h"

namespace {

constexpr const char* kUsage =
    "usage: widget-host [--container DIR] [--bundle DIR] [--device MODEL]\n"
    "                   [--system-version VERSION] [--script FILE] [--png-dir DIR]\n"
    "                   [--bridge-control SOCKET]\n";

constexpr const char* kKeys =
    "arrows+Enter tap, d double tap, l long press, e display mode, w hide+show, s PNG, q quit";

// Sends a mode name to the bridge emulator's control socket and waits for its "mode NAME".
bool setBridgeMode(const std::string& socketPath, const std::string& mode, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "the control socket's path is too long";
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string reply;
    std::string why = "no reply";
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = std::strerror(errno);
    } else {
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::string request = mode + "\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char c;
            while (reply.size() < 128 && ::read(fd, &c, 1) == 1 && c != '\n') reply += c;
        }
    }
    if (fd >= 0) ::close(fd);
    if (reply == "mode " + mode) return true;
    error = reply.empty() ? "the bridge control at " + socketPath + " did not answer: " + why
                          : "the bridge control answered: " + reply;
    return false;
}

int runTerminal(widgethost::WidgetHostSession& session, const std::string& pngDirectory) {
    ui::TerminalPresenter presenter(session.host().window(), {});
    presenter.setStatus(kKeys);
    // The widget's opened URLs (its long press) show in the status line.
    session.host().setOpenURLHandler([&](const std::string& url) {
        presenter.setStatus("opened " + url + " (the companion app)");
        return true;
    });
    int pngCount = 0;
    bool expanded = false;
    presenter.setKeyHandler([&](const ui::TerminalInputEvent& event) {
        if (event.kind != ui::TerminalInputEvent::Kind::Character) return;
        if (event.text == "e") {
            if (!ui::ExtensionContext::respondsToDisplayModes()) {
                presenter.setStatus("no display modes before system version 10.0");
                return;
            }
            expanded = !expanded;
            session.host().setActiveDisplayMode(expanded ? ui::WidgetDisplayMode::Expanded
                                                         : ui::WidgetDisplayMode::Compact);
            presenter.setStatus(expanded ? "expanded display mode" : "compact display mode");
        } else if (event.text == "w") {
            session.host().disappear();
            session.host().appear();
            presenter.setStatus("the widget disappeared and appeared again");
        } else if (event.text == "s") {
            const std::string folder = pngDirectory.empty() ? std::string(".") : pngDirectory;
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            std::string path = folder + "/widget-" + std::to_string(++pngCount) + ".png";
            presenter.setStatus(session.writePng(path) ? "wrote " + path
                                                       : "could not write " + path);
        } else {
            presenter.setStatus(kKeys);
        }
        presenter.requestRedraw();
    });
    presenter.setQuitHandler([] { pf::RunLoop::main().stop(); });
    if (!presenter.start()) {
        std::cerr << "widget-host: the input is no terminal; use --script\n";
        return 2;
    }
    pf::RunLoop::main().run();
    presenter.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    widgethost::SessionOptions options;
    std::string scriptPath;
    std::string pngDirectory;
    std::string bridgeControl;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--container") {
            ok = value(options.containerDirectory);
        } else if (arg == "--bundle") {
            ok = value(options.bundlePath);
        } else if (arg == "--device") {
            ok = value(options.deviceModel);
        } else if (arg == "--system-version") {
            ok = value(options.systemVersion);
        } else if (arg == "--script") {
            ok = value(scriptPath);
        } else if (arg == "--png-dir") {
            ok = value(pngDirectory);
        } else if (arg == "--bridge-control") {
            ok = value(bridgeControl);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << kUsage;
            return 2;
        }
    }
    std::string script;
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath);
        if (!in) {
            std::cerr << "widget-host: cannot read " << scriptPath << "\n";
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        script = text.str();
    }
    options.virtualClock = !scriptPath.empty();
    // In the terminal the output would scribble over the drawing: it goes nowhere.
    std::ostringstream discarded;
    std::ostream& out = scriptPath.empty() ? static_cast<std::ostream&>(discarded) : std::cout;
    widgethost::WidgetHostSession session(options, out);
    if (!session.isReady()) {
        std::cerr << "widget-host: " << session.error() << "\n";
        return 2;
    }
    if (scriptPath.empty()) return runTerminal(session, pngDirectory);
    widgethost::WidgetScript runner(session, std::cout);
    runner.setOutputDirectory(pngDirectory);
    if (!bridgeControl.empty()) {
        runner.setBridgeControl([&](const std::string& mode, std::string& error) {
            return setBridgeMode(bridgeControl, mode, error);
        });
    }
    return runner.run(script) ? 0 : 1;
}
