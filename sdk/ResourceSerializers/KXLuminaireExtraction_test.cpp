/*
 * Checks how version 4 builds factory luminaires from one poll's lights and groups, and compares
 * each result through a one-line summary. Poll fills the two maps, naming each group "Group <id>"
 * and giving it the unique id "u<id>". The summary shows the luminaire identifier, its group, each
 * source's id and lights, and the completeness flag. Separate tests cover how the identifier is
 * derived, what version 7 adds and the knowledge base each version holds.
 */
#include <gtest/gtest.h>

#include <set>

#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"

namespace {

// Both maps are keyed by identifier, so calling group() twice with one id keeps only the last
// group.
struct Poll {
    KXLightSerializer::LightMap lights;
    KXLightSerializer::GroupMap groups;

    void group(const std::string& id, KXGroupType type, pf::Array lightIds,
               std::optional<std::string> modelID = std::nullopt) {
        auto group = std::make_shared<KXGroup>();
        group->setIdentifier(id);
        group->setName("Group " + id);
        group->setType(type);
        group->setLightIdentifiers(std::move(lightIds));
        group->setModelID(std::move(modelID));
        // Only version 7 copies this id onto luminaires and sources, which VersionFourAgainstSeven
        // relies on.
        group->setUniqueId("u" + id);
        groups[id] = group;
    }
    void lightsNamed(std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            auto light = std::make_shared<KXLight>();
            light->setIdentifier(std::string(id));
            light->setName(std::string("Light ") + id);
            lights[id] = light;
        }
    }
};

constexpr auto L = KXGroupType::Luminaire;
constexpr auto S = KXGroupType::LightSource;

// "identifier:groupID[lights of source 1|lights of source 2...] complete"
std::string summary(const KXLightSerializer::FactoryLuminaires& luminaires) {
    std::string text;
    for (const auto& luminaire : luminaires) {
        if (!text.empty()) text += " ";
        // This dereferences the identifier and group id without checking, so every extracted
        // luminaire must have both.
        text += *luminaire->identifier() + ":" + *luminaire->groupID() + "[";
        bool first = true;
        for (const auto& source : *luminaire->lightSources()) {
            if (!first) text += "|";
            first = false;
            text += *source->identifier() + "=";
            // Light ids are joined with no separator, so "45" means lights 4 and 5, and nothing
            // after "=" means the source has no lights.
            for (const auto& light : source->lightPoints()) text += *light->identifier();
        }
        text += luminaire->isComplete() ? "] complete" : "] incomplete";
    }
    return text;
}

TEST(KXLuminaireExtractionTest, Cases) {
    struct Case {
        const char* name;
        std::function<void(Poll&)> setUp;
        const char* expected;
    };
    // Source ids are the luminaire id, a dot and a position from 1. Positions follow the
    // luminaire's light order, not the group ids: in the first case, group 12 holds light 3 and
    // becomes 3.1. A luminaire light that is in no source, or an empty slot, marks the luminaire
    // incomplete. Groups without a model id, and other group types, give no luminaire.
    const Case cases[] = {
        {"sources in discovery order, complete",
         [](Poll& p) {
             p.group("10", L, {"3", "4", "5"}, "CVL1002");
             p.group("11", S, {"4", "5"});
             p.group("12", S, {"3"});
         },
         "3:10[3.1=3|3.2=45] complete"},
        {"a light in no source",
         [](Poll& p) {
             p.group("10", L, {"3", "4", "5"}, "CVL1002");
             p.group("11", S, {"3"});
             p.group("12", S, {"4"});
         },
         "3:10[3.1=3|3.2=4] incomplete"},
        {"an empty slot makes it incomplete",
         [](Poll& p) {
             p.group("10", L, {pf::Value(), "4", "5"}, "CVL1002");
             p.group("11", S, {"4", "5", pf::Value()});
         },
         "3:10[3.1=45] incomplete"},
        {"only empty slots",
         [](Poll& p) {
             p.group("10", L, {pf::Value(), pf::Value()}, "CVL1002");
         },
         "N/A:10[] incomplete"},
        {"no lights at all", [](Poll& p) { p.group("10", L, {}, "CVL1002"); }, "N/A:10[] complete"},
        {"a source id without a light still counts",
         [](Poll& p) {
             p.group("10", L, {"3", "9"}, "CVL1001");
             p.group("11", S, {"3"});
             p.group("12", S, {"9"});
         },
         "3:10[3.1=3|3.2=] complete"},
        {"no model id, other types ignored",
         [](Poll& p) {
             p.group("10", L, {"3"});
             p.group("11", KXGroupType::LightGroup, {"3"}, "CVL1001");
             p.group("12", S, {"3"});
         },
         ""},
        {"a light in two sources at the first position",
         [](Poll& p) {
             p.group("10", L, {"3", "4", "5"}, "CVL1002");
             p.group("11", S, {"3"});
             p.group("12", S, {"3", "4"});
             p.group("13", S, {"5"});
         },
         "3:10[3.1=3|3.2=34|3.3=5] incomplete"},
        {"overlapping luminaire groups each claim the source",
         [](Poll& p) {
             p.group("10", L, {"3", "4"}, "CVL1001");
             p.group("11", L, {"4", "5"}, "CVL1001");
             p.group("12", S, {"4"});
             p.group("13", S, {"3"});
             p.group("14", S, {"5"});
         },
         "3:10[3.1=3|3.2=4] complete 4:11[4.1=4|4.2=5] complete"},
        {"a non-numeric id after an empty slot reads 0",
         [](Poll& p) {
             p.group("10", L, {pf::Value(), "abc"}, "CVL1001");
         },
         "-1:10[] incomplete"},
    };
    // Version 4 is the first version that supports multi-light luminaires.
    const KXLightSerializer4 serializer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poll poll;
        // Only lights 3, 4 and 5 exist. Light 9 in the "source id without a light" case gives a
        // source with no lights that still counts toward completeness.
        poll.lightsNamed({"3", "4", "5"});
        c.setUp(poll);
        auto luminaires =
            serializer.extractFactoryLuminairesFromResources(poll.lights, poll.groups);
        // The result is non-null even when no luminaire was found, as in the "no model id" case.
        ASSERT_TRUE(luminaires);
        EXPECT_EQ(summary(*luminaires), c.expected);
    }
}

// The identifier is the first present light id minus its index. {null, "4", "5"} gives 4 - 1 = 3,
// {null, null, "12"} gives 12 - 2 = 10, and no present id gives "N/A".
TEST(KXLuminaireExtractionTest, IdentifierFromTheFirstPresentLight) {
    const KXLightSerializer4 serializer;
    struct Case {
        pf::Array ids;
        const char* expected;
    };
    const Case cases[] = {
        {{"3", "4", "5"}, "3"},
        {{pf::Value(), "4", "5"}, "3"},
        {{pf::Value(), pf::Value(), "12"}, "10"},
        {{pf::Value()}, "N/A"},
        {{}, "N/A"},
    };
    for (const Case& c : cases) {
        KXGroup group;
        group.setLightIdentifiers(c.ids);
        EXPECT_EQ(serializer.deriveFactoryLuminaireIdentifier(group), c.expected)
            << pf::Value(c.ids).description();
    }
}

// The same poll goes through versions 4 and 7. Both find luminaire 10 and the unknown-model
// luminaire 13, but only version 7 sets unique ids, from groups 10, 11 and 12.
TEST(KXLuminaireExtractionTest, VersionFourAgainstSeven) {
    Poll poll;
    poll.lightsNamed({"3", "4"});
    poll.group("10", L, {"3", "4"}, "CVL1001");
    poll.group("11", S, {"3"});
    poll.group("12", S, {"4"});
    poll.group("13", L, {"3", "4"}, "NOT-KNOWN");

    auto four =
        *KXLightSerializer4().extractFactoryLuminairesFromResources(poll.lights, poll.groups);
    auto seven =
        *KXLightSerializer7().extractFactoryLuminairesFromResources(poll.lights, poll.groups);
    ASSERT_EQ(four.size(), 2u);
    ASSERT_EQ(seven.size(), 2u);
    EXPECT_FALSE(four[0]->uniqueId());
    EXPECT_FALSE((*four[0]->lightSources())[0]->uniqueId());
    EXPECT_EQ(seven[0]->uniqueId(), "u10");
    EXPECT_EQ((*seven[0]->lightSources())[0]->uniqueId(), "u11");
    EXPECT_EQ((*seven[0]->lightSources())[1]->uniqueId(), "u12");

    // A model the knowledge base lacks still gives a luminaire, without a record.
    EXPECT_EQ(four[1]->modelID(), "NOT-KNOWN");
    EXPECT_FALSE(four[1]->lightInfo());
    ASSERT_TRUE(four[0]->lightInfo());
    EXPECT_EQ(four[0]->lightInfo()->manufacturerName(), "Corvane");
    EXPECT_EQ(four[0]->modelID(), "CVL1001");
    // The luminaire takes its name from its group, "Group 10".
    EXPECT_EQ(four[0]->name(), "Group 10");
    // Sources stay incomplete: the extraction sets only the luminaire's flag.
    EXPECT_FALSE((*four[0]->lightSources())[0]->isComplete());
}

// Version 5's 14 records include all 7 of version 4's, unchanged. Every record has the
// manufacturer "Corvane", no image, and sources numbered from 1, each with at least one light
// point.
TEST(KXLuminaireExtractionTest, KnowledgeBasePerVersion) {
    auto four = *KXLightSerializer4().getFactoryLuminaireKnowledgeBase();
    auto five = *KXLightSerializer5().getFactoryLuminaireKnowledgeBase();
    EXPECT_EQ(four.size(), 7u);
    EXPECT_EQ(five.size(), 14u);
    for (const auto& [modelID, record] : four) {
        ASSERT_TRUE(five.count(modelID)) << modelID;
        EXPECT_TRUE(five.at(modelID)->isEqual(*record));
    }
    for (const auto& [modelID, record] : five) {
        EXPECT_EQ(record->modelID(), modelID);
        EXPECT_EQ(record->manufacturerName(), "Corvane");
        EXPECT_FALSE(record->imageName());
        std::int32_t position = 1;
        for (const auto& source : *record->lightSources()) {
            EXPECT_EQ(source->position(), position++);
            EXPECT_FALSE(source->lightPoints()->empty());
        }
    }
    // New records on every call, equal to the last.
    auto again = *KXLightSerializer4().getFactoryLuminaireKnowledgeBase();
    // The pointers differ but the contents are equal, so a caller can change its copy without
    // touching the next call's records.
    EXPECT_NE(again.at("CVL1001"), four.at("CVL1001"));
    EXPECT_TRUE(again.at("CVL1001")->isEqual(*four.at("CVL1001")));
    // Version 3 has no knowledge base and does no extraction.
    EXPECT_FALSE(KXLightSerializer3().getFactoryLuminaireKnowledgeBase());
    EXPECT_FALSE(KXLightSerializer3().extractFactoryLuminairesFromResources({}, {}));
}

}  // namespace
