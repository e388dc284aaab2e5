#pragma once

// One build of the app as the crash-reporting service lists it (name, build and marketing
// version, lowest system, release notes, date, size, mandatory flag, service id, executable
// UUIDs), with its keyed-archive form and the texts the update alert and screen show. Every
// field is optional; a value of the wrong kind in the service's answer counts as missing.
// Shared values; made and read on the main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Coding.h"
#include "platform/Date.h"
#include "platform/Object.h"
#include "platform/Value.h"

class RPTAppVersionMetaInfo : public pf::Object, public pf::Coding {
public:
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> shortVersion;
    std::optional<std::string> minOSVersion;
    std::optional<std::string> notes;
    std::optional<pf::Date> date;
    std::optional<double> size;
    std::optional<bool> mandatory;
    std::optional<std::int64_t> versionID;
    // The values of the service's "uuids" object that are texts, under their keys.
    std::optional<std::map<std::string, std::string>> uuids;

    // A build from one object of the service's list; every field stays empty for anything
    // that is no JSON object.
    static std::shared_ptr<RPTAppVersionMetaInfo> appVersionMetaInfoFromDict(const pf::Value& dict);

    // Same object, or every compared field present on both sides and equal (the service id
    // takes no part); a missing field makes two builds unequal.
    bool isEqualToAppVersionMetaInfo(const RPTAppVersionMetaInfo& other) const;

    // "<name> <versionString>".
    std::string nameAndVersionString() const;
    // "<UpdateVersion> <short> (<build>)", or "<UpdateVersion> <build>" without a short version.
    std::string versionString() const;
    // The date in the medium style without time; empty without a date.
    std::string dateString() const;
    // "%.1f MB" of the size, "0 MB" without a positive size.
    std::string sizeInMB() const;
    // 0 clears the date; otherwise seconds since 1970.
    void setDateWithTimestamp(double timestamp);
    std::string notesOrEmptyString() const { return notes.value_or(""); }
    // A name, a build number and a date.
    bool isValid() const;
    // True when one of the UUIDs is the text.
    bool hasUUID(const std::optional<std::string>& uuid) const;

    std::string className() const override { return "RPTAppVersionMetaInfo"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // The keyed archive of a list and back; nothing for a foreign, corrupt or mistyped archive.
    static std::optional<pf::Data> archivedList(
        const std::vector<std::shared_ptr<const RPTAppVersionMetaInfo>>& list);
    static std::optional<std::vector<std::shared_ptr<const RPTAppVersionMetaInfo>>> listFromArchive(
        const pf::Data& data);
    // Registers the archive classes (done by the archive functions themselves).
    static void registerClass();
};

using RPTAppVersionList = std::vector<std::shared_ptr<const RPTAppVersionMetaInfo>>;

// Element-wise equality of two lists (isEqualToAppVersionMetaInfo).
bool RPTAppVersionListsEqual(const RPTAppVersionList& a, const RPTAppVersionList& b);
