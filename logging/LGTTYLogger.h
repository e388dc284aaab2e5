#pragma once

// The console logger: writes each record as one line to standard error, in one
// write, with optional colours per flag, per flag and context, or per tag. One per
// process (sharedInstance()), built together with the process-wide colour mode read
// from the environment ("XcodeColors", "TERM"). Records and colour changes run on
// its queue "lg.logging.ttyLogger".

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/LGAbstractLogger.h"
#include "logging/LGTTYLoggerColorProfile.h"
#include "platform/Value.h"

// How colours are written: not at all, as "XcodeColors" RGB escapes, or as ANSI codes.
enum class LGTTYColorMode { None, RGBEscape, ANSI };

class LGTTYLogger final : public LGAbstractLogger {
    struct Passkey {};

public:
    // Returns the one console logger, reading the colour mode on the first call.
    static std::shared_ptr<LGTTYLogger> sharedInstance();
    // Returns a new console logger, or null once the shared instance exists.
    static std::shared_ptr<LGTTYLogger> create();
    explicit LGTTYLogger(Passkey);

    // Builds the 16- or 256-colour palette; does nothing when a palette exists.
    static void initialize_colors_16();
    static void initialize_colors_256();
    // Stores the colour's components in the given (optional) out-parameters.
    static void getRed(double* red, double* green, double* blue, const LGColor& fromColor);
    // Returns the index of the closest palette colour (the first of equals); 0 without one.
    static std::uint64_t codeIndexForColor(const LGColor& color);
    static LGTTYColorMode colorMode();
    // The palette's codes at an index, e.g. "31m" and "41m"; empty beyond the palette.
    static std::string foregroundCodeAtIndex(std::uint64_t index);
    static std::string backgroundCodeAtIndex(std::uint64_t index);

    // Reads the flag through the logging queue and the logger's queue (not from either).
    bool colorsEnabled();
    // Changes the flag after the records already queued; with no flag profiles defined,
    // loads the default ones whatever the value.
    void setColorsEnabled(bool colorsEnabled);
    // Error records get foreground 214,57,30, warnings 204,121,32.
    void loadDefaultColorProfiles();

    // The colour operations run at once on the logger's queue; otherwise they are passed
    // through the logging queue to it and take effect after the records already queued.
    // Sets the colours for a flag in every context.
    void setForegroundColor(std::optional<LGColor> foregroundColor,
                            std::optional<LGColor> backgroundColor, std::int32_t forFlag);
    // Sets the colours for a flag in one context, replacing that pair's earlier profile.
    void setForegroundColor(std::optional<LGColor> foregroundColor,
                            std::optional<LGColor> backgroundColor, std::int32_t forFlag,
                            std::int32_t context);
    // Sets the colours of records carrying the tag (not null); they win over flag colours.
    void setForegroundColorForTag(std::optional<LGColor> foregroundColor,
                                  std::optional<LGColor> backgroundColor, pf::Value tag);
    // Clears what setForegroundColor(fg, bg, flag) stored for the flag in every context.
    void clearColorsForFlag(std::int32_t flag);
    void clearColorsForFlag(std::int32_t flag, std::int32_t context);
    void clearColorsForTag(pf::Value tag);
    void clearColorsForAllFlags();
    void clearColorsForAllTags();
    void clearAllColors();

    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override;
    std::string loggerName() override { return "lg.logging.ttyLogger"; }

    // Set before records flow: read on the logger's queue without going through it.
    bool automaticallyAppendNewlineForCustomFormatters() const {
        return automaticallyAppendNewlineForCustomFormatters_.load(std::memory_order_relaxed);
    }
    void setAutomaticallyAppendNewlineForCustomFormatters(bool append) {
        automaticallyAppendNewlineForCustomFormatters_.store(append, std::memory_order_relaxed);
    }

private:
    using Profile = std::shared_ptr<const LGTTYLoggerColorProfile>;

    void storeFlagProfile(Profile profile);
    void removeFlagProfile(std::int32_t flag, std::int32_t context);
    const LGTTYLoggerColorProfile* profileForMessage(const LGLogMessage& logMessage) const;

    std::string appName_;
    std::string processID_;
    std::atomic<bool> automaticallyAppendNewlineForCustomFormatters_{true};
    // Logger queue only:
    bool colorsEnabled_ = false;
    std::vector<Profile> colorProfilesArray_;
    std::vector<std::pair<pf::Value, Profile>> colorProfilesDict_;
};
