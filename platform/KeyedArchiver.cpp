/*
 * Turns an object graph or a plain value into a keyed archive, making every node through one of
 * two builders: one assembles a Value tree, the other feeds a binary property list writer as the
 * encoders run. Each public entry point makes a builder and a private archiver, archives the root,
 * wraps it in the "$archiver"/"$top"/"$version" envelope and returns the tree or the finished
 * bytes. While an object's encodeWithCoder runs, its field writes collect in fields_ under a
 * frame; when it returns they are sorted by key and become that object's "$class"/"$fields" node.
 * Nested containers share nodeStack_ and memberStack_ as stacks, each trimmed back to its start
 * mark after use. The first failure is kept in error_ and turns later writes into no-ops.
 */
#include "platform/KeyedArchiver.h"

#include <algorithm>
#include <span>

#include "platform/PropertyList.h"
#include "platform/PropertyListWriter.h"

namespace pf {

// Makes the archive's nodes: the value tree (archivedTreeWithRootObject), or the binary list
// directly. A node is used once, by the container or field that asked for it.
class KeyedArchiver::Builder {
public:
    using Member = std::pair<std::string_view, Node>;
    virtual ~Builder() = default;
    virtual Node boolean(bool value) = 0;
    virtual Node integer(std::int64_t value) = 0;
    virtual Node real(double value) = 0;
    virtual Node string(std::string_view value) = 0;
    virtual Node data(const Data& value) = 0;
    virtual Node date(Date value) = 0;
    // Items are nodes this same builder made earlier, in the order the array holds them.
    virtual Node array(std::span<const Node> items) = 0;
    // Members with distinct keys.
    virtual Node dictionary(std::span<const Member> members) = 0;
};

// A node is an index into nodes_. Containers move their children's values out, which leaves those
// slots moved-from, so each node may be consumed only once.
class KeyedArchiver::TreeBuilder final : public Builder {
public:
    Node boolean(bool value) override { return add(value); }
    Node integer(std::int64_t value) override { return add(value); }
    Node real(double value) override { return add(value); }
    Node string(std::string_view value) override { return add(value); }
    Node data(const Data& value) override { return add(value); }
    Node date(Date value) override { return add(value); }
    Node array(std::span<const Node> items) override {
        Array values;
        values.reserve(items.size());
        for (Node item : items) values.push_back(std::move(nodes_[item]));
        return add(std::move(values));
    }
    Node dictionary(std::span<const Member> members) override {
        Dictionary values;
        for (const auto& [key, item] : members) values.emplace(key, std::move(nodes_[item]));
        return add(std::move(values));
    }
    // Moves the finished root out; called once, after archiving succeeded.
    Value take(Node node) { return std::move(nodes_[node]); }

private:
    // The value is made in place in the list of nodes.
    template <typename T>
    Node add(T&& value) {
        nodes_.emplace_back(std::forward<T>(value));
        // The new value's index in nodes_ is its node.
        return static_cast<Node>(nodes_.size() - 1);
    }

    std::vector<Value> nodes_;
};

// Nodes are whatever the writer returns; besides the writer, only a scratch list of dictionary
// members is kept.
class KeyedArchiver::BinaryBuilder final : public Builder {
public:
    Node boolean(bool value) override { return writer_.boolean(value); }
    Node integer(std::int64_t value) override { return writer_.integer(value); }
    Node real(double value) override { return writer_.real(value); }
    Node string(std::string_view value) override { return writer_.string(value); }
    Node data(const Data& value) override { return writer_.data(value); }
    Node date(Date value) override { return writer_.date(value); }
    Node array(std::span<const Node> items) override { return writer_.array(items); }
    Node dictionary(std::span<const Member> members) override {
        members_.clear();
        // Keys become string nodes in the writer, so they share its text storage with values.
        // members_ is scratch reused across calls, hence cleared first.
        for (const auto& [key, item] : members) members_.emplace_back(writer_.string(key), item);
        return writer_.dictionary(members_);
    }
    std::optional<Data> finish(Node top, ErrorPtr* error) const {
        // Serialising can still fail here, and fills error when it does.
        return writer_.finish(top, error);
    }

private:
    plist::BinaryWriter writer_;
    std::vector<plist::BinaryWriter::Member> members_;
};

namespace {

// Sorted keys: the nodes come out in the order a Dictionary has them.
template <typename Members>
void sortByKey(Members& members) {
    // std::sort is not stable, but the keys of one dictionary are distinct (put replaces repeats),
    // so the resulting order is fully determined.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

std::optional<Value> KeyedArchiver::archivedTreeWithRootObject(
    const std::shared_ptr<const Object>& root, ErrorPtr* error) {
    TreeBuilder builder;
    KeyedArchiver archiver(builder);
    // A null root reaches archiveObject as a null pointer and fails there.
    auto node = archiver.archiveObject(root.get());
    if (!node) {
        // The error is copied only on failure; take runs only on success.
        if (error) *error = archiver.error_;
        return std::nullopt;
    }
    return builder.take(*node);
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(
    const std::shared_ptr<const Object>& root, ErrorPtr* error) {
    BinaryBuilder builder;
    KeyedArchiver archiver(builder);
    auto node = archiver.archiveObject(root.get());
    if (!node) {
        if (error) *error = archiver.error_;
        return std::nullopt;
    }
    // finish may still fail, so the caller's error pointer is passed on.
    return builder.finish(*node, error);
}

std::optional<Data> KeyedArchiver::archivedDataWithRootValue(const Value& root, ErrorPtr* error) {
    BinaryBuilder builder;
    KeyedArchiver archiver(builder);
    auto node = archiver.archiveValue(root);
    if (!node) {
        if (error) *error = archiver.error_;
        return std::nullopt;
    }
    return builder.finish(*node, error);
}

std::optional<KeyedArchiver::Node> KeyedArchiver::archiveObject(const Object* root) {
    std::optional<Node> node;
    if (!root) {
        fail("the root object is null");
        return std::nullopt;
    }
    try {
        node = objectNode(root);
    } catch (const std::exception& e) {
        // An encoder's throw (allocation failure) must not leave the archiving half done.
        fail(std::string("encoding threw: ") + e.what());
    }
    // On the catch path node stays empty, and any nested failure has already set error_, so either
    // case returns nothing.
    if (failed() || !node) return std::nullopt;
    return envelope(*node);
}

std::optional<KeyedArchiver::Node> KeyedArchiver::archiveValue(const Value& root) {
    std::optional<Node> node;
    try {
        // A root value starts at depth 0; no object frame is open, so field writers cannot be
        // reached.
        node = valueNode(root, 0);
    } catch (const std::exception& e) {
        fail(std::string("encoding threw: ") + e.what());
    }
    if (failed() || !node) return std::nullopt;
    return envelope(*node);
}

KeyedArchiver::Node KeyedArchiver::envelope(Node root) {
    const Builder::Member top[] = {{"root", root}};
    // Already in byte order ("$archiver" < "$top" < "$version"), as sorted dictionaries are; a
    // braced list is evaluated left to right, so the three nodes are made in this order.
    const Builder::Member members[] = {
        {"$archiver", builder_.string(kArchiverName)},
        {"$top", builder_.dictionary(top)},
        {"$version", builder_.integer(kVersion)},
    };
    return builder_.dictionary(members);
}

void KeyedArchiver::fail(std::string text) {
    if (error_) return;  // the first failure tells the story
    // Every archiver failure carries code kErrorCodeInvalidValue, with the reason prefixed by
    // "Cannot archive: " in the description.
    error_ = std::make_shared<Error>(
        std::string(kErrorDomain), kErrorCodeInvalidValue,
        Dictionary{{std::string(kLocalizedDescriptionKey), Value("Cannot archive: " + text)}});
}

void KeyedArchiver::failWithError(ErrorPtr error) {
    // Keeps an earlier error; a null argument falls back to a generic reason on the next line.
    if (!error_) error_ = error ? std::move(error) : nullptr;
    if (!error_) fail("the encoder refused");
}

bool KeyedArchiver::writable() {
    if (failed()) return false;
    // No frame means no encodeWithCoder is running, so there is no object for the field to belong
    // to.
    if (frames_.empty()) {
        fail("a field was written outside encodeWithCoder");
        return false;
    }
    return true;
}

void KeyedArchiver::put(std::string_view key, Node node) {
    // Only the current object's fields are searched, so a parent and a child may each use the same
    // key.
    const auto begin = fields_.begin() + static_cast<std::ptrdiff_t>(frames_.back());
    const auto end = fields_.begin() + static_cast<std::ptrdiff_t>(fieldCount_);
    auto same = std::find_if(begin, end, [&](const Field& field) { return field.key == key; });
    if (same != end) {
        same->node = node;  // the earlier node stays unused
        return;
    }
    // Entries past fieldCount_ are reused: after a child with three fields returns, fieldCount_
    // drops back but its three Field entries stay, and assign reuses their strings' storage.
    if (fieldCount_ == fields_.size()) fields_.emplace_back();
    fields_[fieldCount_].key.assign(key);
    fields_[fieldCount_].node = node;
    ++fieldCount_;
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    // The builder node is made only once the write is known to be allowed.
    if (writable()) put(key, builder_.boolean(value));
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    if (writable()) put(key, builder_.integer(value));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (writable()) put(key, builder_.real(value));
}

void KeyedArchiver::encodeString(std::string_view value, std::string_view key) {
    if (writable()) put(key, builder_.string(value));
}

void KeyedArchiver::encodeData(const Data& value, std::string_view key) {
    if (writable()) put(key, builder_.data(value));
}

void KeyedArchiver::encodeDate(Date value, std::string_view key) {
    if (writable()) put(key, builder_.date(value));
}

void KeyedArchiver::encodeValue(const Value& value, std::string_view key) {
    if (!writable()) return;
    // The depth starts at the number of objects being encoded: inside the root object's
    // encodeWithCoder frames_.size() is 1, so its values count from 1 toward kMaxDepth.
    if (auto node = valueNode(value, frames_.size())) put(key, *node);
}

void KeyedArchiver::encodeValue(const Dictionary& value, std::string_view key) {
    if (!writable()) return;
    if (auto node = dictionaryNode(value, frames_.size())) put(key, *node);
}

void KeyedArchiver::encodeValue(const Array& value, std::string_view key) {
    if (!writable()) return;
    if (auto node = arrayNode(value, frames_.size())) put(key, *node);
}

void KeyedArchiver::encodeObject(const std::shared_ptr<const Object>& object,
                                 std::string_view key) {
    // A null object is checked first, so it writes nothing and fails nothing, even outside
    // encodeWithCoder.
    if (!object || !writable()) return;
    if (auto node = objectNode(object.get())) put(key, *node);
}

bool KeyedArchiver::pushObject(const Object* object, std::string_view key) {
    if (!object) {
        fail("an array under \"" + std::string(key) + "\" holds a null object");
        return false;
    }
    auto node = objectNode(object);
    if (!node) return false;
    // The node stays on nodeStack_ until putArray trims back to the array's start.
    nodeStack_.push_back(*node);
    return true;
}

bool KeyedArchiver::pushMember(std::string_view name, const Object* object, std::string_view key) {
    if (!object) {
        fail("a dictionary under \"" + std::string(key) + "\" holds a null object");
        return false;
    }
    auto node = objectNode(object);
    if (!node) return false;
    // name is a view into the caller's map key, which lives while encodeDictionaryOfObjects runs.
    memberStack_.emplace_back(name, *node);
    return true;
}

void KeyedArchiver::putArray(std::size_t start, std::string_view key) {
    // Nested containers inside the elements trimmed their own entries already, so the span holds
    // exactly this array's elements. The resize also runs after a failure, keeping the stack
    // balanced.
    if (!failed()) put(key, builder_.array(std::span(nodeStack_).subspan(start)));
    nodeStack_.resize(start);
}

void KeyedArchiver::putDictionary(std::size_t start, std::string_view key) {
    if (!failed()) {
        auto members = std::span(memberStack_).subspan(start);
        // Sorted in place because the Map type need not be ordered.
        sortByKey(members);
        // Keys of object dictionaries stay text: a key that is not fails the archive.
        const Builder::Member wrapped[] = {{"$dict", builder_.dictionary(members)}};
        put(key, builder_.dictionary(wrapped));
    }
    memberStack_.resize(start);
}

KeyedArchiver::Node KeyedArchiver::dictionaryOf(std::span<const Builder::Member> members) {
    // One non-text key switches the whole dictionary to byte keys: a dictionary with one such key
    // beside a plain one stores both as bytes.
    const bool textKeys = std::all_of(members.begin(), members.end(), [](const auto& member) {
        return plist::canHoldText(member.first);
    });
    if (textKeys) {
        const Builder::Member wrapped[] = {{"$dict", builder_.dictionary(members)}};
        return builder_.dictionary(wrapped);
    }
    // Keys kept as their bytes (a service's raw cookie names, say), each followed by its node.
    const std::size_t start = nodeStack_.size();
    for (const auto& [key, node] : members) {
        nodeStack_.push_back(builder_.data(Data(key.begin(), key.end())));
        nodeStack_.push_back(node);
    }
    const Builder::Member wrapped[] = {
        {"$dictData", builder_.array(std::span(nodeStack_).subspan(start))}};
    // Trimmed after builder_.array has consumed the span, and before the next node is made.
    nodeStack_.resize(start);
    return builder_.dictionary(wrapped);
}

std::optional<KeyedArchiver::Node> KeyedArchiver::objectNode(const Object* object) {
    if (failed()) return std::nullopt;
    const auto* coding = dynamic_cast<const Coding*>(object);
    if (!coding) {
        fail("class " + object->className() + " does not adopt keyed coding");
        return std::nullopt;
    }
    // Counts only the objects already being encoded: the root sees 0, so a chain of 128 nested
    // objects passes and the 129th fails.
    if (frames_.size() >= kMaxDepth) {
        fail("the object graph is deeper than " + std::to_string(kMaxDepth));
        return std::nullopt;
    }
    // path_ holds only the current chain of ancestors, so one object reached on two branches is
    // encoded twice rather than refused.
    if (std::find(path_.begin(), path_.end(), object) != path_.end()) {
        fail("the object graph has a cycle through class " + object->className());
        return std::nullopt;
    }
    path_.push_back(object);
    frames_.push_back(fieldCount_);
    coding->encodeWithCoder(*this);
    // Read after encodeWithCoder returns; nested objectNode calls pushed and popped their own
    // frames, so back() is this object's again.
    const std::size_t start = frames_.back();
    frames_.pop_back();
    path_.pop_back();
    std::optional<Node> node;
    if (!failed()) {
        const std::size_t membersStart = memberStack_.size();
        for (std::size_t i = start; i < fieldCount_; ++i) {
            memberStack_.emplace_back(fields_[i].key, fields_[i].node);
        }
        auto members = std::span(memberStack_).subspan(membersStart);
        // The encoder may write in any order; sorting makes the node independent of it.
        sortByKey(members);
        const Builder::Member wrapped[] = {
            {"$class", builder_.string(object->className())},
            {"$fields", builder_.dictionary(members)},
        };
        node = builder_.dictionary(wrapped);
        memberStack_.resize(membersStart);
    }
    // Runs after a failure too, dropping this object's fields so the enclosing frame again ends at
    // its own last field.
    fieldCount_ = start;
    return node;
}

std::optional<KeyedArchiver::Node> KeyedArchiver::valueNode(const Value& value, std::size_t depth) {
    if (failed()) return std::nullopt;
    if (depth >= kMaxDepth) {
        fail("a value is nested deeper than " + std::to_string(kMaxDepth));
        return std::nullopt;
    }
    switch (value.kind()) {
        case Value::Kind::Null: {
            // A user dictionary keyed "$null" is always wrapped in "$dict" or "$dictData", so it
            // cannot be taken for this marker.
            const Builder::Member marker[] = {{"$null", builder_.boolean(true)}};
            return builder_.dictionary(marker);
        }
        case Value::Kind::Boolean:
            return builder_.boolean(*value.boolValue());
        case Value::Kind::Integer:
            return builder_.integer(*value.integerValue());
        case Value::Kind::Real:
            return builder_.real(*value.doubleValue());
        case Value::Kind::String:
            return builder_.string(*value.string());
        case Value::Kind::Data:
            return builder_.data(*value.data());
        case Value::Kind::Date:
            return builder_.date(*value.dateValue());
        case Value::Kind::Array:
            return arrayNode(*value.array(), depth);
        case Value::Kind::Dictionary:
            return dictionaryNode(*value.dictionary(), depth);
    }
    // Reached only for a kind the switch does not list.
    fail("a value of unknown kind");
    return std::nullopt;
}

std::optional<KeyedArchiver::Node> KeyedArchiver::arrayNode(const Array& items, std::size_t depth) {
    // Checked here as well because encodeValue(const Array&) enters without going through
    // valueNode.
    if (depth >= kMaxDepth) {
        fail("a value is nested deeper than " + std::to_string(kMaxDepth));
        return std::nullopt;
    }
    const std::size_t start = nodeStack_.size();
    for (const Value& item : items) {
        auto node = valueNode(item, depth + 1);
        // The first failing item stops the loop; error_ is already set.
        if (!node) break;
        nodeStack_.push_back(*node);
    }
    std::optional<Node> node;
    if (!failed()) node = builder_.array(std::span(nodeStack_).subspan(start));
    nodeStack_.resize(start);
    return node;
}

std::optional<KeyedArchiver::Node> KeyedArchiver::dictionaryNode(const Dictionary& members,
                                                                 std::size_t depth) {
    if (depth >= kMaxDepth) {
        fail("a value is nested deeper than " + std::to_string(kMaxDepth));
        return std::nullopt;
    }
    const std::size_t start = memberStack_.size();
    for (const auto& [key, item] : members) {
        auto node = valueNode(item, depth + 1);
        if (!node) break;
        memberStack_.emplace_back(key, *node);
    }
    std::optional<Node> node;
    // Already in key order: a Dictionary is sorted.
    if (!failed()) node = dictionaryOf(std::span(memberStack_).subspan(start));
    memberStack_.resize(start);
    return node;
}

}  // namespace pf
