#pragma once

// Small pieces every part of the send API uses: its errors, the reading of success values and
// the conversion of serializer packets into request bodies.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"
#include "sdk/model/KXError.h"

namespace kx_sendapi {

// An error of KXErrorDomain with the code and no user info.
pf::ErrorPtr sdkError(KXErrorCode code);
// An error of KXErrorDomain with the code and the message under the localized-description key.
pf::ErrorPtr sdkError(KXErrorCode code, std::string_view message);

// The failure of a reply to a PUT, POST or DELETE that is no list of "success" and "error"
// elements: the bridge did not say what it did, so nothing may be taken as done.
pf::ErrorPtr malformedReplyError(const std::optional<std::string>& text);

bool endsWith(std::string_view text, std::string_view suffix);
// The key of a success value's first member; none for a value that is not an object.
std::optional<std::string_view> firstKey(const pf::Value& success);
// True when the first key of some success value ends with the ending.
bool anyKeyEndsWith(const pf::Array& successes, std::string_view ending);

std::optional<pf::Value> bodyOf(std::optional<pf::Dictionary> packet);

}  // namespace kx_sendapi
