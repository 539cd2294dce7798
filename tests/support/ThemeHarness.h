#pragma once
// The themes side of a test, made anew for every test function: a temporary folder, the fake
// service with its themes (FakeThemes), a relay in testing mode on it, and theme stores whose
// picture library lives in the folder. The relay goes before the service it talks to.

#include "support/FakeService.h"
#include "support/FakeThemes.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>

class Relay;
class ThemeStore;

class ThemeHarness
{
public:
    ThemeHarness();
    ~ThemeHarness();

    QTemporaryDir root;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakeThemes> themes;
    std::unique_ptr<Relay> relay;

    QString path() const { return root.path(); }
    // A store on the relay with its library in <folder>/ThemeLibrary; `active` says whether the
    // application counts as active for its loops.
    std::unique_ptr<ThemeStore> makeStore(std::function<bool()> active) const;
    // Writes a picture file (any bytes) into the folder and returns its path.
    QString source(const QString &name, const QByteArray &bytes) const;
};
