#pragma once

// Test support for the serializer tests: reads the reply fixtures kept in
// sdk/ResourceSerializers/fixtures/ and finds resources in parsed lists. Header-only; used
// by tests only.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/Value.h"

namespace serializerfixtures {

// Returns the text of fixtures/<relativePath>; empty when the file cannot be read.
inline std::string fixtureText(const std::string& relativePath) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/sdk/ResourceSerializers/fixtures/" +
                     relativePath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns fixtures/model2/<name> read as JSON; throws when it is no JSON, which fails the
// test that asked for it.
inline pf::Value model2Fixture(const std::string& name) {
    return pf::json::read(fixtureText("model2/" + name)).value();
}

// Returns the resource with the given identifier, or null.
template <typename T>
std::shared_ptr<T> find(const std::vector<std::shared_ptr<T>>& items, const std::string& id) {
    for (const auto& item : items) {
        if (item->identifier() == id) return item;
    }
    return nullptr;
}

}  // namespace serializerfixtures
