/*
 * Formats each record as one line (time, process name, process ID, thread ID, text) and writes it
 * to standard error with one writev loop, wrapped in the colour escapes of the profile that
 * matches the record. The colour mode and palette are process-wide and are set once, while
 * sharedInstance() builds the logger. Profiles read them when they are built, so a profile built
 * before that keeps empty sequences. Profile changes are queued to the logger's queue through
 * changeOnLoggerQueue, the queue that logMessage also runs on. So profileForMessage and the two
 * profile lists are only touched there.
 */
#include "logging/LGTTYLogger.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/ProcessInfo.h"

namespace {

// The three vectors run in parallel: entry i of colors is the RGB value whose codes are
// foregroundCodes[i] and backgroundCodes[i]. codeIndexForColor returns that i. The 16-colour
// palette has 16 entries; the 256-colour one has 240, where index i is terminal colour 16 + i.
struct Palette {
    std::vector<std::string> foregroundCodes;
    std::vector<std::string> backgroundCodes;
    std::vector<LGColor> colors;
};

// The process-wide colour mode and palette; written once, when the shared instance is
// made, and read when profiles are built.
struct ColorState {
    std::mutex mutex;
    LGTTYColorMode mode = LGTTYColorMode::None;  // guarded by mutex
    std::shared_ptr<const Palette> palette;      // guarded by mutex
};

// Allocated once and never destroyed, so a call made while statics are being torn down still finds
// a live mutex and palette.
ColorState& colorState() {
    static ColorState* const state = new ColorState();
    return *state;
}

// Set only after the shared instance is built, so the create() call inside sharedInstance() still
// succeeds and every later create() returns null.
std::atomic<bool> sharedInstanceExists{false};

// Maps 0–255 bytes to 0.0–1.0 components, e.g. 51 gives 0.2 and 255 gives 1.0.
LGColor colorFromBytes(int red, int green, int blue) {
    return {red / 255.0, green / 255.0, blue / 255.0};
}

// The first palette installed stays; later calls discard theirs. For example,
// initialize_colors_256 after initialize_colors_16 leaves the 16-colour palette in place.
void installPalette(std::shared_ptr<const Palette> palette) {
    ColorState& state = colorState();
    std::lock_guard lock(state.mutex);
    if (!state.palette) state.palette = std::move(palette);
}

// Plain sliding comparison with both characters lowered, so a TERM of "XTERM-COLOR" matches
// "color". An empty part matches at position 0 and returns true.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < part.size() && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                                      std::tolower(static_cast<unsigned char>(part[j]))) {
            ++j;
        }
        if (j == part.size()) return true;
    }
    return false;
}

// Writes every piece, continuing after a partial write so a line is never cut short.
void writeAll(int fd, iovec* pieces, int count) {
    // writev may write fewer bytes than asked. Pieces written in full are skipped and the first
    // partly written one is advanced into; the caller's array is changed in place. Example:
    // lengths 5, 3, 10 and 6 written skip the first piece (1 left) and trim the second to 2 bytes.
    // Zero-length pieces, such as absent colour codes, are always skipped by the inner loop.
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            // An interrupted call is retried with the same pieces; any other error abandons the
            // rest of the line.
            if (errno == EINTR) continue;
            return;  // a failed write is dropped
        }
        std::size_t left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

}  // namespace

// The function-local static runs the lambda once, even with concurrent first calls. The mode is
// chosen from the environment: XcodeColors must equal "YES" exactly ("yes" falls through to the
// TERM check). Otherwise a TERM containing "color" in any case selects ANSI. A case-sensitive
// "256" in TERM then picks the 256-colour palette over the 16-colour one.
std::shared_ptr<LGTTYLogger> LGTTYLogger::sharedInstance() {
    static const std::shared_ptr<LGTTYLogger> instance = [] {
        auto& process = pf::ProcessInfo::processInfo();
        const auto xcodeColors = process.environmentValue("XcodeColors");
        const auto term = process.environmentValue("TERM");
        // The RGB escape mode builds no palette, so codeIndexForColor gives 0 there; that mode
        // never uses the index.
        if (xcodeColors == "YES") {
            std::lock_guard lock(colorState().mutex);
            colorState().mode = LGTTYColorMode::RGBEscape;
        } else if (term && containsIgnoringCase(*term, "color")) {
            {
                std::lock_guard lock(colorState().mutex);
                colorState().mode = LGTTYColorMode::ANSI;
            }
            if (term->find("256") != std::string::npos) {
                initialize_colors_256();
            } else {
                initialize_colors_16();
            }
        }
        // Must come before the flag is set, because create() returns null once
        // sharedInstanceExists is true.
        auto logger = create();
        sharedInstanceExists.store(true);
        return logger;
    }();
    return instance;
}

std::shared_ptr<LGTTYLogger> LGTTYLogger::create() {
    // The Passkey parameter keeps the constructor usable only through this function and
    // make_shared.
    if (sharedInstanceExists.load()) return nullptr;
    return std::make_shared<LGTTYLogger>(Passkey{});
}

// Process name and ID are turned into strings once here, so logMessage only copies them into the
// output pieces.
LGTTYLogger::LGTTYLogger(Passkey) : LGAbstractLogger("lg.logging.ttyLogger") {
    auto& process = pf::ProcessInfo::processInfo();
    appName_ = process.processName();
    if (appName_.empty()) appName_ = "<UnnamedApp>";
    processID_ = std::to_string(static_cast<int>(process.processIdentifier()));
    colorProfilesArray_.reserve(8);
    colorProfilesDict_.reserve(8);
}

// Indexes 0–7 get plain SGR codes 30–37 / 40–47; 8–15 get the same numbers with a "1;" prefix. For
// example, i = 9 gives "1;31m" and "1;41m". kColors holds the RGB bytes each index is matched
// against.
void LGTTYLogger::initialize_colors_16() {
    static constexpr int kColors[16][3] = {
        {0, 0, 0},       {194, 54, 33},  {37, 188, 36},  {173, 173, 39},
        {73, 46, 225},   {211, 56, 211}, {51, 187, 200}, {203, 204, 205},
        {129, 131, 131}, {252, 57, 31},  {49, 231, 34},  {234, 236, 35},
        {88, 51, 255},   {249, 53, 248}, {20, 240, 240}, {233, 235, 235},
    };
    auto palette = std::make_shared<Palette>();
    for (int i = 0; i < 16; ++i) {
        const std::string bold = i < 8 ? "" : "1;";
        palette->foregroundCodes.push_back(bold + std::to_string(30 + i % 8) + "m");
        palette->backgroundCodes.push_back(bold + std::to_string(40 + i % 8) + "m");
        palette->colors.push_back(colorFromBytes(kColors[i][0], kColors[i][1], kColors[i][2]));
    }
    installPalette(std::move(palette));
}

// Palette index i stands for terminal colour n = 16 + i. Measured entries win; other colours use
// the cube or the grey ramp.
void LGTTYLogger::initialize_colors_256() {
    // Colours as a terminal shows them: the 6x6x6 cube and the grey ramp on their usual
    // levels, with the shades measured on screen where they differ from those levels.
    static const std::map<int, std::array<int, 3>> kMeasured = {
        {16, {47, 49, 49}},     {19, {73, 46, 222}},   {21, {88, 51, 255}},
        {46, {27, 254, 30}},    {124, {214, 57, 30}},  {130, {204, 121, 32}},
        {196, {255, 61, 30}},   {201, {255, 59, 255}}, {226, {251, 252, 15}},
        {231, {254, 255, 255}}, {232, {52, 53, 53}},   {244, {151, 152, 153}},
        {255, {240, 242, 242}},
    };
    static constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
    auto palette = std::make_shared<Palette>();
    for (int n = 16; n < 256; ++n) {
        palette->foregroundCodes.push_back("38;5;" + std::to_string(n) + "m");
        palette->backgroundCodes.push_back("48;5;" + std::to_string(n) + "m");
        std::array<int, 3> rgb;
        if (auto it = kMeasured.find(n); it != kMeasured.end()) {
            rgb = it->second;
        } else if (n < 232) {
            // Cube digits in base 6: n = 202 gives cube 186, so 186/36 = 5, 186/6%6 = 1 and 186%6
            // = 0. That maps to levels 255, 95 and 0.
            const int cube = n - 16;
            rgb = {kCubeLevels[cube / 36], kCubeLevels[cube / 6 % 6], kCubeLevels[cube % 6]};
        } else {
            // Grey ramp in steps of 10 from 8, e.g. n = 240 gives 8 + 8·10 = 88 for all three
            // components.
            const int grey = 8 + (n - 232) * 10;
            rgb = {grey, grey, grey};
        }
        palette->colors.push_back(colorFromBytes(rgb[0], rgb[1], rgb[2]));
    }
    installPalette(std::move(palette));
}

// Each out-parameter given as null is skipped.
void LGTTYLogger::getRed(double* red, double* green, double* blue, const LGColor& fromColor) {
    if (red != nullptr) *red = fromColor.red;
    if (green != nullptr) *green = fromColor.green;
    if (blue != nullptr) *blue = fromColor.blue;
}

// The palette pointer is copied under the lock and searched without it; the shared_ptr keeps it
// alive. The score is Euclidean distance in 0–1 RGB space, at most √3 ≈ 1.73. Starting at 100 lets
// the first entry always become the candidate, and the strict < keeps the earliest of equally
// close entries.
std::uint64_t LGTTYLogger::codeIndexForColor(const LGColor& color) {
    std::shared_ptr<const Palette> palette;
    {
        std::lock_guard lock(colorState().mutex);
        palette = colorState().palette;
    }
    if (!palette) return 0;
    double best = 100.0;
    std::uint64_t bestIndex = 0;
    for (std::size_t i = 0; i < palette->colors.size(); ++i) {
        const LGColor& candidate = palette->colors[i];
        const double distance = std::sqrt(std::pow(color.red - candidate.red, 2) +
                                          std::pow(color.green - candidate.green, 2) +
                                          std::pow(color.blue - candidate.blue, 2));
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

LGTTYColorMode LGTTYLogger::colorMode() {
    std::lock_guard lock(colorState().mutex);
    return colorState().mode;
}

// Returns an empty string with no palette or past its end. For example, index 16 is past the end
// of the 16-colour palette.
std::string LGTTYLogger::foregroundCodeAtIndex(std::uint64_t index) {
    std::lock_guard lock(colorState().mutex);
    const auto& palette = colorState().palette;
    if (!palette || index >= palette->foregroundCodes.size()) return {};
    return palette->foregroundCodes[index];
}

std::string LGTTYLogger::backgroundCodeAtIndex(std::uint64_t index) {
    std::lock_guard lock(colorState().mutex);
    const auto& palette = colorState().palette;
    if (!palette || index >= palette->backgroundCodes.size()) return {};
    return palette->backgroundCodes[index];
}

bool LGTTYLogger::colorsEnabled() {
    bool result = false;
    readOnLoggerQueue([&] { result = colorsEnabled_; });
    return result;
}

// Runs as a queued change, so records queued earlier are written with the old setting. An empty
// flag-profile list is refilled with the defaults whether colours are being turned on or off. The
// nested setForegroundColor calls then run at once, because they are already on the logger's
// queue.
void LGTTYLogger::setColorsEnabled(bool colorsEnabled) {
    changeOnLoggerQueue([colorsEnabled](LGAbstractLogger& self) {
        auto& logger = static_cast<LGTTYLogger&>(self);
        logger.colorsEnabled_ = colorsEnabled;
        if (logger.colorProfilesArray_.empty()) logger.loadDefaultColorProfiles();
    });
}

// Flags 1 and 2, each in every context (0x7FFFFFFF).
void LGTTYLogger::loadDefaultColorProfiles() {
    setForegroundColor(colorFromBytes(214, 57, 30), std::nullopt, 1);
    setForegroundColor(colorFromBytes(204, 121, 32), std::nullopt, 2);
}

// 0x7FFFFFFF is the all-contexts value that profileForMessage accepts for any record context whose
// flag matches.
void LGTTYLogger::setForegroundColor(std::optional<LGColor> foregroundColor,
                                     std::optional<LGColor> backgroundColor, std::int32_t forFlag) {
    setForegroundColor(foregroundColor, backgroundColor, forFlag, 0x7FFFFFFF);
}

void LGTTYLogger::setForegroundColor(std::optional<LGColor> foregroundColor,
                                     std::optional<LGColor> backgroundColor, std::int32_t forFlag,
                                     std::int32_t context) {
    // The profile is built on the calling thread, so its escapes use the colour mode at the time
    // of the call, not when the change runs.
    auto profile = std::make_shared<const LGTTYLoggerColorProfile>(foregroundColor, backgroundColor,
                                                                   forFlag, context);
    changeOnLoggerQueue(
        [profile](LGAbstractLogger& self) {
            static_cast<LGTTYLogger&>(self).storeFlagProfile(profile);
        },
        true);
}

void LGTTYLogger::setForegroundColorForTag(std::optional<LGColor> foregroundColor,
                                           std::optional<LGColor> backgroundColor, pf::Value tag) {
    // Debug builds stop on a null tag; release builds return without queueing anything.
    assert(!tag.isNull() && "a tag profile needs a tag");
    if (tag.isNull()) return;  // records without a tag never use tag profiles
    // The mask and context of a tag profile are 0 and never read; only the tag in the list entry
    // selects it.
    auto profile =
        std::make_shared<const LGTTYLoggerColorProfile>(foregroundColor, backgroundColor, 0, 0);
    changeOnLoggerQueue(
        [profile, tag = std::move(tag)](LGAbstractLogger& self) {
            // At most one entry per tag: an existing entry is replaced in place, otherwise the tag
            // is appended.
            auto& profiles = static_cast<LGTTYLogger&>(self).colorProfilesDict_;
            for (auto& entry : profiles) {
                if (entry.first == tag) {
                    entry.second = profile;
                    return;
                }
            }
            profiles.emplace_back(tag, profile);
        },
        true);
}

void LGTTYLogger::clearColorsForFlag(std::int32_t flag) {
    // The all-contexts value is what setForegroundColor(fg, bg, flag) stores.
    clearColorsForFlag(flag, 0x7FFFFFFF);
}

// Removes only the profile whose mask equals flag exactly. A profile stored for Error|Info is kept
// when Info alone is cleared.
void LGTTYLogger::clearColorsForFlag(std::int32_t flag, std::int32_t context) {
    changeOnLoggerQueue(
        [flag, context](LGAbstractLogger& self) {
            static_cast<LGTTYLogger&>(self).removeFlagProfile(flag, context);
        },
        true);
}

void LGTTYLogger::clearColorsForTag(pf::Value tag) {
    changeOnLoggerQueue(
        [tag = std::move(tag)](LGAbstractLogger& self) {
            auto& profiles = static_cast<LGTTYLogger&>(self).colorProfilesDict_;
            // Stopping at the first match is enough, because setForegroundColorForTag never stores
            // a tag twice.
            for (auto it = profiles.begin(); it != profiles.end(); ++it) {
                if (it->first == tag) {
                    profiles.erase(it);
                    return;
                }
            }
        },
        true);
}

void LGTTYLogger::clearColorsForAllFlags() {
    changeOnLoggerQueue(
        [](LGAbstractLogger& self) { static_cast<LGTTYLogger&>(self).colorProfilesArray_.clear(); },
        true);
}

void LGTTYLogger::clearColorsForAllTags() {
    changeOnLoggerQueue(
        [](LGAbstractLogger& self) { static_cast<LGTTYLogger&>(self).colorProfilesDict_.clear(); },
        true);
}

void LGTTYLogger::clearAllColors() {
    changeOnLoggerQueue(
        [](LGAbstractLogger& self) {
            auto& logger = static_cast<LGTTYLogger&>(self);
            logger.colorProfilesArray_.clear();
            logger.colorProfilesDict_.clear();
        },
        true);
}

// Match on exact mask and context, replacing in place so the profile keeps its position.
// profileForMessage depends on that order, since the last matching all-contexts profile wins.
void LGTTYLogger::storeFlagProfile(Profile profile) {
    for (auto& existing : colorProfilesArray_) {
        if (existing->mask() == profile->mask() && existing->context() == profile->context()) {
            existing = std::move(profile);
            return;
        }
    }
    colorProfilesArray_.push_back(std::move(profile));
}

void LGTTYLogger::removeFlagProfile(std::int32_t flag, std::int32_t context) {
    for (auto it = colorProfilesArray_.begin(); it != colorProfilesArray_.end(); ++it) {
        if ((*it)->mask() == flag && (*it)->context() == context) {
            colorProfilesArray_.erase(it);
            return;
        }
    }
}

// Tag profiles come first, but only for records that carry a tag. Among flag profiles whose mask
// shares a bit with the record's flag, the first exact-context match returns at once. Otherwise
// the last all-contexts match is used. Example: Error|Info (all), Info/5, Info (all). A context-5
// Info record gets Info/5; a context-6 one gets the later Info (all); after that is cleared,
// Error|Info.
const LGTTYLoggerColorProfile* LGTTYLogger::profileForMessage(
    const LGLogMessage& logMessage) const {
    if (!logMessage.tag().isNull()) {
        for (const auto& [tag, profile] : colorProfilesDict_) {
            if (tag == logMessage.tag()) return profile.get();
        }
    }
    const LGTTYLoggerColorProfile* candidate = nullptr;
    for (const auto& profile : colorProfilesArray_) {
        if ((profile->mask() & logMessage.logFlag()) == 0) continue;
        if (profile->context() == logMessage.logContext()) return profile.get();
        if (profile->context() == 0x7FFFFFFF) candidate = profile.get();
    }
    return candidate;
}

// Runs on the logger's queue, where colorsEnabled_ and the profile lists may be read directly.
void LGTTYLogger::logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) {
    const std::string* text = &logMessage->logMsg();
    std::optional<std::string> formatted;
    bool customFormatted = false;
    if (formatter_) {
        formatted = formatter_->formatLogMessage(*logMessage);
        // A formatter returning nullopt drops the record: nothing is written.
        if (!formatted) return;
        // Output identical to the record's text keeps the default layout; only changed text is
        // written bare.
        customFormatted = *formatted != logMessage->logMsg();
        text = &*formatted;
    }
    const LGTTYLoggerColorProfile* profile =
        colorsEnabled_ ? profileForMessage(*logMessage) : nullptr;
    const std::string_view fgCode = profile ? profile->fgCode() : std::string_view();
    const std::string_view bgCode = profile ? profile->bgCode() : std::string_view();
    const std::string_view resetCode = profile ? profile->resetCode() : std::string_view();
    const bool endsWithNewline = !text->empty() && text->back() == '\n';

    auto piece = [](std::string_view bytes) {
        return iovec{const_cast<char*>(bytes.data()), bytes.size()};
    };
    // 13 is the largest count: two colour codes, ten default-layout pieces and the reset. The
    // custom path uses at most five.
    iovec pieces[13];
    int count = 0;
    pieces[count++] = piece(fgCode);
    pieces[count++] = piece(bgCode);
    // 23 characters "YYYY-MM-DD HH:MM:SS:mmm" plus the terminator; longer output is cut by
    // snprintf and by the clamp below.
    char timestamp[24] = {};
    // Eight hex digits of a 32-bit ID plus the terminator.
    char threadID[9] = {};
    if (customFormatted) {
        pieces[count++] = piece(*text);
        if (automaticallyAppendNewlineForCustomFormatters() && !endsWithNewline) {
            pieces[count++] = piece("\n");
        }
    } else {
        // The record's time in the user's time zone (TZ), milliseconds truncated.
        const double seconds = logMessage->timestamp().timeIntervalSinceReferenceDate();
        const double whole = std::floor(seconds);
        // floor keeps milliseconds non-negative before the epoch, e.g. −0.25 s gives whole −1 and
        // 750 ms.
        const int milliseconds = static_cast<int>((seconds - whole) * 1000.0);
        // Shifts seconds counted from the platform reference date to Unix time for localtime_r.
        const std::time_t unixTime =
            static_cast<std::time_t>(whole + pf::Date::kReferenceDateUnixTime);
        std::tm parts{};
        std::size_t timestampLen = 0;
        // If the conversion fails, the timestamp piece is empty, but the rest of the line is still
        // written.
        if (localtime_r(&unixTime, &parts) != nullptr) {
            const int n = std::snprintf(
                timestamp, sizeof timestamp, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
                static_cast<long>(parts.tm_year) + 1900, static_cast<long>(parts.tm_mon) + 1,
                static_cast<long>(parts.tm_mday), static_cast<long>(parts.tm_hour),
                static_cast<long>(parts.tm_min), static_cast<long>(parts.tm_sec), milliseconds);
            timestampLen = n < 0 ? 0 : std::min<std::size_t>(n, sizeof timestamp - 1);
        }
        const int threadIDLen =
            std::snprintf(threadID, sizeof threadID, "%x", logMessage->machThreadID());
        pieces[count++] = piece({timestamp, timestampLen});
        pieces[count++] = piece(" ");
        pieces[count++] = piece(appName_);
        pieces[count++] = piece("[");
        pieces[count++] = piece(processID_);
        pieces[count++] = piece(":");
        pieces[count++] =
            piece({threadID, std::min<std::size_t>(threadIDLen < 0 ? 0 : threadIDLen, 8)});
        pieces[count++] = piece("] ");
        pieces[count++] = piece(*text);
        // A text already ending in a newline gets no second one; an empty text gets exactly one.
        if (!endsWithNewline) pieces[count++] = piece("\n");
    }
    // The reset follows the newline, so a coloured line ends with its reset after the line break.
    pieces[count++] = piece(resetCode);
    writeAll(STDERR_FILENO, pieces, count);
}
