/*
 * Converts raw terminal bytes into TerminalInputEvent values. feed appends the bytes to pending_
 * and runs parseOne repeatedly, and each call consumes one event's bytes, consumes junk silently,
 * or returns 0 to wait for more input. flush runs the same parse with final set, so incomplete
 * sequences are consumed instead of waited on. discarding_ carries an over-long CSI across feeds
 * until its final byte arrives.
 */
#include "ui/terminal/TerminalInputParser.h"

#include <charconv>

namespace ui {

namespace {

using Event = TerminalInputEvent;

// A continuation byte (0x80 to 0xBF) or a byte of 0xF8 or above gives 0, which the caller drops as
// a stray byte.
std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if ((lead & 0xf8) == 0xf0) return 4;
    return 0;  // a continuation byte or invalid lead
}

// "b;x;y" of an SGR mouse report.
bool parseMouse(std::string_view body, char final, Event& e) {
    // Holds the three fields in order: button code, column and row.
    int values[3];
    std::size_t at = 0;
    // The first two fields must end in ';' and the last runs to the end of the body. Each field
    // must be only digits and lie in 0..100000, so overflow and a sign are both rejected.
    for (int i = 0; i < 3; ++i) {
        std::size_t end = body.find(';', at);
        if (i < 2 && end == std::string_view::npos) return false;
        if (i == 2) end = body.size();
        auto [ptr, ec] = std::from_chars(body.data() + at, body.data() + end, values[i]);
        if (ec != std::errc() || ptr != body.data() + end || values[i] < 0 || values[i] > 100000)
            return false;
        at = end + 1;
    }
    int b = values[0];
    e.kind = Event::Kind::Mouse;
    // Reports are 1-based; a 0 in either coordinate becomes negative and is rejected.
    e.column = values[1] - 1;
    e.row = values[2] - 1;
    if (e.column < 0 || e.row < 0) return false;
    e.button = b & 3;
    // Bit 64 marks a wheel event, with the low bit choosing down. Bit 32 marks motion, where a
    // button code of 3 means no button is held: 35 is a Move and 32 is a Drag. Otherwise a final
    // 'M' is a press and 'm' a release.
    if (b & 64) {
        e.action = (b & 1) ? Event::MouseAction::WheelDown : Event::MouseAction::WheelUp;
    } else if (b & 32) {
        e.action = (b & 3) == 3 ? Event::MouseAction::Move : Event::MouseAction::Drag;
    } else {
        e.action = final == 'M' ? Event::MouseAction::Press : Event::MouseAction::Release;
    }
    return true;
}

}  // namespace

// Parsing stops at the first incomplete sequence, and the rest stays in pending_ for the next
// feed.
std::vector<Event> TerminalInputParser::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<Event> out;
    while (!pending_.empty()) {
        std::size_t used = parseOne(out, false);
        if (used == 0) break;
        pending_.erase(0, used);
    }
    if (pending_.size() > kMaxSequence) pending_.clear();  // never completes: drop it
    return out;
}

// A return of 0 under final drops all of pending_, so this loop always ends with an empty buffer.
std::vector<Event> TerminalInputParser::flush() {
    std::vector<Event> out;
    while (!pending_.empty()) {
        std::size_t used = parseOne(out, true);
        pending_.erase(0, used == 0 ? pending_.size() : used);
    }
    return out;
}

std::size_t TerminalInputParser::parseOne(std::vector<Event>& out, bool final) {
    const std::string& s = pending_;
    // Consumes parameter and intermediate bytes (0x20 to 0x3F) and ends on the first byte outside
    // that range, which is taken as the final byte and consumed as well.
    if (discarding_) {
        // The rest of an over-long control sequence, up to and with its final byte.
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i++]);
            if (b < 0x20 || b > 0x3f) {
                discarding_ = false;
                break;
            }
        }
        return i;
    }
    auto c = static_cast<unsigned char>(s[0]);
    Event e;
    if (c == 0x1b) {
        // A lone ESC waits for more bytes, since it may begin a sequence. Only flush turns it into
        // the Escape key.
        if (s.size() == 1) {
            if (!final) return 0;
            e.kind = Event::Kind::Escape;
            out.push_back(e);
            return 1;
        }
        char kind = s[1];
        if (kind == 'O') {  // SS3 arrows
            // An incomplete SS3 is dropped under final. An SS3 with a letter other than A to D is
            // consumed without an event.
            if (s.size() < 3) return final ? 2 : 0;
            switch (s[2]) {
                case 'A':
                    e.kind = Event::Kind::Up;
                    break;
                case 'B':
                    e.kind = Event::Kind::Down;
                    break;
                case 'C':
                    e.kind = Event::Kind::Right;
                    break;
                case 'D':
                    e.kind = Event::Kind::Left;
                    break;
                default:
                    return 3;
            }
            out.push_back(e);
            return 3;
        }
        if (kind != '[') {
            e.kind = Event::Kind::Escape;  // ESC then something else: Escape, the rest parses next
            out.push_back(e);
            return 1;
        }
        // CSI: parameters and intermediates up to a final byte 0x40..0x7e.
        std::size_t i = 2;
        // The scan is bounded by kMaxSequence, so a long run of parameter bytes switches to
        // discarding instead of growing pending_.
        while (i < s.size() && i < kMaxSequence) {
            auto b = static_cast<unsigned char>(s[i]);
            if (b >= 0x40 && b <= 0x7e) break;
            // ESC [ and the parameters so far are dropped, while the offending byte stays to be
            // parsed as the next input.
            if (b < 0x20 || b > 0x3f) return i;  // not a CSI byte: drop what came so far
            ++i;
        }
        if (i >= kMaxSequence) {
            discarding_ = true;
            return i;
        }
        // An incomplete CSI waits for more input; under final it is dropped whole.
        if (i >= s.size()) return final ? s.size() : 0;
        char fin = s[i];
        std::string_view params(s.data() + 2, i - 2);
        if (!params.empty() && params[0] == '<' && (fin == 'M' || fin == 'm')) {
            if (parseMouse(params.substr(1), fin, e)) out.push_back(e);
            return i + 1;
        }
        // Only unparameterised arrows and a parameter of "1" count. Forms such as "1;5A" are
        // consumed without an event.
        if (params.empty() || params == "1") {
            switch (fin) {
                case 'A':
                    e.kind = Event::Kind::Up;
                    break;
                case 'B':
                    e.kind = Event::Kind::Down;
                    break;
                case 'C':
                    e.kind = Event::Kind::Right;
                    break;
                case 'D':
                    e.kind = Event::Kind::Left;
                    break;
                default:
                    return i + 1;
            }
            out.push_back(e);
        }
        return i + 1;
    }
    if (c == '\r' || c == '\n') {
        e.kind = Event::Kind::Enter;
        out.push_back(e);
        // CR LF is one Enter.
        return (c == '\r' && s.size() > 1 && s[1] == '\n') ? 2 : 1;
    }
    if (c == 0x7f || c == 0x08) {
        e.kind = Event::Kind::Backspace;
        out.push_back(e);
        return 1;
    }
    if (c == '\t') {
        e.kind = Event::Kind::Tab;
        out.push_back(e);
        return 1;
    }
    // Ctrl plus a letter arrives as 1 to 26, so 0x03 gives "c". NUL gives "@". Tab, CR, LF,
    // backspace and ESC are all handled before this point.
    if (c < 0x20) {
        e.kind = Event::Kind::Control;
        e.text = std::string(1, static_cast<char>('a' + c - 1));
        if (c == 0) e.text = "@";
        out.push_back(e);
        return 1;
    }
    std::size_t n = utf8Length(c);
    if (n == 0) return 1;  // stray byte
    // A truncated character waits for its remaining bytes, or is dropped under final.
    if (s.size() < n) return final ? s.size() : 0;
    for (std::size_t k = 1; k < n; ++k) {
        // The lead byte and the valid continuations before the bad byte are dropped, and the bad
        // byte is parsed next.
        if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80) return k;  // broken: drop the lead
    }
    e.kind = Event::Kind::Character;
    e.text = s.substr(0, n);
    out.push_back(e);
    return n;
}

}  // namespace ui
