#pragma once

// Runs a widget script against a WidgetHostSession, one command a line ("#" starts a
// comment): "tap N", "double-tap N", "long-press N" (tiles numbered from 1; a tap includes
// the 0.3 s the grid waits to rule out a double tap), "advance S" (seconds on the virtual
// clock), "wait-idle", "dump", "png FILE", "display-mode compact|expanded", "disappear",
// "appear". Prints dumps and the written PNGs; stops at the first error. Main thread only.

#include <ostream>
#include <string>
#include <string_view>

namespace widgethost {

class WidgetHostSession;

class WidgetScript {
public:
    WidgetScript(WidgetHostSession& session, std::ostream& out) : session_(session), out_(out) {}

    // Runs every line; false at the first error, with "script error: line N: ..." printed.
    bool run(std::string_view script);
    // Runs one command; false with the reason on error.
    bool runCommand(std::string_view line, std::string& error);

    // Relative PNG paths are taken below this folder (the current one when empty).
    void setOutputDirectory(std::string directory) { outputDirectory_ = std::move(directory); }

private:
    WidgetHostSession& session_;
    std::ostream& out_;
    std::string outputDirectory_;
};

}  // namespace widgethost
