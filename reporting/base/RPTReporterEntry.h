#pragma once

// The SDK's entry object (RPTReporterManager, in the folder above) as its modules see it: its
// switches, its modules, and the answers of its delegate, the host's hooks. The entry object
// registers itself here when it is made, so a module reaches it without linking it and the
// modules stay below the entry object that owns them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/ViewController.h"

class RPTFeedbackManager;
class RPTReporterBaseManager;
class RPTUpdateManager;

class RPTReporterEntry {
public:
    // The process's entry object; null until sharedReporterManager() made it. Any thread.
    static std::shared_ptr<RPTReporterEntry> shared();

    virtual ~RPTReporterEntry() = default;

    virtual bool isAppStoreEnvironment() const = 0;
    virtual bool isFeedbackManagerDisabled() const = 0;
    // Null where the entry object has not made the module.
    virtual const std::shared_ptr<RPTFeedbackManager>& feedbackManager() const = 0;
    virtual const std::shared_ptr<RPTUpdateManager>& updateManager() const = 0;

    // The delegate's answers for `module`, the module that asks; nullopt or null where there is
    // no delegate or it gives none.
    enum class UserField { ID, Name, Email };
    virtual std::optional<std::string> delegateUserValue(UserField field,
                                                         RPTReporterBaseManager& module) = 0;
    // The controller to present the module's screens on.
    virtual std::shared_ptr<ui::ViewController> delegateViewController(
        RPTReporterBaseManager& module) = 0;

protected:
    // The process's entry object, made by `make` on the first call (`made` tells); the one
    // place that holds it.
    static std::shared_ptr<RPTReporterEntry> sharedOrMake(
        const std::function<std::shared_ptr<RPTReporterEntry>()>& make, bool& made);
    // Tests: the next sharedOrMake makes a new one.
    static void forgetShared();
};
