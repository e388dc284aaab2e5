#pragma once

// Finds web links (also "www." names and e-mail addresses), phone numbers, dates and postal
// addresses in text with ICU regular expressions of our own (see the folder's README).
// Matches come in text order and never overlap: where two kinds claim the same characters,
// link wins over date, date over address, address over phone number. Where the regular
// expression engine gives up on a very long run, detection goes on after it. Immutable; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "reporting/text/RPTAttributedString.h"

class RPTDataDetector {
    struct Passkey {};

public:
    // A detector of the text-checking types (the bits of RPTTextCheckingResult); null when no
    // known type is asked for.
    static std::shared_ptr<const RPTDataDetector> dataDetectorWithTypes(
        std::uint64_t checkingTypes);
    RPTDataDetector(Passkey, std::uint64_t checkingTypes);

    std::uint64_t checkingTypes() const { return types_; }
    // The matches inside the UTF-16 range (the whole text by default).
    std::vector<RPTTextCheckingResult> matchesInString(
        std::string_view text, std::optional<pf::Range> range = std::nullopt) const;

    // The label's data-detector bits (1 phone, 2 link, 4 address, 8 calendar event) as
    // text-checking bits; other bits are dropped.
    static std::uint64_t checkingTypesFromDetectorTypes(std::uint64_t detectorTypes);

private:
    std::uint64_t types_;
};
