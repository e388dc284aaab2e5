#pragma once

// Writes a binary property list ("bplist00") straight from its objects, without a node tree:
// the caller adds objects bottom-up and gets references back, containers refer to objects
// added before, and finish() lays out the object table. Equal scalars (strings, numbers, dates,
// data, UIDs) are stored once and shared by every reference, found by hash as they are added,
// so a text repeated a thousand times costs one copy. The table is ordered from the top object,
// so the bytes depend on the tree alone. One writer per list, one thread.
//
// Example:
//   pf::plist::BinaryWriter writer;
//   const std::pair<BinaryWriter::Ref, BinaryWriter::Ref> member{writer.string("on"),
//                                                                writer.boolean(true)};
//   auto bytes = writer.finish(writer.dictionary({&member, 1}));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace pf::plist {

class BinaryWriter {
public:
    // An object of this list (its index in the object table).
    using Ref = std::uint32_t;
    using Member = std::pair<Ref, Ref>;  // key (a string), value

    BinaryWriter() = default;
    BinaryWriter(const BinaryWriter&) = delete;
    BinaryWriter& operator=(const BinaryWriter&) = delete;

    Ref boolean(bool value);
    Ref integer(std::int64_t value);
    Ref real(double value);
    Ref date(Date value);
    Ref data(std::span<const std::uint8_t> bytes);
    // Text must be UTF-8 without a zero character; other text fails the list.
    Ref string(std::string_view text);
    // A keyed archive's object reference.
    Ref uid(std::uint64_t value);
    // Containers of objects added before; a dictionary's keys are distinct strings.
    Ref array(std::span<const Ref> items);
    Ref dictionary(std::span<const Member> members);
    // A whole value, as write() takes it: the null placeholder, text that is not UTF-8 or holds
    // a zero character, and nesting deeper than kMaxDepth fail the list; a dictionary holding
    // only "CF$UID" with a non-negative integer becomes a UID.
    Ref value(const Value& value);

    // After a failure every call answers a placeholder and finish() gives nothing.
    bool failed() const { return !failure_.empty(); }
    // The list with `top` as its top object (objects it does not reach are left out); nothing
    // (and write()'s error) after a failure.
    [[nodiscard]] std::optional<Data> finish(Ref top, ErrorPtr* error = nullptr) const;

private:
    // A scalar's encoding lies in scalars_; a container's references lie in refs_ (a
    // dictionary's keys, then its values).
    struct Object {
        std::uint64_t start = 0;
        std::uint64_t length = 0;    // bytes, or references
        std::uint8_t container = 0;  // 0, or the container's marker (0xA0, 0xD0)
        std::size_t hash = 0;
    };

    static std::size_t hashOf(std::string_view head, std::string_view payload);
    // The scalar with this encoding, or nothing and the free slot it would take.
    std::optional<Ref> find(std::size_t hash, std::string_view head, std::string_view payload,
                            std::size_t& slot);
    Ref insert(std::size_t hash, std::string_view head, std::string_view payload, std::size_t slot);
    Ref intern(std::string_view head, std::string_view payload);
    Ref text(std::string_view text, const char* what);
    Ref value(const Value& value, std::size_t depth);
    Ref add(Object object);
    bool validRefs(std::span<const Ref> refs);
    Ref fail(std::string why);
    void growTable();

    std::vector<Object> objects_;
    std::string scalars_;
    std::vector<Ref> refs_;
    std::vector<Ref> table_;  // open addressing over scalar objects; kEmpty is free
    std::size_t scalarCount_ = 0;
    std::u16string units_;             // scratch of non-ASCII text
    std::string payload_;              // scratch of its big-endian bytes
    std::vector<Ref> itemStack_;       // scratch of value(): items of the arrays being added
    std::vector<Member> memberStack_;  // and members of the dictionaries
    std::string failure_;
};

}  // namespace pf::plist
