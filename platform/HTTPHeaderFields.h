#pragma once

// HTTP header fields as the platform's URL loading keeps them: a map from field name to value
// whose lookups ignore ASCII case ("content-type" finds "Content-Type"). A field that arrives
// more than once holds its values joined by ", ". Plain value type; any thread.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace pf {

// Orders names byte-wise after folding ASCII letters to lower case.
struct CaseInsensitiveLess {
    using is_transparent = void;
    static char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
    bool operator()(std::string_view a, std::string_view b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return fold(x) < fold(y); });
    }
};

using HeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

}  // namespace pf
