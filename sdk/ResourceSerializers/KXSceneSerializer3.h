#pragma once

// Scene serializer of API 1.3 on: the whole scene list can be fetched at once.

#include "sdk/ResourceSerializers/KXSceneSerializer2.h"

class KXSceneSerializer3 : public KXSceneSerializer2 {
public:
    std::string className() const override { return "KXSceneSerializer3"; }

    bool canFetchAll() const override { return true; }
};
