#pragma once

// A small keyed file store for archivable values, one file per name, named by
// API key and agent version in the SDK files directory. One instance per
// process; any thread (each call is one file operation).

#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class TallyFileCache {
    struct Passkey {};

public:
    // Creates the instance the first time only; later calls answer the existing one.
    static std::shared_ptr<TallyFileCache> createInstanceWithApiKey(
        const std::string& apiKey, const std::string& agentVersion);
    static std::shared_ptr<TallyFileCache> instance();
    static void cleanup();

    TallyFileCache(Passkey, std::string apiKey, std::string agentVersion);
    TallyFileCache(const TallyFileCache&) = delete;
    TallyFileCache& operator=(const TallyFileCache&) = delete;

    // "<dir>/tallyCache_<name>_<key>_<version>.archive" ("" for the version when
    // forCurrentAgentVersion is false). Nothing when the name or the key holds "/", "\" or
    // "..", so neither can reach another folder.
    std::optional<std::string> createFilePath(const std::string& name,
                                              bool forCurentAgentVersion) const;
    // Archives the value to the name's file; the path written, or nothing (logged).
    std::optional<std::string> save(const pf::Value& object, const std::string& prefix,
                                    bool forCurentAgentVersion = true);
    // The stored value, or nothing when there is no usable file.
    std::optional<pf::Value> get(const std::string& name, bool forCurentAgentVersion = true) const;
    // True when the file was removed.
    bool remove(const std::string& name, bool forCurentAgentVersion = true);

private:
    const std::string apiKey_;
    const std::string agentVersion_;
};
