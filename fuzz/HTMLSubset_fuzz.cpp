// The allow-listed HTML subset that shows release notes from the service: any bytes must parse
// and lay out (wide, narrow, and narrower than the page's spacing) without a fault, every
// fragment inside the page and its text and font inside the layout's.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/HTMLDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    auto document = ui::HTMLDocument::parse(html);
    (void)document.plainText();
    for (double width : {320.0, 40.0, 33.0, 20.0, 10.0, 1.0}) {
        auto layout = document.layout(width, ui::HTMLStyle{});
        if (!(layout.height >= 0)) __builtin_trap();
        for (const ui::HTMLFragment& fragment : layout.fragments) {
            const ui::Rect& frame = fragment.frame;
            if (!(frame.minX() >= 0 && frame.maxX() <= width + 1e-9 && frame.minY() >= 0 &&
                  frame.maxY() <= layout.height)) {
                __builtin_trap();
            }
            if (fragment.textLength == 0 ||
                std::size_t{fragment.textOffset} + fragment.textLength > layout.text.size() ||
                fragment.font >= layout.fonts.size()) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
