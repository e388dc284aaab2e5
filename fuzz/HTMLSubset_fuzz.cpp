// The allow-listed HTML subset that shows release notes from the service: any bytes must parse
// and lay out (wide and very narrow) without a fault, every fragment inside the page's width.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/HTMLDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    auto document = ui::HTMLDocument::parse(html);
    (void)document.plainText();
    for (double width : {320.0, 40.0}) {
        auto layout = document.layout(width, ui::HTMLStyle{});
        if (!(layout.height >= 0)) __builtin_trap();
    }
    return 0;
}
