/*
 * Turns the feedback service's raw answers into values. readAnswer classifies a body as
 * unreadable, empty, bad status or success. mergeMessages folds the answer's messages into the
 * local list. The field helpers return nothing for absent or wrongly typed values, so a malformed
 * entry is skipped instead of failing the whole merge. Errors are built in the feedback domain
 * with a localized description.
 */
#include "reporting/feedback/RPTFeedbackAnswer.h"

#include <algorithm>
#include <memory>

#include "platform/Json.h"
#include "reporting/feedback/RPTFeedbackManager.h"

namespace rpt_feedback {

pf::ErrorPtr feedbackError(std::int64_t code, const char* description) {
    return std::make_shared<pf::Error>(
        kRPTFeedbackErrorDomain, code,
        pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey), pf::Value(description)}});
}

pf::ErrorPtr emptyResponseError() { return feedbackError(3, "Server returned empty response."); }

std::optional<std::string> stringField(const pf::Value& object, std::string_view key) {
    const pf::Value* value = object.find(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::optional<std::int64_t> integerField(const pf::Value& object, std::string_view key) {
    const pf::Value* value = object.find(key);
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->integerValue();
    if (const std::string* text = value->string()) {
        // At most 18 digits always fit in int64, so stoll cannot overflow. "007" gives 7, while
        // "-5", "1.0" or "" give nothing.
        if (text->empty() || text->size() > 18) return std::nullopt;
        if (!std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoll(*text);
    }
    return std::nullopt;
}

Answer readAnswer(const pf::Data& body) {
    Answer answer;
    // The body is kept as text in every outcome, including the unreadable one.
    answer.text.assign(body.begin(), body.end());
    pf::ErrorPtr parseError;
    answer.json = pf::json::read(answer.text, &parseError);
    if (!answer.json) {
        answer.kind = Answer::Kind::Unreadable;
        // When the parser leaves no error of its own, the code 3 error stands in.
        answer.error = parseError ? parseError : emptyResponseError();
        return answer;
    }
    // The token is read before the kind is settled, so an object with a bad status still yields
    // its token.
    answer.token = stringField(*answer.json, "token");
    // Both an object with no entries and any value that is not an object end here with code 3.
    if (answer.json->count() == 0 || !answer.json->isDictionary()) {
        answer.kind = Answer::Kind::Empty;
        answer.error = emptyResponseError();
        return answer;
    }
    const pf::Value* state = answer.json->find("status");
    // Only the exact text "success" passes; a missing, non-text or differently spelled status
    // gives code 1.
    if (!state || !state->string() || *state->string() != "success") {
        answer.kind = Answer::Kind::BadStatus;
        answer.error = feedbackError(1, "Server returned invalid status.");
        return answer;
    }
    answer.kind = Answer::Kind::Success;
    return answer;
}

Merged mergeMessages(Messages& list, const pf::Value& feedback, const DateParser& parseDate) {
    // Messages the service may hold already: those being sent, and those it answered 409 for.
    Messages sent;
    Merged merged;
    // This pass counts pending and in-progress messages before any of them is marked delivered
    // below, so the count reflects the list as it was on entry.
    for (const auto& message : list) {
        const auto s = message->status();
        if (s == RPTFeedbackMessageStatusSendInProgress ||
            s == RPTFeedbackMessageStatusInConflict) {
            sent.push_back(message);
        }
        if (s == RPTFeedbackMessageStatusSendInProgress || s == RPTFeedbackMessageStatusPending) {
            ++merged.pendingAndInProgress;
        }
    }

    const pf::Value* messages = feedback.find("messages");
    const std::size_t count = messages && messages->isArray() ? messages->count() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const pf::Value& object = *messages->at(i);
        if (!object.isDictionary()) continue;
        const auto identifier = integerField(object, "id");
        // Entries without a usable id are dropped, and an id already in the list is ignored, so
        // merging the same answer twice adds nothing.
        if (!identifier || messageWithID(list, *identifier)) continue;
        const auto messageToken = stringField(object, "token");
        std::shared_ptr<RPTFeedbackMessage> match;
        // Matching is by token, and only against messages being sent or in conflict; the first
        // candidate with that token wins, and a pending or delivered message is never matched.
        if (messageToken) {
            for (const auto& candidate : sent) {
                if (candidate->token() == messageToken) {
                    match = candidate;
                    break;
                }
            }
        }
        const pf::Value* attachments = object.find("attachments");
        const std::size_t attachmentCount =
            attachments && attachments->isArray() ? attachments->count() : 0;
        const auto createdAt = stringField(object, "created_at");
        if (match) {
            // The server's created_at replaces the local date; an absent or unparsable one clears
            // the date instead of keeping the old one.
            match->setDate(createdAt ? parseDate(*createdAt) : std::nullopt);
            match->setIdentifier(*identifier);
            match->setStatus(RPTFeedbackMessageStatusDelivered);
            // Attachment ids are copied by position only when both sides have the same count: 2
            // local and 2 returned copy both ids, while 2 against 3 leaves every local id
            // unchanged.
            if (attachments && match->attachments().size() == attachmentCount) {
                for (std::size_t a = 0; a < attachmentCount; ++a) {
                    if (auto id = integerField(*attachments->at(a), "id")) {
                        match->attachments()[a]->setIdentifier(*id);
                    }
                }
            }
            // A matched message is never also added as received.
            continue;
        }
        // An entry is skipped only when it has no "clean_text", no "text" and no "attachments"
        // key; an empty text or a wrongly typed attachments value still counts as present.
        if (!object.find("clean_text") && !object.find("text") && !attachments) continue;
        auto message = std::make_shared<RPTFeedbackMessage>();
        message->setText(
            stringField(object, "clean_text").value_or(stringField(object, "text").value_or("")));
        message->setName(stringField(object, "name").value_or(""));
        message->setEmail(stringField(object, "email").value_or(""));
        std::optional<pf::Date> date = createdAt ? parseDate(*createdAt) : std::nullopt;
        // Unlike a delivered message, a received one always gets a date: the current time when
        // created_at is missing or unparsable.
        message->setDate(date ? *date : pf::Date::now());
        message->setIdentifier(*identifier);
        message->setStatus(RPTFeedbackMessageStatusReceived);
        for (std::size_t a = 0; a < attachmentCount; ++a) {
            const pf::Value& item = *attachments->at(a);
            // Attachment entries that are not objects are skipped, so a received message can end
            // up with fewer attachments than the answer lists.
            if (!item.isDictionary()) continue;
            auto attachment = std::make_shared<RPTFeedbackMessageAttachment>();
            attachment->setOriginalFilename(stringField(item, "file_name"));
            // A missing or non-numeric attachment id becomes 0.
            attachment->setIdentifier(integerField(item, "id").value_or(0));
            attachment->setSourceURL(stringField(item, "url"));
            attachment->setContentType(stringField(item, "content_type"));
            message->addAttachmentsObject(std::move(attachment));
        }
        list.push_back(std::move(message));
        merged.newMessage = true;
    }
    return merged;
}

}  // namespace rpt_feedback
