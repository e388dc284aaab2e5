#pragma once

// The analytics SDK's own exception: a name and a reason, as the platform's
// exceptions carry them. Raised only inside the SDK (a malformed reply field, a
// caller's misuse) and caught at its entry points, which hand it to
// TallyUtil::handleException; it never reaches the host.

#include <stdexcept>
#include <string>

#include "platform/Value.h"

class TallyException : public std::runtime_error {
public:
    TallyException(std::string name, std::string reason, pf::Dictionary userInfo = {})
        : std::runtime_error(reason),
          name_(std::move(name)),
          reason_(std::move(reason)),
          userInfo_(std::move(userInfo)) {}

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const pf::Dictionary& userInfo() const { return userInfo_; }

private:
    std::string name_;
    std::string reason_;
    pf::Dictionary userInfo_;
};
