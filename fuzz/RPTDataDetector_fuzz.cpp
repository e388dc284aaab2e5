// The attributed label's data detectors over arbitrary text (message texts come from the
// feedback service): every match must lie inside the text, in order and without overlap, and
// the label must lay the text out and map its links without a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reporting/text/RPTAttributedLabel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const auto detector = RPTDataDetector::dataDetectorWithTypes(2104);
    const RPTAttributedString attributed(text);
    std::size_t end = 0;
    for (const auto& match : detector->matchesInString(attributed.string())) {
        if (match.range.location < end || match.range.end() > attributed.length()) std::abort();
        end = match.range.end();
    }
    auto label = std::make_shared<RPTAttributedLabel>(ui::Rect(0, 0, 120, 60));
    label->setNumberOfLines(3);
    label->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    label->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
    label->setText(text);
    (void)label->drawnLines(label->bounds());
    for (double y = 0; y < 60; y += 7) (void)label->linkAtPoint({50, y});
    return 0;
}
