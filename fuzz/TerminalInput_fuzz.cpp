// Feeds arbitrary bytes, split in two reads, to the terminal input parser: whatever comes out
// is well formed (mouse cells not negative, characters one to four bytes) and nothing grows
// without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/terminal/TerminalInputParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t cut = size ? data[0] % (size + 1) : 0;
    ui::TerminalInputParser parser;
    auto check = [](const std::vector<ui::TerminalInputEvent>& events) {
        for (const auto& e : events) {
            if (e.kind == ui::TerminalInputEvent::Kind::Mouse && (e.column < 0 || e.row < 0))
                std::abort();
            if (e.kind == ui::TerminalInputEvent::Kind::Character &&
                (e.text.empty() || e.text.size() > 4)) {
                std::abort();
            }
        }
    };
    check(parser.feed(bytes.substr(0, cut)));
    check(parser.feed(bytes.substr(cut)));
    check(parser.flush());
    if (parser.hasPending()) std::abort();
    return 0;
}
