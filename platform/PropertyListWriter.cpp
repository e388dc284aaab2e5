/*
 * Builds a binary property list in memory and serialises it. Each scalar is encoded at once into
 * its final bytes and kept in scalars_. An open-addressed hash table over those bytes lets equal
 * scalars share one object. Containers keep only spans of references in refs_, and every reference
 * points to an object added earlier, so no cycle can form. value() walks a Value tree into these
 * calls, and finish() lays out the objects reachable from the top, then the offset table and the
 * trailer. The first failure is kept in failure_; after it, every call returns 0, and finish()
 * turns the failure into an error.
 */
#include "platform/PropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/PropertyList.h"
#include "platform/Text.h"

namespace pf::plist {

namespace {

// Marks an empty hash slot and an unreached object in finish(). add() stops before handing it out,
// so no real ref ever equals it.
constexpr BinaryWriter::Ref kEmpty = std::numeric_limits<BinaryWriter::Ref>::max();
constexpr std::string_view kUidKey = "CF$UID";
constexpr std::size_t kHeaderSize = 8, kTrailerSize = 32;

// Bytes of the smallest of 1, 2, 4 and 8 that holds the value.
unsigned widthOf(std::uint64_t value) {
    // For example, 300 needs 2 bytes and 70000 needs 4.
    if (value <= 0xff) return 1;
    if (value <= 0xffff) return 2;
    if (value <= 0xffffffff) return 4;
    return 8;
}

void appendBigEndian(std::string& out, std::uint64_t value, unsigned width) {
    // Writes the low `width` bytes, most significant first; 0x012C with width 2 gives 0x01 0x2C.
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint8_t* putBigEndian(std::uint8_t* out, std::uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// An integer object: marker 0x1n with 2^n big-endian bytes. Negative numbers take eight.
void appendInteger(std::string& out, std::uint64_t value) {
    const unsigned width = widthOf(value);
    // countr_zero turns widths 1, 2, 4, 8 into n = 0, 1, 2, 3. So 300 becomes 0x11 0x01 0x2C, and
    // a negative number, cast to a large unsigned value, always takes 8 bytes.
    out.push_back(static_cast<char>(0x10 | std::countr_zero(width)));
    appendBigEndian(out, value, width);
}

// A marker with its count: in the low nibble below 15, else nibble 0xF and an integer object.
void appendCounted(std::string& out, std::uint8_t marker, std::uint64_t count) {
    // A low nibble of 15 is the escape, so only counts 0 to 14 fit inline. A count of 20 becomes
    // marker|0x0F, then 0x10 0x14.
    if (count < 15) {
        out.push_back(static_cast<char>(marker | count));
    } else {
        out.push_back(static_cast<char>(marker | 0x0f));
        appendInteger(out, count);
    }
}

// This must equal what putCounted writes, because finish() computes offsets with it before
// writing; a count of 20 takes 3 bytes.
std::size_t countedSize(std::uint64_t count) { return count < 15 ? 1 : 2 + widthOf(count); }

// Same encoding as appendCounted, written into the preallocated output instead of a string.
std::uint8_t* putCounted(std::uint8_t* out, std::uint8_t marker, std::uint64_t count) {
    if (count < 15) {
        *out++ = static_cast<std::uint8_t>(marker | count);
        return out;
    }
    *out++ = static_cast<std::uint8_t>(marker | 0x0f);
    const unsigned width = widthOf(count);
    *out++ = static_cast<std::uint8_t>(0x10 | std::countr_zero(width));
    return putBigEndian(out, count, width);
}

// A marker byte followed by a double's eight big-endian bytes (reals 0x23, dates 0x33).
std::string_view doubleHead(char (&buffer)[9], std::uint8_t marker, double value) {
    // The returned view points into the caller's buffer, which lives only until intern() has
    // copied the bytes into scalars_.
    buffer[0] = static_cast<char>(marker);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
    return {buffer, 9};
}

// memcpy avoids an unaligned read. The value is in native byte order, which is harmless because
// hashes and the ASCII test never leave the process.
std::uint64_t word(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// A hash for the table of scalars: every text is hashed whole, so four independent lanes keep
// long texts cheap (the rounds and mixing of xxHash64).
constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ull, kPrime2 = 0xc2b2ae3d27d4eb4full,
                        kPrime3 = 0x165667b19e3779f9ull, kPrime4 = 0x85ebca77c2b2ae63ull,
                        kPrime5 = 0x27d4eb2f165667c5ull;

// One accumulation round: multiply, rotate by 31 and multiply again.
std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
    return std::rotl(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t hashBytes(std::string_view bytes, std::uint64_t seed) {
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    std::uint64_t hash;
    // Inputs of 32 bytes or more are consumed in 32-byte stripes across the four lanes, which are
    // then merged. The remaining tail goes through the 8-byte and single-byte steps below.
    if (bytes.size() >= 32) {
        std::uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
        for (; end - at >= 32; at += 32) {
            for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], word(at + 8 * i));
        }
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) +
               std::rotl(lanes[3], 18);
        for (std::uint64_t lane : lanes) hash = (hash ^ round(0, lane)) * kPrime1 + kPrime4;
    } else {
        hash = seed + kPrime5;
    }
    // The length is folded in, so inputs whose bytes hash alike but differ in length still
    // diverge.
    hash += bytes.size();
    for (; end - at >= 8; at += 8)
        hash = std::rotl(hash ^ round(0, word(at)), 27) * kPrime1 + kPrime4;
    for (; at < end; ++at) {
        hash = std::rotl(hash ^ static_cast<unsigned char>(*at) * kPrime5, 11) * kPrime1;
    }
    // The final avalanche spreads every input bit over the whole hash before it is masked into a
    // slot.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    return hash ^ (hash >> 32);
}

// ORs all bytes together; a byte with its top bit set leaves 0x80 in some lane of `high`, whatever
// the byte order.
bool isAscii(std::string_view text) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) high |= word(text.data() + i);
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

// Only the first reason is kept. The returned 0 looks like a valid ref, so callers rely on
// failed(), which finish() checks.
BinaryWriter::Ref BinaryWriter::fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return 0;
}

BinaryWriter::Ref BinaryWriter::add(Object object) {
    // Stopping at kEmpty keeps every ref distinct from the empty-slot marker.
    if (objects_.size() >= kEmpty) return fail("a property list holds at most 2^32 - 1 objects");
    objects_.push_back(object);
    return static_cast<Ref>(objects_.size() - 1);
}

void BinaryWriter::growTable() {
    // The size stays a power of two, at least 64, so `& mask` works. Only scalars are in the
    // table, and they are re-placed by linear probing.
    std::vector<Ref> table(std::max<std::size_t>(64, table_.size() * 2), kEmpty);
    const std::size_t mask = table.size() - 1;
    for (Ref ref : table_) {
        if (ref == kEmpty) continue;
        std::size_t slot = objects_[ref].hash & mask;
        while (table[slot] != kEmpty) slot = (slot + 1) & mask;
        table[slot] = ref;
    }
    table_ = std::move(table);
}

std::size_t BinaryWriter::hashOf(std::string_view head, std::string_view payload) {
    return static_cast<std::size_t>(hashBytes(payload, hashBytes(head, 0)));
}

std::optional<BinaryWriter::Ref> BinaryWriter::find(std::size_t hash, std::string_view head,
                                                    std::string_view payload, std::size_t& slot) {
    // Growing before the probe keeps the table at most half full, so the probe ends on an empty
    // slot. The slot stays valid for insert(), since nothing resizes in between. With 64 slots,
    // the table grows once 32 scalars are stored.
    if ((scalarCount_ + 1) * 2 > table_.size()) growTable();
    const std::size_t mask = table_.size() - 1;
    const std::size_t length = head.size() + payload.size();
    for (slot = hash & mask; table_[slot] != kEmpty; slot = (slot + 1) & mask) {
        const Object& known = objects_[table_[slot]];
        // Hash and encoded length filter cheaply before the bytes, stored head-then-payload, are
        // compared.
        if (known.hash != hash || known.length != length) continue;
        const char* bytes = scalars_.data() + known.start;
        if (std::string_view(bytes, head.size()) == head &&
            std::string_view(bytes + head.size(), payload.size()) == payload) {
            return table_[slot];
        }
    }
    return std::nullopt;
}

BinaryWriter::Ref BinaryWriter::insert(std::size_t hash, std::string_view head,
                                       std::string_view payload, std::size_t slot) {
    // container 0 marks a scalar, and start is its offset into scalars_. If add() fails, nothing
    // is appended and the slot stays empty.
    const Ref ref = add(Object{scalars_.size(), head.size() + payload.size(), 0, hash});
    if (failed()) return 0;
    scalars_.append(head);
    scalars_.append(payload);
    table_[slot] = ref;
    ++scalarCount_;
    return ref;
}

BinaryWriter::Ref BinaryWriter::intern(std::string_view head, std::string_view payload) {
    if (failed()) return 0;
    const std::size_t hash = hashOf(head, payload);
    std::size_t slot = 0;
    if (auto known = find(hash, head, payload, slot)) return *known;
    return insert(hash, head, payload, slot);
}

// The binary format's markers: 0x08 for false, 0x09 for true.
BinaryWriter::Ref BinaryWriter::boolean(bool value) { return intern(value ? "\x09" : "\x08", {}); }

BinaryWriter::Ref BinaryWriter::integer(std::int64_t value) {
    // Stored as the unsigned two's complement, as readers take eight-byte integers back.
    std::string head;
    // -1 becomes 0x13 followed by eight 0xFF bytes.
    appendInteger(head, static_cast<std::uint64_t>(value));
    return intern(head, {});
}

BinaryWriter::Ref BinaryWriter::real(double value) {
    char buffer[9];
    return intern(doubleHead(buffer, 0x23, value), {});
}

BinaryWriter::Ref BinaryWriter::date(Date value) {
    char buffer[9];
    return intern(doubleHead(buffer, 0x33, value.timeIntervalSinceReferenceDate()), {});
}

BinaryWriter::Ref BinaryWriter::data(std::span<const std::uint8_t> bytes) {
    std::string head;
    appendCounted(head, 0x40, bytes.size());
    // The head holds marker 0x4 and the byte count, and the payload holds the raw bytes.
    return intern(head, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

BinaryWriter::Ref BinaryWriter::uid(std::uint64_t value) {
    std::string head;
    const unsigned width = widthOf(value);
    // The low nibble is width minus one, so uid 300 becomes 0x81 0x01 0x2C.
    head.push_back(static_cast<char>(0x80 | (width - 1)));
    appendBigEndian(head, value, width);
    return intern(head, {});
}

BinaryWriter::Ref BinaryWriter::string(std::string_view text) {
    return this->text(text, "strings");
}

// The lookup uses the ASCII encoding. Only text that passed the checks below is ever stored under
// a 0x5 head, so a hit needs no validation.
BinaryWriter::Ref BinaryWriter::text(std::string_view text, const char* what) {
    if (failed()) return 0;
    // Text stored before as ASCII is known to be sound: only new text is checked.
    std::string head;
    appendCounted(head, 0x50, text.size());
    const std::size_t hash = hashOf(head, text);
    std::size_t slot = 0;
    if (auto known = find(hash, head, text, slot)) return *known;
    // Zero is checked before the ASCII test, because a zero byte counts as ASCII.
    if (text.find('\0') != std::string_view::npos) {
        return fail(std::string("property list ") + what + " cannot hold a zero character");
    }
    if (isAscii(text)) return insert(hash, head, text, slot);
    head.clear();
    if (!text::isValidUtf8(text)) {
        return fail(std::string("property list ") + what + " cannot hold bytes that are not UTF-8");
    }
    // Other text is stored as big-endian UTF-16, counted in units.
    units_ = text::toUtf16(text);
    payload_.clear();
    for (char16_t unit : units_) appendBigEndian(payload_, unit, 2);
    appendCounted(head, 0x60, units_.size());
    return intern(head, payload_);
}

// Only the range is checked: a ref is valid once its object exists.
bool BinaryWriter::validRefs(std::span<const Ref> refs) {
    for (Ref ref : refs) {
        if (ref >= objects_.size()) {
            fail("a container refers to an object that was not added");
            return false;
        }
    }
    return true;
}

BinaryWriter::Ref BinaryWriter::array(std::span<const Ref> items) {
    if (failed() || !validRefs(items)) return 0;
    // start indexes refs_, and length counts items. Containers are never interned, so equal arrays
    // stay separate objects.
    const Ref ref = add(Object{refs_.size(), items.size(), 0xa0, 0});
    refs_.insert(refs_.end(), items.begin(), items.end());
    return ref;
}

BinaryWriter::Ref BinaryWriter::dictionary(std::span<const Member> members) {
    if (failed()) return 0;
    // A key must be a scalar whose marker nibble is 0x5 or 0x6, that is, a string added through
    // text().
    for (const auto& [key, item] : members) {
        if (key >= objects_.size() || item >= objects_.size()) {
            return fail("a container refers to an object that was not added");
        }
        const Object& keyObject = objects_[key];
        const auto marker =
            keyObject.container ? 0 : static_cast<unsigned char>(scalars_[keyObject.start]) >> 4;
        if (marker != 0x5 && marker != 0x6) return fail("a dictionary key is not a string");
    }
    // length counts keys plus values, all keys first and then all values; finish() halves it to
    // get the member count.
    const Ref ref = add(Object{refs_.size(), 2 * members.size(), 0xd0, 0});
    for (const auto& member : members) refs_.push_back(member.first);
    for (const auto& member : members) refs_.push_back(member.second);
    return ref;
}

BinaryWriter::Ref BinaryWriter::value(const Value& value) { return this->value(value, 0); }

BinaryWriter::Ref BinaryWriter::value(const Value& value, std::size_t depth) {
    if (failed()) return 0;
    switch (value.kind()) {
        case Value::Kind::Null:
            return fail("property lists cannot hold the null placeholder");
        case Value::Kind::Boolean:
            return boolean(*value.boolValue());
        case Value::Kind::Integer:
            return integer(*value.integerValue());
        case Value::Kind::Real:
            return real(*value.doubleValue());
        case Value::Kind::String:
            return string(*value.string());
        case Value::Kind::Data:
            return data(*value.data());
        case Value::Kind::Date:
            return date(*value.dateValue());
        case Value::Kind::Array: {
            if (depth >= kMaxDepth) return fail("property list nests too deep");
            // Items wait on a stack the nested containers share, so no level allocates.
            const std::size_t start = itemStack_.size();
            for (const Value& item : *value.array()) {
                const Ref ref = this->value(item, depth + 1);
                if (failed()) break;
                itemStack_.push_back(ref);
            }
            const Ref ref = array(std::span(itemStack_).subspan(start));
            itemStack_.resize(start);
            return ref;
        }
        case Value::Kind::Dictionary: {
            if (depth >= kMaxDepth) return fail("property list nests too deep");
            const Dictionary& members = *value.dictionary();
            // The reverse of reading a UID, so archives keep real object references.
            if (members.size() == 1 && members.begin()->first == kUidKey) {
                const Value& number = members.begin()->second;
                if (number.kind() == Value::Kind::Integer && *number.integerValue() >= 0) {
                    return uid(static_cast<std::uint64_t>(*number.integerValue()));
                }
            }
            const std::size_t start = memberStack_.size();
            for (const auto& [key, member] : members) {
                // If the key fails, the value() call returns 0 at once, and the failed() check
                // ends the loop.
                const Ref keyRef = text(key, "keys");
                const Ref memberRef = this->value(member, depth + 1);
                if (failed()) break;
                memberStack_.emplace_back(keyRef, memberRef);
            }
            const Ref ref = dictionary(std::span(memberStack_).subspan(start));
            memberStack_.resize(start);
            return ref;
        }
    }
    return fail("unknown value kind");
}

std::optional<Data> BinaryWriter::finish(Ref top, ErrorPtr* error) const {
    if (failed() || top >= objects_.size()) {
        if (error) *error = writeFailure(failed() ? failure_ : "the top object was not added");
        return std::nullopt;
    }
    // The table holds the objects in the order a walk from the top meets them (breadth first,
    // references in their order), so the bytes depend on the tree alone, not on the order the
    // objects were added in; objects nothing refers to are left out.
    std::vector<Ref> order{top};
    std::vector<Ref> index(objects_.size(), kEmpty);
    index[top] = 0;
    // Breadth-first walk; index maps each ref to its place in the output table, so a scalar shared
    // by many containers is written once.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Object& object = objects_[order[i]];
        if (object.container == 0) continue;
        for (std::uint64_t r = 0; r < object.length; ++r) {
            const Ref ref = refs_[object.start + r];
            if (index[ref] != kEmpty) continue;
            index[ref] = static_cast<Ref>(order.size());
            order.push_back(ref);
        }
    }

    const std::uint64_t count = order.size();
    // Object numbers are all below count, so 300 objects get 2-byte references.
    const unsigned refWidth = widthOf(count);
    std::vector<std::uint64_t> offsets(order.size());
    std::uint64_t at = kHeaderSize;
    // This pass must produce exactly the sizes the writing pass below emits, since the buffer is
    // allocated from its total.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Object& object = objects_[order[i]];
        offsets[i] = at;
        if (object.container == 0) {
            at += object.length;
        } else {
            const std::uint64_t members =
                object.container == 0xd0 ? object.length / 2 : object.length;
            // An array of 20 items with 1-byte references takes 3 bytes of header plus 20 bytes of
            // references.
            at += countedSize(members) + object.length * refWidth;
        }
    }
    // Every offset lies below tableOffset, so its width is enough for all of them.
    const std::uint64_t tableOffset = at;
    const unsigned offsetWidth = widthOf(tableOffset);

    Data bytes(tableOffset + count * offsetWidth + kTrailerSize);
    std::uint8_t* out = bytes.data();
    std::memcpy(out, "bplist00", kHeaderSize);
    out += kHeaderSize;
    for (Ref ref : order) {
        const Object& object = objects_[ref];
        if (object.container == 0) {
            out = std::copy_n(scalars_.data() + object.start, object.length, out);
            continue;
        }
        const std::uint64_t members = object.container == 0xd0 ? object.length / 2 : object.length;
        out = putCounted(out, object.container, members);
        for (std::uint64_t i = 0; i < object.length; ++i) {
            out = putBigEndian(out, index[refs_[object.start + i]], refWidth);
        }
    }
    for (std::uint64_t offset : offsets) out = putBigEndian(out, offset, offsetWidth);
    // Trailer layout: offset width at byte 6, reference width at byte 7, then object count, top
    // index and table offset as 8-byte big-endian numbers, the fields BinaryShape reads back.
    out += 6;  // unused, and the sort version 0
    *out++ = static_cast<std::uint8_t>(offsetWidth);
    *out++ = static_cast<std::uint8_t>(refWidth);
    out = putBigEndian(out, count, 8);
    // The top object is index 0 because the walk starts from it.
    out = putBigEndian(out, 0, 8);  // the top object comes first
    putBigEndian(out, tableOffset, 8);
    return bytes;
}

}  // namespace pf::plist
