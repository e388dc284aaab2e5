// Messages from the feedback service can be long and strange: the label must do work in
// proportion to the text, never per link times the text. Work is counted, not timed: the bytes
// the program allocates (this test program replaces operator new) and the bytes the label asks
// the font metrics to measure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "reporting/text/RPTAttributedLabel.h"
#include "testing/ui/CountingFontMetrics.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/Canvas.h"

namespace {

std::atomic<std::size_t> allocatedBytes{0};

void* countedNew(std::size_t size) {
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

// Every form, so that no block is made by one allocator and freed by another.
void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

using CountingMetrics = ui::testing::CountingFontMetrics;

// Draws nothing.
class NullCanvas : public ui::Canvas {
public:
    void saveGState() override {}
    void restoreGState() override {}
    void concatCTM(const ui::AffineTransform&) override {}
    void clipToRect(const ui::Rect&) override {}
    void clipToPath(const ui::BezierPath&) override {}
    void beginTransparencyLayer(double) override {}
    void endTransparencyLayer() override {}
    void fillRect(const ui::Rect&, const ui::Color&) override {}
    void fillPath(const ui::BezierPath&, const ui::Color&) override {}
    void strokePath(const ui::BezierPath&, const ui::Color&, double) override {}
    void drawImage(const ui::Image&, const ui::Rect&, const ui::Rect&, ui::ImageFilter) override {}
    void drawTextLine(std::string_view, ui::Point, const ui::Font&, const ui::Color&) override {
        ++lines;
    }
    void drawLinearGradient(const std::vector<ui::Color>&, const std::vector<double>&, ui::Point,
                            ui::Point) override {}
    std::size_t lines = 0;
};

// Long runs of characters an e-mail name may hold, with a possible start after every "-", "+"
// or "%": each run is tried once, not once per start (which took minutes for runs this long).
TEST(RPTDataDetectorHostileTest, LongNameRunsAreTriedOnce) {
    const auto detector = RPTDataDetector::dataDetectorWithTypes(RPTTextCheckingResult::kLink);
    struct Case {
        std::string text;
        std::vector<pf::Range> links;
    };
    const std::string dashes = repeated("x-", 200000);
    const Case cases[] = {
        {dashes + " me@kx.example.org", {{dashes.size() + 1, 17}}},
        {dashes + "me@kx.example.org", {{0, dashes.size() + 17}}},
        {std::string(400000, '%') + "@kx", {}},
        {repeated("+a", 200000) + "@kx.example.org. www.kx.example.org",
         {{0, 400015}, {400017, 18}}},
    };
    for (const Case& c : cases) {
        std::vector<pf::Range> found;
        for (const auto& match : detector->matchesInString(c.text)) found.push_back(match.range);
        EXPECT_EQ(c.links, found) << c.text.substr(c.text.size() - 40);
    }
}

// A run so long that the regular expression engine gives up on it (its backtracking stack runs
// out): detection goes on after the run, and the link, e-mail address and phone number after it
// are found. The run itself is not a link (the engine could not say).
TEST(RPTDataDetectorHostileTest, DetectionGoesOnPastARunTheEngineGivesUpOn) {
    const auto detector = RPTDataDetector::dataDetectorWithTypes(
        RPTDataDetector::checkingTypesFromDetectorTypes(RPTAttributedLabel::kDetectAll));
    const std::string www = repeated("www.", 225000);                    // 900 KB, one "www." name
    const std::string domain = "me@" + repeated("kx.", 300000) + "org";  // one e-mail domain
    const std::string tail = "www.kx.example.org me@kx.example.org +31 20 555 0134";
    const std::vector<std::string> tailLinks = {"http://www.kx.example.org",
                                                "mailto:me@kx.example.org", "+31 20 555 0134"};
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> links;  // URL or phone number, in text order
    };
    const auto with = [](std::vector<std::string> before, const std::vector<std::string>& after) {
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const Case cases[] = {
        {"run, then a line", www + "\n" + tail, tailLinks},
        {"run, then a quote", www + "\"" + tail, tailLinks},
        {"link, run, link", "www.kx.example.net " + www + " " + tail,
         with({"http://www.kx.example.net"}, tailLinks)},
        {"two runs", www + " " + www + " " + tail, tailLinks},
        {"domain run", domain + " " + tail, tailLinks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> found;
        for (const auto& match : detector->matchesInString(c.text)) {
            found.push_back(match.URL.value_or(match.phoneNumber.value_or("?")));
        }
        EXPECT_EQ(c.links, found);
    }
}

class RPTAttributedTextHostileTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        label_ = std::make_shared<RPTAttributedLabel>(ui::Rect(0, 0, 300, 100));
        label_->setFont(ui::Font::systemFontOfSize(10));
        label_->setNumberOfLines(0);
        label_->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
    }
    std::shared_ptr<RPTAttributedLabel> label_;
};

// A text with a link every few bytes, or a run per few bytes: the label copies the text a few
// times, not once per link or run.
TEST_F(RPTAttributedTextHostileTest, ManyLinksAndRunsCostTheirNumber) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(RPTAttributedLabel&, const std::string&)> work;
    };
    const auto setText = [](RPTAttributedLabel& label, const std::string& text) {
        label.setText(text);
    };
    // Every other word takes its colour from the label: drawing resolves each such run.
    const auto contextColoured = [](RPTAttributedLabel& label, const std::string& text) {
        label.setDataDetectorTypes(0);
        RPTAttributedString attributed(text);
        std::vector<pf::Range> ranges;
        for (std::size_t at = 0; at + 5 <= attributed.length(); at += 10) ranges.push_back({at, 5});
        RPTTextAttributes fromContext;
        fromContext.foregroundColorFromContext = true;
        attributed.addAttributes(fromContext, ranges);
        label.setText(attributed);
        ASSERT_GT(label.renderedAttributedText().runs().size(), 3000u);
    };
    const Case cases[] = {
        {"links", repeated("www.kx.example.org ", 1000), setText},
        {"phone numbers", repeated("+31 20 555 0134 ", 1250), setText},
        {"e-mail addresses", repeated("me@kx.example.org, ", 1000), setText},
        {"context colours", repeated("word ", 4000), contextColoured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label_->setText(std::string());
        const std::size_t before = allocatedBytes.load();
        c.work(*label_, c.text);
        const std::size_t allocated = allocatedBytes.load() - before;
        // A run with its attributes takes a few hundred bytes, and there is one per few bytes
        // here; a copy of the text per link would take gigabytes.
        EXPECT_LT(allocated, 2000 * c.text.size());
    }
    EXPECT_EQ(1000u, [&] {
        label_->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
        label_->setText(repeated("www.kx.example.org ", 1000));
        return label_->links().size();
    }());
}

// A line of characters without width holds any number of runs: each is measured once, and the
// layout is not made again for drawing once the label is sized.
TEST_F(RPTAttributedTextHostileTest, DrawingALongLineOfManyRunsMeasuresItOnce) {
    auto metrics = std::make_shared<CountingMetrics>();
    ui::FontMetrics::setCurrent(metrics);
    label_->setDataDetectorTypes(0);
    const std::string text = "a" + repeated(CountingMetrics::kJoiner, 6000) + " b";
    // Every third joiner underlined: 4000 runs on one line.
    RPTAttributedString attributed(text);
    std::vector<pf::Range> ranges;
    for (std::size_t at = 1; at < 6000; at += 3) ranges.push_back({at, 1});
    attributed.addAttributes(label_->linkAttributes(), ranges);
    label_->setText(attributed);
    ASSERT_GT(label_->attributedText()->runs().size(), 3000u);
    (void)label_->sizeThatFits({300, 0});

    NullCanvas canvas;
    metrics->measured = 0;
    {
        ui::ScopedCurrentCanvas current(&canvas);
        label_->drawTextInRect(label_->bounds());
    }
    EXPECT_GT(canvas.lines, 3000u);
    EXPECT_LE(metrics->measured, 2 * text.size() + 1000);
    ui::FontMetrics::setCurrent(nullptr);
}

}  // namespace
