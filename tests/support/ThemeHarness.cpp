/*
 * Starts the fake service, sets up its themes and points a relay at its origin; stores from
 * makeStore() borrow that relay, so destroy them before the harness.
 */
#include "ThemeHarness.h"

#include "PreviewFixtures.h"
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeStore.h"
#include "relay/Relay.h"

ThemeHarness::ThemeHarness() : service(std::make_unique<FakeService>())
{
    // qFatal ends the whole run here, so neither themes nor relay are built on a service that is
    // not listening.
    if (!service->listen())
        qFatal("the fake service cannot listen");
    themes = std::make_unique<FakeThemes>(*service);
    relay = std::make_unique<Relay>(service->origin(), true, false);
}

ThemeHarness::~ThemeHarness()
{
    relay.reset();
    themes.reset();
    service.reset();
}

std::unique_ptr<ThemeStore> ThemeHarness::makeStore(std::function<bool()> active) const
{
    auto store = std::make_unique<ThemeStore>(
        relay.get(), std::make_unique<ThemeLibrary>(root.path() + QStringLiteral("/ThemeLibrary")));
    store->setApplicationActive(std::move(active));
    return store;
}

QString ThemeHarness::source(const QString &name, const QByteArray &bytes) const
{
    return PreviewFixtures::write(root.path(), name, bytes);
}
