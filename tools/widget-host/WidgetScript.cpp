/*
 * Runs a line-based script against a WidgetHostSession. run splits the text into lines, drops
 * everything after '#' and trailing blanks, echoes each non-empty line as "> line" and passes it
 * to runCommand, stopping at the first failure with its line number. runCommand dispatches on the
 * first word, checks the argument count, and maps each command onto the session, its host, its
 * driver, the companion container or the bridge control callback. Errors come back as text through
 * the out-parameter.
 */
#include "tools/widget-host/WidgetScript.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tools/companion/CompanionContainer.h"
#include "tools/widget-host/WidgetHostSession.h"
#include "ui/ExtensionContext.h"

namespace widgethost {
namespace {

// Splits on any whitespace; a blank line gives an empty vector.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> result;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// Accepts only text that is entirely a number in [0, 1e6): "1.5" passes, while "2s", "-1" and ""
// fail.
bool parseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && !text.empty() && value >= 0 && value < 1e6;
}

}  // namespace

bool WidgetScript::run(std::string_view script) {
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // The <= runs a last line that has no trailing newline. A script ending in '\n' yields one
    // more, empty line, which is skipped, and an empty script succeeds.
    while (start <= script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos) end = script.size();
        std::string_view line = script.substr(start, end - start);
        ++lineNumber;
        // A '#' anywhere starts a comment, even inside a word.
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::string error;
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (!words(line).empty()) {
            out_ << "> " << std::string(line) << "\n";
            // lineNumber also counts blank and comment lines, so the reported number matches the
            // script's own line.
            if (!runCommand(line, error)) {
                out_ << "script error: line " << lineNumber << ": " << error << "\n";
                return false;
            }
        }
        start = end + 1;
    }
    out_.flush();
    return true;
}

bool WidgetScript::runCommand(std::string_view line, std::string& error) {
    const auto w = words(line);
    if (w.empty()) return true;
    const std::string& command = w[0];
    // count excludes the command itself, e.g. a bare "advance" gives "advance takes 1
    // argument(s)".
    auto needs = [&](std::size_t count) {
        if (w.size() == count + 1) return true;
        error = command + " takes " + std::to_string(count) + " argument(s)";
        return false;
    };
    // Script tiles count from 1 and the session's from 0, so "tap 2" asks for tile(1). "0" and
    // "1.5" are rejected before the session is asked.
    auto tileArgument = [&](std::shared_ptr<ui::CollectionViewCell>& tile) {
        double n = 0;
        if (!parseNumber(w[1], n) || n < 1 || n != static_cast<long>(n)) {
            error = "no tile " + w[1];
            return false;
        }
        tile = session_.tile(static_cast<long>(n) - 1);
        if (!tile) error = "no tile " + w[1] + " is shown";
        return tile != nullptr;
    };
    auto* driver = session_.driver();
    if (command == "tap" || command == "double-tap" || command == "long-press") {
        if (!needs(1)) return false;
        if (!driver) {
            error = command + " needs the virtual clock";
            return false;
        }
        std::shared_ptr<ui::CollectionViewCell> tile;
        if (!tileArgument(tile)) return false;
        if (command == "tap") {
            driver->tap(*tile);
            driver->advance(0.3);  // the single tap waits for the double tap to fail
        } else if (command == "double-tap") {
            driver->doubleTap(*tile);
            driver->advance(0.3);
        } else {
            driver->longPress(*tile);
        }
        return true;
    }
    if (command == "advance") {
        double seconds = 0;
        if (!needs(1)) return false;
        if (!parseNumber(w[1], seconds)) {
            error = "advance takes seconds, not " + w[1];
            return false;
        }
        session_.advance(seconds);
        return true;
    }
    if (command == "wait-idle") {
        if (!needs(0)) return false;
        if (!session_.waitIdle()) {
            error = "the widget is still busy";
            return false;
        }
        return true;
    }
    if (command == "dump") {
        if (!needs(0)) return false;
        out_ << session_.dump();
        return true;
    }
    if (command == "png") {
        // Words after the file name are allowed as a caption, so only a missing name is an
        // argument error.
        if (w.size() < 2) return needs(1);
        std::filesystem::path path = w[1];
        // Relative names go under the output directory, absolute ones are kept.
        if (path.is_relative() && !outputDirectory_.empty()) path = outputDirectory_ / path;
        std::error_code ec;
        // A failure to create the folder is not reported here; it shows up as writePng failing.
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        if (!session_.writePng(path.string())) {
            error = "could not write " + path.string();
            return false;
        }
        // What the picture shows: the script's words after the file name.
        std::string_view what = line;
        // Each pass skips leading blanks and then one word, e.g. "png  a.png   six tiles" leaves "
        // six tiles", and the trim below leaves "six tiles".
        for (int token = 0; token < 2; ++token) {  // past the command and the file name
            what.remove_prefix(std::min(what.size(), what.find_first_not_of(" \t")));
            what.remove_prefix(std::min(what.size(), what.find_first_of(" \t")));
        }
        what.remove_prefix(std::min(what.size(), what.find_first_not_of(" \t")));
        out_ << "wrote " << path.string();
        if (!what.empty()) out_ << ": " << what;
        // The second line is the session's own reading of the widget, so a caption can be checked
        // against what was actually shown.
        out_ << "\n    widget: " << session_.describe() << "\n";
        return true;
    }
    if (command == "reload") {
        if (!needs(0)) return false;
        session_.reload();
        return true;
    }
    if (command == "remove-scenes") {
        if (!needs(0)) return false;
        if (auto why = companion::removeScenes()) {
            error = *why;
            return false;
        }
        return true;
    }
    if (command == "bridge") {
        if (!needs(1)) return false;
        if (!bridgeControl_) {
            error = "no bridge control (--bridge-control)";
            return false;
        }
        // The callback judges the argument and fills error itself.
        return bridgeControl_(w[1], error);
    }
    if (command == "display-mode") {
        if (!needs(1)) return false;
        if (w[1] != "compact" && w[1] != "expanded") {
            error = "display-mode takes compact or expanded";
            return false;
        }
        session_.host().setActiveDisplayMode(w[1] == "compact" ? ui::WidgetDisplayMode::Compact
                                                               : ui::WidgetDisplayMode::Expanded);
        return true;
    }
    // These act on the current host only; unlike reload, no new controller is made.
    if (command == "disappear" || command == "appear") {
        if (!needs(0)) return false;
        if (command == "disappear") {
            session_.host().disappear();
        } else {
            session_.host().appear();
        }
        return true;
    }
    error = "unknown command " + command;
    return false;
}

}  // namespace widgethost
