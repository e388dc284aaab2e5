#pragma once

// The feedback service's answers, outside input: reading an answer's body and merging the
// messages of its "feedback" object into the thread. Values of the wrong JSON kind count as
// missing. Free functions; main thread, like the messages they change.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/Value.h"
#include "reporting/feedback/RPTFeedbackMessageList.h"

namespace rpt_feedback {

// An error of the feedback domain with its description.
pf::ErrorPtr feedbackError(std::int64_t code, const char* description);
// The "Server returned empty response." error (code 3).
pf::ErrorPtr emptyResponseError();
// The text value of a field, or nothing.
std::optional<std::string> stringField(const pf::Value& object, std::string_view key);
// The integer value of a field: a number, or up to 18 decimal digits as text.
std::optional<std::int64_t> integerField(const pf::Value& object, std::string_view key);

// What an answer's body says.
struct Answer {
    enum class Kind {
        Unreadable,  // not JSON: `error` is the parser's (or code 3 without one)
        Empty,       // not an object, or one without entries: code 3
        BadStatus,   // an object whose "status" is not "success": code 1
        Success,     // an object to merge
    };
    Kind kind = Kind::Unreadable;
    std::string text;                  // the body as text
    std::optional<pf::Value> json;     // the body read
    std::optional<std::string> token;  // the thread token it brings, to mask in logs
    pf::ErrorPtr error;
};
Answer readAnswer(const pf::Data& body);

// What merging gave: whether a message of the other party arrived, and how many messages were
// pending or being sent before.
struct Merged {
    bool newMessage = false;
    std::size_t pendingAndInProgress = 0;
};
using DateParser = std::function<std::optional<pf::Date>(std::string_view)>;
// Merges the "messages" of an answer's "feedback" object: a message of a known id is skipped;
// one whose "token" matches a message being sent or in conflict delivers that message (date,
// id, attachment ids); one with text or attachments is added as received. The list is left
// unsorted, statuses of the messages being sent unchanged.
Merged mergeMessages(Messages& list, const pf::Value& feedback, const DateParser& parseDate);

}  // namespace rpt_feedback
