/*
 * Helpers shared by the update module for localized text, requests to the reporting service and
 * observation of the app becoming active.
 */
#include "reporting/update/RPTUpdateSupport.h"

#include "platform/DispatchQueue.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTServiceTrust.h"
#include "ui/Application.h"

std::string RPTReporterLocalizedFormat(std::string_view key, std::string_view value) {
    std::string text = RPTReporterLocalizedString(std::string(key));
    // Only the first "%@" is replaced; text without one is returned unchanged.
    const std::size_t at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

std::shared_ptr<pf::URLSessionDataTask> RPTStartRequest(const pf::URLRequest& request,
                                                        pf::DataTaskCompletion completion) {
    // Each request gets its own ephemeral session with the service trust delegate, and completions
    // run on the main queue.
    auto session =
        pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(),
                               RPTServiceTrust::sessionDelegate(), pf::DispatchQueue::main());
    auto task = session->dataTaskWithRequest(request, std::move(completion));
    if (task) task->resume();
    return task;
}

void RPTObserveBecomingActive(const std::function<void()>& action,
                              pf::NotificationCenter::ObserverToken& appDidBecomeActive,
                              pf::NotificationCenter::ObserverToken& networkDidBecomeReachable) {
    auto& center = pf::NotificationCenter::defaultCenter();
    auto run = [action](const pf::Notification&) { action(); };
    // A token that is already set is left alone, so repeated calls never register the action
    // twice; both notifications run the same action.
    if (!appDidBecomeActive) {
        appDidBecomeActive =
            center.addObserver(ui::ApplicationDidBecomeActiveNotification, nullptr, run);
    }
    if (!networkDidBecomeReachable) {
        networkDidBecomeReachable =
            center.addObserver("RPTReporterNetworkDidBecomeReachable", nullptr, run);
    }
}
