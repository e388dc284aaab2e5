#pragma once

// Small services of the update modules: localized texts with one placeholder, and one-shot
// requests whose answer comes back on the main queue. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"

// The localized text of key with its first "%@" replaced by value. The texts are the SDK's
// own; the value is never read as a format.
std::string RPTReporterLocalizedFormat(std::string_view key, std::string_view value);

// Starts the request in a session of its own that trusts what the service settings say, and
// delivers the outcome on the main queue; null when no task could be made.
std::shared_ptr<pf::URLSessionDataTask> RPTStartRequest(const pf::URLRequest& request,
                                                        pf::DataTaskCompletion completion);

// Runs the action when the app becomes active and when the SDK hears the network is back,
// registering each observation only while its token is empty.
void RPTObserveBecomingActive(const std::function<void()>& action,
                              pf::NotificationCenter::ObserverToken& appDidBecomeActive,
                              pf::NotificationCenter::ObserverToken& networkDidBecomeReachable);
