#pragma once

// A small allow-listed subset of HTML, read into blocks of styled text and laid out in a
// width: p, br, b, strong, i, em, small, ul, ol, li, span with "float:right", and div with
// "min-height" and "text-align:center", plus character entities. Every other tag is dropped
// and its text kept; comments and declarations are dropped; nothing is run, loaded or followed.
// Markup is outside input: parsing never fails, only degrades. A value; main thread (layout
// measures with the font metrics in force).
//
// Example:
//   auto document = ui::HTMLDocument::parse("<p><b>1.2</b><br/>Fixes</p>");
//   ui::HTMLLayout layout = document.layout(320, ui::HTMLStyle{});
//   double height = layout.height;

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Color.h"
#include "ui/Font.h"
#include "ui/Geometry.h"

namespace ui {

// The page's look: the base font size, text colour, the body's outer and inner spacing and
// the indent of lists.
struct HTMLStyle {
    double fontSize = 13;
    Color textColor = Color::colorWithRed(0x62 / 255.0, 0x62 / 255.0, 0x62 / 255.0, 1);
    double bodyMargin = 8;
    double bodyPadding = 8;
    double listIndent = 18;
};

// One piece of text with its look.
struct HTMLRun {
    std::string text = {};
    bool bold = false;
    bool italic = false;
    bool small = false;
    bool floatRight = false;
    bool lineBreak = false;  // a <br>: the text is empty
};

struct HTMLBlock {
    enum class Kind { Text, Paragraph, ListItem, Division };
    Kind kind = Kind::Text;
    std::vector<HTMLRun> runs = {};
    std::string marker = {};  // a list item's bullet or number
    int listDepth = 0;
    double minHeight = 0;
    bool centered = false;
    // Space above and below, in units of the font size (collapsed between blocks).
    double marginTop = 0;
    double marginBottom = 0;
};

// One laid-out piece of text: where its line box starts, and its text and font as places in
// its layout's text and fonts (a narrow page gives a fragment per character, so a fragment
// stays small and shares what it can).
struct HTMLFragment {
    Rect frame;
    std::uint32_t textOffset = 0;
    std::uint32_t textLength = 0;
    std::uint32_t font = 0;  // index into HTMLLayout::fonts
};

struct HTMLLayout {
    std::vector<HTMLFragment> fragments;
    std::vector<Font> fonts;  // each font of the page once
    std::string text;         // the page's text, markers included, that fragments point into
    double width = 0;
    double height = 0;  // the whole page, spacing included

    std::string_view textOf(const HTMLFragment& fragment) const {
        return std::string_view(text).substr(fragment.textOffset, fragment.textLength);
    }
    const Font& fontOf(const HTMLFragment& fragment) const { return fonts[fragment.font]; }
};

class HTMLDocument {
public:
    // Reads the markup; never fails.
    static HTMLDocument parse(std::string_view html);

    const std::vector<HTMLBlock>& blocks() const { return blocks_; }
    // The text of every block, blocks separated by "\n" (tests and accessibility).
    std::string plainText() const;
    // Lays the blocks out in the width (the page's width, spacing included).
    HTMLLayout layout(double width, const HTMLStyle& style) const;

    // The text with "&", "<", ">", '"' and "'" written as entities, for values put into markup.
    static std::string escape(std::string_view text);

private:
    std::vector<HTMLBlock> blocks_;
};

}  // namespace ui
