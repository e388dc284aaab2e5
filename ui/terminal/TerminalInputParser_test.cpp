/*
 * Tests TerminalInputParser in two ways. One table of whole inputs checks the exact events each
 * gives and that nothing stays pending. A sequence of feeds checks a mouse report split across
 * calls, a lone ESC turned into Escape by flush, and an over-long CSI discarded until its final
 * byte.
 */
#include "ui/terminal/TerminalInputParser.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

using Event = TerminalInputEvent;
using Kind = Event::Kind;

// Every field not set here keeps its default, and the event comparison checks those defaults as
// well.
Event key(Kind kind, std::string text = {}) {
    Event e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

// The column and row are 0-based, so the report "5;3" expects column 4 and row 2.
Event mouse(Event::MouseAction action, int column, int row, int button = 0) {
    Event e;
    e.kind = Kind::Mouse;
    e.action = action;
    e.column = column;
    e.row = row;
    e.button = button;
    return e;
}

TEST(TerminalInputParserTest, ParsesKeysArrowsAndSgrMouse) {
    struct Case {
        std::string bytes;
        std::vector<Event> events;
    } cases[] = {
        {"q", {key(Kind::Character, "q")}},
        {"\xc3\xa9\xe2\x97\x90",
         {key(Kind::Character, "\xc3\xa9"), key(Kind::Character, "\xe2\x97\x90")}},
        {"\r\n\r", {key(Kind::Enter), key(Kind::Enter)}},
        {"\x7f\t\x03", {key(Kind::Backspace), key(Kind::Tab), key(Kind::Control, "c")}},
        {"\x1b[A\x1b[B\x1bOC\x1b[1D",
         {key(Kind::Up), key(Kind::Down), key(Kind::Right), key(Kind::Left)}},
        {"\x1b[<0;5;3M\x1b[<32;6;3M\x1b[<0;6;3m",
         {mouse(Event::MouseAction::Press, 4, 2), mouse(Event::MouseAction::Drag, 5, 2),
          mouse(Event::MouseAction::Release, 5, 2)}},
        {"\x1b[<64;1;1M\x1b[<2;1;1M",
         {mouse(Event::MouseAction::WheelUp, 0, 0), mouse(Event::MouseAction::Press, 0, 0, 2)}},
        // Unknown or broken sequences are dropped; what follows still parses.
        {"\x1b[5~x", {key(Kind::Character, "x")}},
        {"\x1b[<0;0;1Mx", {key(Kind::Character, "x")}},
        {"\x1b[<0;99999999999;1Mx", {key(Kind::Character, "x")}},
        {"\x80\xc3x", {key(Kind::Character, "x")}},
        {"\x1bx", {key(Kind::Escape), key(Kind::Character, "x")}},
    };
    // Each case uses a fresh parser, so no state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TerminalInputParser parser;
        EXPECT_EQ(parser.feed(c.bytes), c.events);
        EXPECT_FALSE(parser.hasPending());
    }
}

TEST(TerminalInputParserTest, KeepsPartialSequencesAndCapsTheirLength) {
    TerminalInputParser parser;
    // No event appears until the final 'M' arrives. The report "0;1;2" then gives column 0 and row
    // 1.
    EXPECT_TRUE(parser.feed("\x1b[<0;1").empty());
    EXPECT_TRUE(parser.feed(";2").empty());
    EXPECT_EQ(parser.feed("M"), std::vector<Event>{mouse(Event::MouseAction::Press, 0, 1)});
    EXPECT_TRUE(parser.feed("\x1b").empty());
    EXPECT_EQ(parser.flush(), std::vector<Event>{key(Kind::Escape)});
    // A sequence that never ends is dropped once it is longer than any real one.
    EXPECT_TRUE(parser.feed("\x1b[" + std::string(40, '1')).empty());
    EXPECT_TRUE(parser.feed("1;2z").empty());  // its final byte ends it
    EXPECT_EQ(parser.feed("y"), std::vector<Event>{key(Kind::Character, "y")});
}

}  // namespace
}  // namespace ui
