/*
 * Exercises the archiver together with the unarchiver, the class registry, the property list
 * reader and writer, and user defaults. TestNode and its subclass TestLeaf encode each optional
 * field only when set and decode it back, so sameNode can compare a round trip field by field;
 * TestUnregistered, TestPlain and the entries made by registerTestClasses supply classes the
 * unarchiver must refuse. Tests archive sampleGraph or hand-built objects, then read the bytes
 * back or edit the archive tree with replaced to put exactly one defect into each case. They cover
 * round trips, class checks, corrupt, truncated and damaged input, cycles and depth limits,
 * agreement of the binary and tree output, plain value roots and dictionary keys that are not
 * text.
 */
#include "platform/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ClassRegistry.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "testing/TemporaryContainer.h"

namespace {

class TestNode : public pf::Object, public pf::Coding {
public:
    std::string className() const override { return "KXTestNode"; }

    // Each optional field is written only when set, so absence survives the round trip; child
    // always goes through encodeObject, which writes nothing for null.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        if (name) coder.encodeString(*name, "name");
        if (count) coder.encodeInt64(*count, "count");
        if (flag) coder.encodeBool(*flag, "flag");
        if (ratio) coder.encodeDouble(*ratio, "ratio");
        if (when) coder.encodeDate(*when, "when");
        if (blob) coder.encodeData(*blob, "blob");
        if (extra) coder.encodeValue(*extra, "extra");
        coder.encodeObject(child, "child");
        if (children) coder.encodeArrayOfObjects(*children, "children");
        if (byName) coder.encodeDictionaryOfObjects(*byName, "byName");
    }

    // The registered decoding factory; decodeFields is split out so TestLeaf can reuse it.
    static std::shared_ptr<pf::Object> initWithCoder(pf::KeyedUnarchiver& coder) {
        auto node = std::make_shared<TestNode>();
        node->decodeFields(coder);
        return node;
    }

    void decodeFields(pf::KeyedUnarchiver& coder) {
        name = coder.decodeStringForKey("name");
        count = coder.decodeInt64ForKey("count");
        flag = coder.decodeBoolForKey("flag");
        ratio = coder.decodeDoubleForKey("ratio");
        when = coder.decodeDateForKey("when");
        blob = coder.decodeDataForKey("blob");
        extra = coder.decodeValueForKey("extra");
        child = coder.decodeObjectOfClass<TestNode>("KXTestNode", "child");
        children = coder.decodeArrayOfObjectsOfClass<TestNode>("KXTestNode", "children");
        byName = coder.decodeDictionaryOfObjectsOfClass<TestNode>("KXTestNode", "byName");
        // A name of "refuse" makes the decoder fail the unarchiving on purpose, which the "decoder
        // refuses" case relies on.
        if (name == "refuse") {
            coder.failWithError(std::make_shared<pf::Error>("test", 1));
        }
    }

    std::optional<std::string> name;
    std::optional<std::int64_t> count;
    std::optional<bool> flag;
    std::optional<double> ratio;
    std::optional<pf::Date> when;
    std::optional<pf::Data> blob;
    std::optional<pf::Value> extra;
    std::shared_ptr<TestNode> child;
    std::optional<std::vector<std::shared_ptr<TestNode>>> children;
    std::optional<std::map<std::string, std::shared_ptr<TestNode>>> byName;
};

// Adds a 32-bit field written after the base fields; the "int32 out of range" case puts a 2^40
// value there and expects decoding to fail.
class TestLeaf : public TestNode {
public:
    std::string className() const override { return "KXTestLeaf"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        TestNode::encodeWithCoder(coder);
        if (level) coder.encodeInt32(*level, "level");
    }
    static std::shared_ptr<pf::Object> initWithCoder(pf::KeyedUnarchiver& coder) {
        auto leaf = std::make_shared<TestLeaf>();
        leaf->decodeFields(coder);
        leaf->level = coder.decodeInt32ForKey("level");
        return leaf;
    }
    std::optional<std::int32_t> level;
};

// Archivable, but never registered.
class TestUnregistered : public TestNode {
public:
    std::string className() const override { return "KXTestUnregistered"; }
};

// An object that cannot be archived.
class TestPlain : public pf::Object {
public:
    std::string className() const override { return "KXTestPlain"; }
};

// Runs before every test. KXTestLeaf names KXTestNode as its superclass, which is what lets a leaf
// stand where a node is asked for.
void registerTestClasses() {
    auto& registry = pf::ClassRegistry::shared();
    pf::ClassInfo node;
    node.name = "KXTestNode";
    node.initWithCoder = &TestNode::initWithCoder;
    registry.registerClass(node);
    pf::ClassInfo leaf;
    leaf.name = "KXTestLeaf";
    leaf.superclassName = "KXTestNode";
    leaf.initWithCoder = &TestLeaf::initWithCoder;
    registry.registerClass(leaf);
    // Registered and decodable, but no kind of KXTestNode.
    pf::ClassInfo other;
    other.name = "KXTestOther";
    // Its factory returns a TestPlain, which is no TestNode, for the "registered but another kind"
    // case.
    other.initWithCoder = [](pf::KeyedUnarchiver&) -> std::shared_ptr<pf::Object> {
        return std::make_shared<TestPlain>();
    };
    registry.registerClass(other);
    // Registered without a decoding factory.
    pf::ClassInfo plain;
    plain.name = "KXTestNoCoder";
    plain.superclassName = "KXTestNode";
    // No initWithCoder is set, for the "registered without decoder" case.
    registry.registerClass(plain);
}

// Declared ahead because sameNode and sameNodes call each other.
bool sameNode(const std::shared_ptr<TestNode>& a, const std::shared_ptr<TestNode>& b);

// Both absent counts as equal; otherwise sizes must match and each pair of elements must be the
// same node.
bool sameNodes(const std::optional<std::vector<std::shared_ptr<TestNode>>>& a,
               const std::optional<std::vector<std::shared_ptr<TestNode>>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (!sameNode((*a)[i], (*b)[i])) return false;
    }
    return true;
}

bool sameNode(const std::shared_ptr<TestNode>& a, const std::shared_ptr<TestNode>& b) {
    // Two nulls are equal; one null is not.
    if (!a || !b) return !a && !b;
    if (a->className() != b->className()) return false;
    auto leafA = std::dynamic_pointer_cast<TestLeaf>(a);
    auto leafB = std::dynamic_pointer_cast<TestLeaf>(b);
    // The class names already matched, so either both are leaves or neither is.
    if (leafA && leafB && leafA->level != leafB->level) return false;
    bool mapsEqual = a->byName.has_value() == b->byName.has_value();
    if (mapsEqual && a->byName) {
        mapsEqual = a->byName->size() == b->byName->size();
        for (const auto& [key, value] : *a->byName) {
            // count guards at, which would throw for a missing key.
            mapsEqual = mapsEqual && b->byName->count(key) && sameNode(value, b->byName->at(key));
        }
    }
    // Doubles and dates are compared exactly, so the archive must keep their bits (0.1 is not
    // exact in binary).
    return a->name == b->name && a->count == b->count && a->flag == b->flag &&
           a->ratio == b->ratio && a->when == b->when && a->blob == b->blob &&
           a->extra == b->extra && sameNode(a->child, b->child) &&
           sameNodes(a->children, b->children) && mapsEqual;
}

// count is -2^40, outside 32 bits; blob holds both byte extremes; extra holds a "$class" key and a
// null list element, which must come back as plain data.
std::shared_ptr<TestNode> sampleGraph() {
    auto root = std::make_shared<TestNode>();
    root->name = "root";
    root->count = -(std::int64_t{1} << 40);
    root->flag = false;
    root->ratio = 0.1;
    root->when = pf::Date(123456.5);
    root->blob = pf::Data{0, 1, 255};
    root->extra = pf::Value::makeDictionary({{"on", true},
                                             {"list", pf::Value::makeArray({1, nullptr, "x"})},
                                             {"$class", "not a class"}});
    auto leaf = std::make_shared<TestLeaf>();
    leaf->name = "leaf";
    leaf->level = 7;
    root->child = leaf;
    auto plain = std::make_shared<TestNode>();                             // every field absent
    root->children = std::vector<std::shared_ptr<TestNode>>{plain, leaf};  // shared: copied twice
    root->byName = std::map<std::string, std::shared_ptr<TestNode>>{{"1", plain}, {"2", leaf}};
    return root;
}

// Returns tree with the value at path (dictionary keys) replaced.
pf::Value replaced(const pf::Value& tree, std::vector<std::string> path, pf::Value value) {
    if (path.empty()) return value;
    pf::Dictionary copy = tree.dictionary() ? *tree.dictionary() : pf::Dictionary{};
    std::string key = path.front();
    path.erase(path.begin());
    const pf::Value* inner = tree.find(key);
    copy[key] = replaced(inner ? *inner : pf::Value(), std::move(path), std::move(value));
    return pf::Value(std::move(copy));
}

class KeyedArchiverTest : public ::testing::Test {
protected:
    // The registry is shared, so every test registers the classes before it runs.
    void SetUp() override { registerTestClasses(); }
};

TEST_F(KeyedArchiverTest, RoundTripsNestedGraphThroughUserDefaults) {
    auto root = sampleGraph();
    pf::ErrorPtr error;
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(root, &error);
    ASSERT_TRUE(data) << (error ? error->description() : "");

    // Stored as data in user defaults and read back, as the resource cache does.
    kxtest::TemporaryContainer folder;
    ASSERT_TRUE(folder.create("kx-archive"));
    auto defaults = pf::UserDefaults::withFile(folder.path() + "/d.plist");
    ASSERT_TRUE(defaults->setObject(*data, "kxBridgeResourcesCache"));
    // A second UserDefaults on the same file reads the stored data back.
    auto stored = pf::UserDefaults::withFile(folder.path() + "/d.plist")
                      ->dataForKey("kxBridgeResourcesCache");
    // Removed before the next assertion, which would return early on failure.
    folder.remove();
    ASSERT_TRUE(stored);

    auto decoded =
        pf::KeyedUnarchiver::unarchivedObjectOfClass<TestNode>("KXTestNode", *stored, &error);
    ASSERT_TRUE(decoded) << (error ? error->description() : "");
    EXPECT_TRUE(sameNode(root, decoded));
    auto leaf = std::dynamic_pointer_cast<TestLeaf>(decoded->child);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->level, 7);
    // leaf->count was never set, so it was never written.
    EXPECT_FALSE(leaf->count);  // absent stays absent
    // The first child is the node with every field absent.
    EXPECT_FALSE(decoded->children->front()->name);
    EXPECT_FALSE(decoded->children->front()->children);
    // The null inside the "list" array comes back as a Null value.
    EXPECT_EQ(decoded->extra->find("list")->at(1)->kind(), pf::Value::Kind::Null);
}

TEST_F(KeyedArchiverTest, DecodesOnlyRegisteredClassesOfTheKindAsked) {
    auto root = sampleGraph();
    auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(root);
    ASSERT_TRUE(tree);
    pf::ErrorPtr error;

    // A subclass where its base is asked for is fine; the other way round is refused.
    EXPECT_TRUE(pf::KeyedUnarchiver::unarchivedObjectOfClassFromTree("KXTestNode", *tree));
    // A KXTestNode root cannot satisfy a request for its subclass; the refusal carries
    // kErrorCodeReadCorrupt.
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClassFromTree("KXTestLeaf", *tree, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), pf::KeyedArchiver::kErrorCodeReadCorrupt);

    struct Case {
        const char* name;
        const char* className;
    } cases[] = {
        {"unregistered class", "KXTestUnregistered"},
        {"registered but another kind", "KXTestOther"},
        {"registered without decoder", "KXTestNoCoder"},
        {"platform class name", "NSDictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At the root, and nested under a field.
        for (auto path : {std::vector<std::string>{"$top", "root", "$class"},
                          std::vector<std::string>{"$top", "root", "$fields", "child", "$class"}}) {
            auto changed = replaced(*tree, path, pf::Value(c.className));
            error.reset();
            EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClassFromTree("KXTestNode", changed,
                                                                              &error));
            ASSERT_TRUE(error);
            // The refusal must name the offending class.
            EXPECT_NE(error->localizedDescription().find(c.className), std::string::npos);
        }
    }

    // An archivable object whose class is not registered is written, but not read back.
    auto node = std::make_shared<TestNode>();
    node->child = std::make_shared<TestUnregistered>();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(node);
    ASSERT_TRUE(data);
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", *data));
}

TEST_F(KeyedArchiverTest, CorruptTruncatedOrForeignArchivesYieldNothing) {
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(sampleGraph());
    ASSERT_TRUE(data);
    // Every proper prefix, from empty up to one byte short, must fail.
    for (std::size_t size = 0; size < data->size(); ++size) {
        pf::Data truncated(data->begin(), data->begin() + size);
        EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", truncated)) << size;
    }

    auto tree = *pf::KeyedArchiver::archivedTreeWithRootObject(sampleGraph());
    // Prepends the path to the root object inside the envelope.
    auto root = [](std::vector<std::string> rest) {
        std::vector<std::string> path{"$top", "root"};
        path.insert(path.end(), rest.begin(), rest.end());
        return path;
    };
    // Builds a "$dictData" dictionary from alternating key and value entries.
    auto byteKeyed = [](pf::Array pairs) {
        return pf::Value::makeDictionary({{"$dictData", pf::Value(std::move(pairs))}});
    };
    struct Case {
        const char* name;
        pf::Value tree;
    } cases[] = {
        {"platform archiver", replaced(tree, {"$archiver"}, "NSKeyedArchiver")},
        {"newer version", replaced(tree, {"$version"}, 2)},
        {"no top", replaced(tree, {"$top"}, pf::Value::makeArray({}))},
        {"root is a string", replaced(tree, root({}), "KXTestNode")},
        {"class not a string", replaced(tree, root({"$class"}), 5)},
        {"fields not a dictionary", replaced(tree, root({"$fields"}), pf::Value::makeArray({}))},
        {"extra key in object node", replaced(tree, root({"$extra"}), 1)},
        {"string field holds a number", replaced(tree, root({"$fields", "name"}), 3)},
        {"number field holds a string", replaced(tree, root({"$fields", "count"}), "3")},
        {"date field holds a number", replaced(tree, root({"$fields", "when"}), 3.0)},
        {"data field holds a string", replaced(tree, root({"$fields", "blob"}), "x")},
        {"int32 out of range",
         replaced(tree, root({"$fields", "child", "$fields", "level"}), std::int64_t{1} << 40)},
        {"object field holds a string", replaced(tree, root({"$fields", "child"}), "x")},
        {"array of objects holds a string",
         replaced(tree, root({"$fields", "children"}), pf::Value::makeArray({"x"}))},
        {"dictionary of objects is an array",
         replaced(tree, root({"$fields", "byName"}), pf::Value::makeArray({}))},
        {"value holds an object",
         replaced(tree, root({"$fields", "extra"}), *tree.find("$top")->find("root"))},
        {"value dictionary malformed",
         replaced(tree, root({"$fields", "extra"}), pf::Value::makeDictionary({{"a", 1}}))},
        {"byte-keyed dictionary of odd count",
         replaced(tree, root({"$fields", "extra"}), byteKeyed({pf::Data{1}, 1, pf::Data{2}}))},
        {"byte-keyed dictionary with a text key",
         replaced(tree, root({"$fields", "extra"}), byteKeyed({"k", 1}))},
        {"byte-keyed dictionary repeats a key",
         replaced(tree, root({"$fields", "extra"}), byteKeyed({pf::Data{1}, 1, pf::Data{1}, 2}))},
        {"byte-keyed dictionary out of order",
         replaced(tree, root({"$fields", "extra"}), byteKeyed({pf::Data{2}, 1, pf::Data{1}, 2}))},
        {"byte-keyed dictionary not a list",
         replaced(tree, root({"$fields", "extra"}), pf::Value::makeDictionary({{"$dictData", 1}}))},
        {"decoder refuses", replaced(tree, root({"$fields", "name"}), "refuse")},
    };
    // Each case holds exactly one defect in an otherwise valid tree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClassFromTree("KXTestNode", c.tree));
        // Written out and read back as bytes too.
        if (auto bytes = pf::plist::write(c.tree)) {
            EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", *bytes));
        }
    }
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", pf::Data{}));
}

// Each of three masks is XORed into every byte position in turn, one damaged copy at a time.
TEST_F(KeyedArchiverTest, DamagedBytesNeverCrash) {
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(sampleGraph());
    ASSERT_TRUE(data);
    // Damaged bytes may decode or not, but never crash.
    for (std::uint8_t mask : {0x5A, 0x01, 0xFF}) {
        for (std::size_t at = 0; at < data->size(); ++at) {
            pf::Data damaged = *data;
            damaged[at] ^= mask;
            (void)pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", damaged);
        }
    }
}

TEST_F(KeyedArchiverTest, RefusesCyclesDeepGraphsAndUnarchivableObjects) {
    pf::ErrorPtr error;
    auto loop = std::make_shared<TestNode>();
    loop->child = std::make_shared<TestNode>();
    // loop → child → children[0] → loop closes the cycle.
    loop->child->children = std::vector<std::shared_ptr<TestNode>>{loop};
    EXPECT_FALSE(pf::KeyedArchiver::archivedDataWithRootObject(loop, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), pf::KeyedArchiver::kErrorCodeInvalidValue);
    loop->child->children.reset();  // break the cycle so the graph can be freed

    // Builds length objects, each the child of the one before.
    auto chain = [](std::size_t length) {
        auto head = std::make_shared<TestNode>();
        auto tail = head;
        for (std::size_t i = 1; i < length; ++i) {
            tail->child = std::make_shared<TestNode>();
            tail = tail->child;
        }
        return head;
    };
    // A chain of exactly kMaxDepth objects is the deepest accepted; one more fails.
    auto fine = chain(pf::KeyedArchiver::kMaxDepth);
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(fine);
    ASSERT_TRUE(data);
    EXPECT_TRUE(pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", *data));
    EXPECT_FALSE(
        pf::KeyedArchiver::archivedDataWithRootObject(chain(pf::KeyedArchiver::kMaxDepth + 1)));

    // A hand-made archive nested deeper than the limit is refused when read.
    pf::Value node =
        pf::Value::makeDictionary({{"$class", "KXTestNode"}, {"$fields", pf::Dictionary{}}});
    // Wraps kMaxDepth + 5 levels of child objects around the innermost node.
    for (std::size_t i = 0; i < pf::KeyedArchiver::kMaxDepth + 5; ++i) {
        node = pf::Value::makeDictionary(
            {{"$class", "KXTestNode"}, {"$fields", pf::Value::makeDictionary({{"child", node}})}});
    }
    auto deep = pf::Value::makeDictionary({{"$archiver", pf::KeyedArchiver::kArchiverName},
                                           {"$version", pf::KeyedArchiver::kVersion},
                                           {"$top", pf::Value::makeDictionary({{"root", node}})}});
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClassFromTree("KXTestNode", deep));

    auto holder = std::make_shared<TestNode>();
    auto plain = std::make_shared<TestPlain>();
    // TestPlain does not adopt Coding, a null root fails, and so does a null element in an array
    // of objects.
    EXPECT_FALSE(pf::KeyedArchiver::archivedDataWithRootObject(plain));
    EXPECT_FALSE(pf::KeyedArchiver::archivedDataWithRootObject(nullptr));
    holder->children = std::vector<std::shared_ptr<TestNode>>{nullptr};
    EXPECT_FALSE(pf::KeyedArchiver::archivedDataWithRootObject(holder));
}

// Writes a field twice and passes containers in place.
class TestRewriter : public pf::Object, public pf::Coding {
public:
    std::string className() const override { return "KXTestRewriter"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.encodeString("first", "name");
        coder.encodeValue(parameters, "parameters");
        coder.encodeValue(list, "list");
        coder.encodeArrayOfObjects(children, "children");
        coder.encodeString("second", "name");
    }
    pf::Dictionary parameters;
    pf::Array list;
    std::vector<std::shared_ptr<TestNode>> children;
};

TEST_F(KeyedArchiverTest, BinaryArchiveReadsBackAsItsTree) {
    auto rewriter = std::make_shared<TestRewriter>();
    rewriter->parameters = {{"text", std::string(255, 'p')}, {"none", nullptr}, {"n", 1}};
    rewriter->list = {std::string(255, 'p'), pf::Value::makeDictionary({{"$null", true}})};
    // Every child repeats the same 255-character text and parameters.
    for (int i = 0; i < 300; ++i) {  // over 255 objects, all with the same texts
        auto child = std::make_shared<TestNode>();
        child->name = std::string(255, 'p');
        child->count = i;
        child->extra = pf::Value(rewriter->parameters);
        rewriter->children.push_back(child);
    }
    const std::shared_ptr<const pf::Object> roots[] = {sampleGraph(), rewriter};
    for (const auto& root : roots) {
        SCOPED_TRACE(root->className());
        auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(root);
        auto data = pf::KeyedArchiver::archivedDataWithRootObject(root);
        ASSERT_TRUE(tree);
        ASSERT_TRUE(data);
        auto read = pf::plist::read(*data);
        ASSERT_TRUE(read);
        // Reading the binary output must give exactly the tree the tree builder made.
        EXPECT_EQ(*tree, *read);
        EXPECT_EQ(tree->description(), read->description());  // booleans stay booleans
        // Identical bytes show both builders emit nodes in the same order.
        EXPECT_EQ(*data, pf::plist::write(*tree)) << "the same bytes from the tree";
    }
    const pf::Value tree = *pf::KeyedArchiver::archivedTreeWithRootObject(rewriter);
    const pf::Value* fields = tree.find("$top")->find("root")->find("$fields");
    ASSERT_TRUE(fields);
    // The later write under "name" wins.
    EXPECT_EQ(pf::Value("second"), *fields->find("name"));
    // A plain dictionary field is wrapped in "$dict", and its null value becomes the "$null"
    // marker.
    EXPECT_EQ(pf::Value::makeDictionary(
                  {{"$dict", pf::Value::makeDictionary({
                                 {"text", std::string(255, 'p')},
                                 {"none", pf::Value::makeDictionary({{"$null", true}})},
                                 {"n", 1},
                             })}}),
              *fields->find("parameters"));
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(rewriter);
    // Storing the 255-character text once per child would take at least 300 × 255 bytes.
    EXPECT_LT(data->size(), 300u * 255) << "equal texts are stored once";
}

TEST_F(KeyedArchiverTest, PlainValueRootsRoundTrip) {
    // A map as the analytics files hold it, with keys that look like the format's markers.
    pf::Value map = pf::Value::makeDictionary(
        {{"maxBitRateKbps", 64},
         {"$dict", "user text"},
         {"$null", pf::Value::makeArray({nullptr, pf::Data{1}, pf::Date(5.0)})},
         {"nested", pf::Value::makeDictionary({{"$class", "KXTestNode"}})}});
    auto data = pf::KeyedArchiver::archivedDataWithRootValue(map);
    ASSERT_TRUE(data);
    EXPECT_EQ(pf::KeyedUnarchiver::unarchivedValue(*data), map);
    // A value archive holds no object, and an object archive no plain value.
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedObjectOfClass("KXTestNode", *data));
    auto objectData = pf::KeyedArchiver::archivedDataWithRootObject(sampleGraph());
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedValue(*objectData));
    // A single byte is no archive at all.
    EXPECT_FALSE(pf::KeyedUnarchiver::unarchivedValue(pf::Data{'x'}));
}

TEST_F(KeyedArchiverTest, DictionaryKeysThatAreNoTextRoundTripByteForByte) {
    // Keys of plain dictionaries that a property list cannot hold as text go through as bytes;
    // dictionaries of objects keep text keys only.
    const std::string keys[] = {"",
                                "plain",
                                "\xC3\xA9t\xC3\xA9",
                                "\xEF\xBB\xBF"
                                "after a byte order mark",
                                "\xFF\xFE",
                                std::string("a\0b", 3),
                                "cut \xE2\x82",
                                "\xED\xA0\x80 surrogate"};
    pf::Dictionary map;
    for (const auto& key : keys) map[key] = pf::Value(pf::Data(key.begin(), key.end()));
    // One non-text key beside a plain one makes this nested dictionary use bytes for both keys.
    map["nested"] = pf::Value::makeDictionary({{"\x80", 1}, {"t", 2}});
    auto data = pf::KeyedArchiver::archivedDataWithRootValue(pf::Value(map));
    ASSERT_TRUE(data);
    EXPECT_EQ(pf::Value(map), pf::KeyedUnarchiver::unarchivedValue(*data));

    auto root = std::make_shared<TestNode>();
    root->byName =
        std::map<std::string, std::shared_ptr<TestNode>>{{"\xFF", std::make_shared<TestNode>()}};
    // A dictionary of objects with a key that is not text fails the whole archive.
    EXPECT_FALSE(pf::KeyedArchiver::archivedDataWithRootObject(root));

    // Text keys keep the form every archive written so far has.
    auto tree = pf::plist::read(
        *pf::KeyedArchiver::archivedDataWithRootValue(pf::Value::makeDictionary({{"a", 1}})));
    ASSERT_TRUE(tree);
    // A dictionary whose keys are all text is wrapped in "$dict".
    EXPECT_EQ(pf::Value::makeDictionary({{"$dict", pf::Value::makeDictionary({{"a", 1}})}}),
              *tree->find("$top")->find("root"));
}

}  // namespace
