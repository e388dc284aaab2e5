#include "ui/HTMLDocument.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>

#include "platform/Text.h"

namespace ui {

namespace {

// Deepest nesting of inline elements and lists that is tracked; deeper markup keeps the look
// of the last tracked level.
constexpr std::size_t kMaxDepth = 64;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, cp);
    out.append(bytes, length);
}

// The character of an entity body ("amp", "#39", "#x2F"), or none.
std::optional<std::uint32_t> entityValue(std::string_view name) {
    static const std::pair<std::string_view, std::uint32_t> kNamed[] = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},
        {"apos", '\''},    {"nbsp", 0xA0},    {"hellip", 0x2026}, {"mdash", 0x2014},
        {"ndash", 0x2013}, {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122},
        {"bull", 0x2022},  {"laquo", 0xAB},   {"raquo", 0xBB},    {"lsquo", 0x2018},
        {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    };
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && std::isxdigit(static_cast<unsigned char>(c))) {
                digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
            } else {
                return std::nullopt;
            }
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            if (value > 0x10FFFF) value = 0x110000;  // kept out of range, replaced below
        }
        return value;
    }
    for (const auto& [entity, value] : kNamed) {
        if (entity == name) return value;
    }
    return std::nullopt;
}

// Longest entity body looked at ("#x10FFFF" and the named ones fit); the ';' is searched for
// only that far, so a text of '&' without ';' costs one short look per '&'.
constexpr std::size_t kMaxEntityBody = 9;

std::string decodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i + 1)) {
        const std::string_view body = text.substr(i + 1, kMaxEntityBody + 1);
        const std::size_t semi = body.find(';');
        if (semi == std::string_view::npos) continue;
        if (auto value = entityValue(body.substr(0, semi))) {
            out.append(text.substr(copied, i - copied));
            appendUtf8(out, *value);
            i += semi + 1;
            copied = i + 1;
        }
    }
    out.append(text.substr(copied));
    return out;
}

struct Tag {
    std::string name;
    bool closing = false;
    bool selfClosing = false;
    std::string style;
};

// Reads the tag starting at text[pos] == '<'; advances pos past it. None when '<' does not
// open a tag (then it is text).
std::optional<Tag> readTag(std::string_view text, std::size_t& pos) {
    std::size_t i = pos + 1;
    Tag tag;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const std::size_t nameStart = i;
    while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
    if (i == nameStart || !std::isalpha(static_cast<unsigned char>(text[nameStart])))
        return std::nullopt;
    tag.name = lower(text.substr(nameStart, i - nameStart));
    // Attributes up to the closing '>', quotes respected.
    while (i < text.size() && text[i] != '>') {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '/') {
            if (text[i] == '/') tag.selfClosing = true;
            ++i;
            continue;
        }
        tag.selfClosing = false;
        const std::size_t attrStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != '>' &&
               !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        const std::string attr = lower(text.substr(attrStart, i - attrStart));
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                const std::size_t end = text.find(quote, i);
                const std::size_t stop = end == std::string_view::npos ? text.size() : end;
                value = text.substr(i, stop - i);
                i = stop == text.size() ? stop : stop + 1;
            } else {
                const std::size_t valueStart = i;
                while (i < text.size() && text[i] != '>' &&
                       !std::isspace(static_cast<unsigned char>(text[i])))
                    ++i;
                value = text.substr(valueStart, i - valueStart);
            }
        }
        if (attr == "style") tag.style = decodeEntities(value);
    }
    pos = i < text.size() ? i + 1 : text.size();
    return tag;
}

struct StyleDecl {
    bool floatRight = false;
    bool centered = false;
    double minHeight = 0;
};

StyleDecl readStyle(std::string_view style) {
    StyleDecl decl;
    while (!style.empty()) {
        const std::size_t semi = style.find(';');
        std::string_view item = style.substr(0, semi);
        style = semi == std::string_view::npos ? std::string_view{} : style.substr(semi + 1);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key = lower(trim(item.substr(0, colon)));
        const std::string value = lower(trim(item.substr(colon + 1)));
        if (key == "float") {
            decl.floatRight = value == "right";
        } else if (key == "text-align") {
            decl.centered = value == "center";
        } else if (key == "min-height") {
            // A length in px (or without a unit); anything else is ignored.
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            const std::string_view unit = trim(std::string_view(end));
            if (end != value.c_str() && (unit.empty() || unit == "px") && number > 0 &&
                number < 100000) {
                decl.minHeight = number;
            }
        }
    }
    return decl;
}

class Builder {
public:
    void text(std::string_view raw) {
        const std::string decoded = decodeEntities(raw);
        std::string collapsed;
        bool space = false;
        for (char c : decoded) {
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
                space = true;
                continue;
            }
            if (space) collapsed += ' ';
            space = false;
            collapsed += c;
        }
        if (space) collapsed += ' ';
        if (collapsed.empty()) return;
        HTMLBlock& block = current();
        if (atLineStart(block) && collapsed.front() == ' ') collapsed.erase(0, 1);
        if (collapsed.empty()) return;
        HTMLRun& run = runForStyle(block);
        run.text += collapsed;
    }

    void tag(const Tag& tag) {
        const std::string& name = tag.name;
        if (name == "br") {
            if (!tag.closing) current().runs.push_back(HTMLRun{.lineBreak = true});
            return;
        }
        if (name == "p") {
            closeBlock();
            if (!tag.closing) open(HTMLBlock{.kind = HTMLBlock::Kind::Paragraph}, 1, 1);
            return;
        }
        if (name == "div") {
            closeBlock();
            if (!tag.closing) {
                const StyleDecl decl = readStyle(tag.style);
                open(HTMLBlock{.kind = HTMLBlock::Kind::Division,
                               .minHeight = decl.minHeight,
                               .centered = decl.centered},
                     0, 0);
            }
            return;
        }
        if (name == "ul" || name == "ol") {
            closeBlock();
            if (!tag.closing) {
                if (lists_.size() < kMaxDepth) lists_.push_back({name == "ol", 0});
                listOpened_ = true;
            } else if (!lists_.empty()) {
                lists_.pop_back();
                if (!blocks_.empty()) blocks_.back().marginBottom = 1;
            }
            return;
        }
        if (name == "li") {
            closeBlock();
            if (tag.closing) return;
            HTMLBlock item{.kind = HTMLBlock::Kind::ListItem};
            item.listDepth = std::max<int>(1, static_cast<int>(lists_.size()));
            if (!lists_.empty() && lists_.back().ordered) {
                item.marker = std::to_string(++lists_.back().counter) + ".";
            } else {
                item.marker = "\xE2\x80\xA2";  // •
            }
            open(std::move(item), listOpened_ ? 1 : 0, 0);
            listOpened_ = false;
            return;
        }
        if (name == "b" || name == "strong" || name == "i" || name == "em" || name == "small" ||
            name == "span") {
            if (tag.selfClosing) return;
            if (!tag.closing) {
                if (inline_.size() < kMaxDepth) {
                    inline_.push_back({name, name == "span" && readStyle(tag.style).floatRight});
                }
                return;
            }
            for (std::size_t i = inline_.size(); i-- > 0;) {
                if (inline_[i].name == name) {
                    inline_.resize(i);
                    break;
                }
            }
        }
        // Every other tag is dropped; its text stays.
    }

    std::vector<HTMLBlock> finish() {
        closeBlock();
        return std::move(blocks_);
    }

private:
    struct List {
        bool ordered;
        int counter;
    };
    struct Inline {
        std::string name;
        bool floatRight;
    };

    HTMLBlock& current() {
        if (!open_) {
            HTMLBlock block;
            block.listDepth = static_cast<int>(lists_.size());
            open(std::move(block), 0, 0);
        }
        return *open_;
    }

    void open(HTMLBlock block, double marginTop, double marginBottom) {
        block.marginTop = marginTop;
        block.marginBottom = marginBottom;
        open_ = std::move(block);
    }

    void closeBlock() {
        if (!open_) return;
        HTMLBlock block = std::move(*open_);
        open_.reset();
        while (!block.runs.empty() && !block.runs.back().lineBreak) {
            std::string& text = block.runs.back().text;
            if (!text.empty() && text.back() == ' ') text.pop_back();
            if (!text.empty()) break;
            block.runs.pop_back();
        }
        const bool hasText =
            std::any_of(block.runs.begin(), block.runs.end(),
                        [](const HTMLRun& r) { return !r.text.empty() || r.lineBreak; });
        if (!hasText && block.kind != HTMLBlock::Kind::ListItem && block.minHeight == 0) return;
        blocks_.push_back(std::move(block));
    }

    bool atLineStart(const HTMLBlock& block) const {
        for (auto it = block.runs.rbegin(); it != block.runs.rend(); ++it) {
            if (it->lineBreak) return true;
            if (!it->text.empty()) return it->text.back() == ' ';
        }
        return true;
    }

    HTMLRun& runForStyle(HTMLBlock& block) {
        HTMLRun style;
        for (const Inline& element : inline_) {
            if (element.name == "b" || element.name == "strong") style.bold = true;
            if (element.name == "i" || element.name == "em") style.italic = true;
            if (element.name == "small") style.small = true;
            if (element.floatRight) style.floatRight = true;
        }
        if (!block.runs.empty()) {
            HTMLRun& last = block.runs.back();
            if (!last.lineBreak && last.bold == style.bold && last.italic == style.italic &&
                last.small == style.small && last.floatRight == style.floatRight) {
                return last;
            }
        }
        block.runs.push_back(style);
        return block.runs.back();
    }

    std::vector<HTMLBlock> blocks_;
    std::optional<HTMLBlock> open_;
    std::vector<List> lists_;
    std::vector<Inline> inline_;
    bool listOpened_ = false;
};

// Which of a page's fonts a run takes: its size (small or not) and its face.
std::size_t fontKind(const HTMLRun& run) {
    return (run.small ? 3 : 0) + (run.bold ? 1 : run.italic ? 2 : 0);
}

Font fontOfKind(std::size_t kind, const HTMLStyle& style) {
    const double size = kind >= 3 ? style.fontSize * 5 / 6 : style.fontSize;
    if (kind % 3 == 1) return Font::boldSystemFontOfSize(size);
    if (kind % 3 == 2) return Font::italicSystemFontOfSize(size);
    return Font::systemFontOfSize(size);
}

// Byte length of the UTF-8 sequence starting at text[i] (1 for a stray byte).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    return std::max<std::size_t>(1, pf::text::utf8SequenceLength(text.substr(i)));
}

// The fonts of one layout (kept in its list of fonts, named by their index there) and their
// measures, each asked of the metrics once per font. Printable ASCII is measured once per
// character and font and summed (the metrics advance such text character by character,
// without kerning), so a text of a million characters costs a million additions rather than a
// million calls into the metrics; other text is measured whole.
class Widths {
public:
    explicit Widths(std::vector<Font>& fonts) : fonts_(fonts) {}

    // The font's index in the layout's fonts; added when new.
    std::uint32_t indexOf(const Font& font) {
        for (std::size_t i = 0; i < fonts_.size(); ++i) {
            if (fonts_[i] == font) return static_cast<std::uint32_t>(i);
        }
        fonts_.push_back(font);
        Table table{font.ascender(), font.lineHeight(), {}, {}};
        table.ascii.fill(std::numeric_limits<double>::quiet_NaN());
        tables_.push_back(std::move(table));
        return static_cast<std::uint32_t>(fonts_.size() - 1);
    }

    double ascender(std::uint32_t font) const { return tables_[font].ascender; }
    double lineHeight(std::uint32_t font) const { return tables_[font].lineHeight; }

    double of(std::string_view text, std::uint32_t font) {
        Table& table = tables_[font];
        double width = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x20 || byte >= 0x7F) {
                if (text.size() <= 4 && sequenceLength(text, 0) == text.size()) {
                    // One character (a long word is broken one at a time): measured once.
                    std::uint32_t key = 0;
                    for (char c : text) key = key << 8 | static_cast<unsigned char>(c);
                    auto [it, added] = table.other.try_emplace(key, 0);
                    if (added) it->second = fonts_[font].widthOfText(text);
                    return it->second;
                }
                return fonts_[font].widthOfText(text);
            }
            double& known = table.ascii[byte];
            if (std::isnan(known)) known = fonts_[font].widthOfText(text.substr(i, 1));
            width += known;
        }
        return width;
    }

private:
    struct Table {
        double ascender;
        double lineHeight;
        std::array<double, 0x80> ascii;
        std::unordered_map<std::uint32_t, double> other;
    };

    std::vector<Font>& fonts_;
    std::vector<Table> tables_;  // a handful: one per font of the page
};

// Breaks a block's words into lines. Words are places in the layout's text; fragments go
// straight into the layout's list. The current line is the tail from lineStart_, finished
// (blanks trimmed, moved down to its baseline, centred, cut at the page's edge) when the next
// line starts. A right float takes the right end of the line it comes on when it fits beside
// what that line holds; else, as in a browser, it waits for the next line (the words after it
// go on where they are) and later floats wait behind it.
class LineBreaker {
public:
    LineBreaker(HTMLLayout& out, Widths& widths, double left, double right, double page, double top,
                std::uint32_t base, bool centered)
        : out_(out),
          fragments_(out.fragments),
          widths_(widths),
          left_(left),
          right_(right),
          limit_(right),
          page_(page),
          y_(top),
          base_(base),
          centered_(centered),
          lineStart_(out.fragments.size()) {
        x_ = left_;
    }

    // The text at [offset, offset + length): a word and the blank after it, if any.
    void word(std::size_t offset, std::size_t length, std::uint32_t font) {
        const std::string_view text = std::string_view(out_.text).substr(offset, length);
        const std::string_view visible =
            text.ends_with(' ') ? text.substr(0, text.size() - 1) : text;
        const double visibleWidth = widths_.of(visible, font);
        const double width =
            visible.size() == text.size() ? visibleWidth : visibleWidth + widths_.of(" ", font);
        // Below the line when it does not fit beside the line's words, or beside its floats
        // when a whole line would take it (a longer word breaks beside them).
        while (x_ + visibleWidth > limit_ &&
               (x_ > left_ || (limit_ < right_ && visibleWidth <= right_ - left_))) {
            newLine();
        }
        if (x_ == left_ && text == " ") return;  // no blank at a line's start
        if (visibleWidth > limit_ - left_) {
            // Longer than a whole line: broken between characters, each measured once.
            std::size_t i = 0;
            while (i < text.size()) {
                std::size_t end = i;
                double used = 0;
                while (end < text.size()) {
                    const std::size_t n = sequenceLength(text, end);
                    const double w = widths_.of(text.substr(end, n), font);
                    if (x_ + used + w > limit_) {
                        if (end > i) break;
                        // Not even one character beside the line's floats: below them.
                        if (limit_ < right_) {
                            newLine();
                            continue;
                        }
                    }
                    used += w;
                    end += n;
                }
                place(offset + i, end - i, font, used);
                i = end;
                if (i < text.size()) newLine();
            }
            return;
        }
        place(offset, length, font, width);
    }

    // Floats the text at the right; false, with nothing placed, when it is wider than a whole
    // line (floated, it would stick out of the page).
    bool floatRight(std::size_t offset, std::size_t length, std::uint32_t font) {
        const double width = widths_.of(std::string_view(out_.text).substr(offset, length), font);
        if (width > right_ - left_) return false;
        waiting_.push_back({offset, length, font, width});
        placeFloats();
        return true;
    }

    void lineBreak() { newLine(true); }

    // Ends the last line, and lines of floats still waiting; returns the bottom of the text.
    double finish() {
        while (lineStart_ < fragments_.size()) newLine();
        return y_;
    }

private:
    struct Float {
        std::size_t offset, length;
        std::uint32_t font;
        double width;
    };

    HTMLFragment fragment(std::size_t offset, std::size_t length, std::uint32_t font, double x,
                          double width) const {
        return {Rect(x, 0, width, widths_.lineHeight(font)), static_cast<std::uint32_t>(offset),
                static_cast<std::uint32_t>(length), font};
    }

    // Puts waiting floats, in order, at the line's right end while they fit beside what it
    // holds. A float fits a fresh line, so each line takes at least the first.
    void placeFloats() {
        while (!waiting_.empty() && limit_ - waiting_.front().width >= x_) {
            const Float& f = waiting_.front();
            limit_ -= f.width;
            fragments_.push_back(fragment(f.offset, f.length, f.font, limit_, f.width));
            floating_.push_back(true);
            grow(f.font);
            waiting_.pop_front();
        }
    }

    void place(std::size_t offset, std::size_t length, std::uint32_t font, double width) {
        HTMLFragment* last =
            lineStart_ < fragments_.size() && !floating_.back() ? &fragments_.back() : nullptr;
        if (last && last->font == font && last->frame.maxX() == x_ &&
            last->textOffset + last->textLength == offset) {
            last->textLength += static_cast<std::uint32_t>(length);
            last->frame.size.width += width;
        } else {
            fragments_.push_back(fragment(offset, length, font, x_, width));
            floating_.push_back(false);
        }
        x_ += width;
        grow(font);
    }

    void grow(std::uint32_t font) {
        ascent_ = std::max(ascent_, widths_.ascender(font));
        height_ = std::max(height_, widths_.lineHeight(font));
    }

    void newLine(bool emptyCounts = false) {
        const std::size_t count = fragments_.size() - lineStart_;
        if (count == 0 && !emptyCounts) return;
        if (count == 0) grow(base_);
        double shift = 0;
        if (centered_) {
            double used = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (!floating_[i])
                    used = std::max(used, fragments_[lineStart_ + i].frame.maxX() - left_);
            }
            shift = std::max(0.0, (limit_ - left_ - used) / 2);
        }
        // Fragments left empty by trimming are dropped; the rest close up in order.
        std::size_t kept = lineStart_;
        for (std::size_t i = 0; i < count; ++i) {
            HTMLFragment& f = fragments_[lineStart_ + i];
            // Trailing blanks take no room.
            if (out_.textOf(f).ends_with(' ')) {
                while (out_.textOf(f).ends_with(' ')) --f.textLength;
                f.frame.size.width = widths_.of(out_.textOf(f), f.font);
            }
            if (f.textLength == 0) continue;
            f.frame.origin.y = y_ + (ascent_ - widths_.ascender(f.font));
            if (!floating_[i]) f.frame.origin.x += shift;
            // A character wider than a narrow page shows what of it fits.
            f.frame.size.width = std::min(f.frame.size.width, page_ - f.frame.origin.x);
            if (kept != lineStart_ + i) fragments_[kept] = f;
            ++kept;
        }
        fragments_.erase(fragments_.begin() + static_cast<std::ptrdiff_t>(kept), fragments_.end());
        lineStart_ = kept;
        floating_.clear();
        y_ += height_;
        ascent_ = height_ = 0;
        x_ = left_;
        limit_ = right_;
        placeFloats();
    }

    HTMLLayout& out_;
    std::vector<HTMLFragment>& fragments_;
    Widths& widths_;
    double left_, right_, limit_, page_, x_ = 0, y_;
    std::uint32_t base_;
    bool centered_;
    std::size_t lineStart_;       // the current line's first fragment
    std::vector<bool> floating_;  // per fragment of the current line
    std::deque<Float> waiting_;   // floats for the lines below, in order
    double ascent_ = 0, height_ = 0;
};

}  // namespace
HTMLDocument HTMLDocument::parse(std::string_view html) {
    Builder builder;
    // Text runs from textStart up to the next '<' that opens markup; a '<' that opens nothing
    // stays in the run, so a text of many of them is one piece of text, not one per '<'.
    std::size_t textStart = 0;
    std::size_t pos = html.find('<');
    while (pos != std::string_view::npos) {
        std::size_t next = pos;
        std::optional<Tag> tag;
        if (html.substr(pos, 4) == "<!--") {
            const std::size_t end = html.find("-->", pos + 4);
            next = end == std::string_view::npos ? html.size() : end + 3;
        } else if (pos + 1 < html.size() && (html[pos + 1] == '!' || html[pos + 1] == '?')) {
            const std::size_t end = html.find('>', pos);
            next = end == std::string_view::npos ? html.size() : end + 1;
        } else if (!(tag = readTag(html, next))) {
            pos = html.find('<', pos + 1);
            continue;
        }
        if (pos > textStart) builder.text(html.substr(textStart, pos - textStart));
        if (tag) builder.tag(*tag);
        textStart = next;
        pos = html.find('<', next);
    }
    if (textStart < html.size()) builder.text(html.substr(textStart));
    HTMLDocument document;
    document.blocks_ = builder.finish();
    return document;
}

std::string HTMLDocument::plainText() const {
    std::string out;
    for (const HTMLBlock& block : blocks_) {
        if (!out.empty()) out += "\n";
        if (!block.marker.empty()) out += block.marker + " ";
        for (const HTMLRun& run : block.runs) out += run.lineBreak ? "\n" : run.text;
    }
    return out;
}

HTMLLayout HTMLDocument::layout(double width, const HTMLStyle& style) const {
    HTMLLayout out;
    out.width = width;
    const double inset = style.bodyMargin + style.bodyPadding;
    // A page too narrow for the spacing on both sides and a column of a point gives up spacing
    // at the sides first; what still does not fit is cut at the page's right edge.
    const double page = std::max(0.0, width);
    const double left = std::min(inset, std::max(0.0, (page - 1) / 2));
    const double right = std::max(left + std::min(page, 1.0), page - left);
    Widths widths(out.fonts);
    const std::uint32_t base = widths.indexOf(Font::systemFontOfSize(style.fontSize));
    std::array<std::optional<std::uint32_t>, 6> runFonts;  // by fontKind
    // Fragments address the page's text with 32 bits: blocks past 4 GiB of it are not laid out.
    std::size_t blockCount = 0;
    std::size_t textSize = 0;
    for (const HTMLBlock& block : blocks_) {
        std::size_t size = block.marker.size();
        for (const HTMLRun& run : block.runs) size += run.text.size();
        if (textSize + size > std::numeric_limits<std::uint32_t>::max()) break;
        textSize += size;
        ++blockCount;
    }
    out.text.reserve(textSize);
    // Every fragment holds at least a byte of the text: room for the most there can be, so a
    // narrow page of a long text does not copy its fragments as they grow.
    out.fragments.reserve(textSize);
    double y = inset;
    double pendingMargin = 0;
    for (std::size_t b = 0; b < blockCount; ++b) {
        const HTMLBlock& block = blocks_[b];
        y += std::max(pendingMargin, block.marginTop * style.fontSize);
        const double indent = std::min(block.listDepth * style.listIndent, (right - left) / 2);
        const double top = y;
        if (!block.marker.empty()) {
            const double markerWidth = widths.of(block.marker, base);
            // Before the item's text, but never left of the page, where it would be cut off.
            const double markerX = std::max(0.0, left + indent - markerWidth - 4);
            out.fragments.push_back(
                {Rect(markerX, top, std::min(markerWidth, page - markerX), widths.lineHeight(base)),
                 static_cast<std::uint32_t>(out.text.size()),
                 static_cast<std::uint32_t>(block.marker.size()), base});
            out.text += block.marker;
        }
        LineBreaker lines(out, widths, left + indent, right, page, top, base, block.centered);
        for (const HTMLRun& run : block.runs) {
            if (run.lineBreak) {
                lines.lineBreak();
                continue;
            }
            std::optional<std::uint32_t>& font = runFonts[fontKind(run)];
            if (!font) font = widths.indexOf(fontOfKind(fontKind(run), style));
            const std::size_t start = out.text.size();
            out.text += run.text;
            // A float too wide for the line wraps with the words.
            if (run.floatRight && lines.floatRight(start, run.text.size(), *font)) continue;
            std::size_t i = 0;
            while (i < run.text.size()) {
                std::size_t end = run.text.find(' ', i);
                end = end == std::string::npos ? run.text.size() : end + 1;
                lines.word(start + i, end - i, *font);
                i = end;
            }
        }
        const double bottom = lines.finish();
        y = std::max(bottom, top + block.minHeight);
        if (block.kind == HTMLBlock::Kind::ListItem && bottom == top)
            y = top + widths.lineHeight(base);
        pendingMargin = block.marginBottom * style.fontSize;
    }
    out.height = std::ceil(y + pendingMargin + inset);
    if (out.fragments.capacity() > 2 * out.fragments.size()) out.fragments.shrink_to_fit();
    return out;
}

std::string HTMLDocument::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace ui
