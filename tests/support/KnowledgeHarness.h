#pragma once
// A store harness whose service also keeps a knowledge library (FakeKnowledge), made anew for
// every test function. The library part goes before the harness that owns its service.

#include "support/FakeKnowledge.h"
#include "support/StoreHarness.h"

class KnowledgeHarness : public StoreHarness
{
public:
    FakeKnowledge knowledge{*service};
};
