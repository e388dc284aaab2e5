// widget-host: runs the widget as the operating system would, against the settings and scenes
// of a container the companion seeded. In a terminal: the widget drawn in character cells,
// touched with the mouse or the keys (arrows, Enter, "d" double tap, "l" long press), "e"
// switches the display mode, "w" lets the widget disappear and reappear, "s" writes a PNG,
// "q" quits. With --script FILE: the script runs on the virtual clock (see WidgetScript.h)
// and the program exits non-zero on a script error.

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/RunLoop.h"
#include "tools/widget-host/WidgetHostSession.h"
#include "tools/widget-host/WidgetScript.h"
#include "ui/terminal/TerminalPresenter.h"

namespace {

constexpr const char* kUsage =
    "usage: widget-host [--container DIR] [--bundle DIR] [--device MODEL]\n"
    "                   [--system-version VERSION] [--script FILE] [--png-dir DIR]\n";

int runTerminal(widgethost::WidgetHostSession& session, const std::string& pngDirectory) {
    ui::TerminalPresenter presenter(session.host().window(), {});
    int pngCount = 0;
    bool expanded = false;
    std::string status;
    presenter.setKeyHandler([&](const ui::TerminalInputEvent& event) {
        if (event.kind != ui::TerminalInputEvent::Kind::Character) return;
        if (event.text == "e") {
            expanded = !expanded;
            session.host().setActiveDisplayMode(expanded ? ui::WidgetDisplayMode::Expanded
                                                         : ui::WidgetDisplayMode::Compact);
        } else if (event.text == "w") {
            session.host().disappear();
            session.host().appear();
        } else if (event.text == "s") {
            std::string path = (pngDirectory.empty() ? std::string(".") : pngDirectory) +
                               "/widget-" + std::to_string(++pngCount) + ".png";
            session.writePng(path);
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
    return runner.run(script) ? 0 : 1;
}
