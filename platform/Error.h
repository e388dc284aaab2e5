#pragma once

// An error as the platform reports it: a domain, an integer code and user info
// (a dictionary whose localized-description key holds the text). Immutable once
// built; shared as ErrorPtr and safe to hand across threads. Subsystems derive
// their own error classes from it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace pf {

// The user-info key under which an error's human-readable text is stored.
inline constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
// The user-info key of an underlying error's description (an error's cause).
inline constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";

class Error {
public:
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {});
    virtual ~Error() = default;

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }

    // Returns the text under kLocalizedDescriptionKey, or the platform's generic text
    // "The operation couldn’t be completed. (<domain> error <code>.)" when there is none.
    std::string localizedDescription() const;
    // Returns "Error Domain=<domain> Code=<code> \"<localizedDescription>\" UserInfo=<userInfo>".
    virtual std::string description() const;

private:
    std::string domain_;
    std::int64_t code_;
    Dictionary userInfo_;
};

using ErrorPtr = std::shared_ptr<const Error>;

}  // namespace pf
