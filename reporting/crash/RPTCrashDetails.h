/*
 * Defines the fixed record of a previous session's crash and the user metadata a host passes with
 * its answer to the crash question. RPTCrashDetails takes every field at construction and
 * afterwards only hands out const references, so an instance never changes. Any field may be
 * absent. RPTCrashMetaData is a plain aggregate whose fields are all optional.
 */
#pragma once

// What the crash manager knows of the last session's crash, and what a host passes with the
// user's answer. Plain values; any thread.

#include <optional>
#include <string>

#include "platform/Date.h"

// Compared against an upper-cased signal, so it must stay in upper case for isAppKill to ever
// match.
inline constexpr const char* kRPTCrashKillSignal = "SIGKILL";

class RPTCrashDetails {
public:
    // Nothing is checked here, so an empty string is kept as a present value, distinct from
    // nullopt.
    RPTCrashDetails(std::optional<std::string> incidentIdentifier,
                    std::optional<std::string> reporterKey, std::optional<std::string> signal,
                    std::optional<std::string> exceptionName,
                    std::optional<std::string> exceptionReason,
                    std::optional<pf::Date> appStartTime, std::optional<pf::Date> crashTime,
                    std::optional<std::string> osVersion, std::optional<std::string> osBuild,
                    std::optional<std::string> appBuild)
        : incidentIdentifier_(std::move(incidentIdentifier)),
          reporterKey_(std::move(reporterKey)),
          signal_(std::move(signal)),
          exceptionName_(std::move(exceptionName)),
          exceptionReason_(std::move(exceptionReason)),
          appStartTime_(appStartTime),
          crashTime_(crashTime),
          osVersion_(std::move(osVersion)),
          osBuild_(std::move(osBuild)),
          appBuild_(std::move(appBuild)) {}

    const std::optional<std::string>& incidentIdentifier() const { return incidentIdentifier_; }
    const std::optional<std::string>& reporterKey() const { return reporterKey_; }
    const std::optional<std::string>& signal() const { return signal_; }
    const std::optional<std::string>& exceptionName() const { return exceptionName_; }
    const std::optional<std::string>& exceptionReason() const { return exceptionReason_; }
    const std::optional<pf::Date>& appStartTime() const { return appStartTime_; }
    const std::optional<pf::Date>& crashTime() const { return crashTime_; }
    const std::optional<std::string>& osVersion() const { return osVersion_; }
    const std::optional<std::string>& osBuild() const { return osBuild_; }
    const std::optional<std::string>& appBuild() const { return appBuild_; }

    // True when the signal, in upper case, is "SIGKILL".
    bool isAppKill() const;

private:
    std::optional<std::string> incidentIdentifier_;
    std::optional<std::string> reporterKey_;
    // Kept as received; isAppKill upper-cases a copy when comparing, so "sigkill" still counts as
    // a kill.
    std::optional<std::string> signal_;
    std::optional<std::string> exceptionName_;
    std::optional<std::string> exceptionReason_;
    std::optional<pf::Date> appStartTime_;
    std::optional<pf::Date> crashTime_;
    std::optional<std::string> osVersion_;
    std::optional<std::string> osBuild_;
    std::optional<std::string> appBuild_;
};

// An aggregate: every field defaults to nullopt, so {} carries no user values.
struct RPTCrashMetaData {
    std::optional<std::string> userDescription;
    std::optional<std::string> userName;
    std::optional<std::string> userEmail;
    std::optional<std::string> userID;
};
