/*
 * Keeps four numbers in an array indexed by the Value enum and mirrors them in QSettings. The
 * constructor fills each slot from key, defaultValue and range. After that setValue is the one
 * place that changes a slot, and restoreDefaults and the header's setters go through it.
 */
#include "conversation/typography/TypographyPreferences.h"

#include <QSettings>
#include <cmath>

namespace {
// The enum's order is the array's order, and the header's bodySize() to lineSpacing() read slots 0
// to 3 by number, so the two must stay in step.
int index(TypographyPreferences::Value value)
{
    return int(value);
}

// m_values has no initialiser; the constructor's loop over this list is what fills it, so a new
// Value must be added here too.
constexpr TypographyPreferences::Value allValues[] = {
    TypographyPreferences::Value::Body, TypographyPreferences::Value::Input,
    TypographyPreferences::Value::Sidebar, TypographyPreferences::Value::Spacing};
} // namespace

TypographyPreferences::TypographyPreferences(const QString &settingsFile, QObject *parent)
    : QObject(parent),
      m_defaults(settingsFile.isEmpty() ? std::make_unique<QSettings>()
                                        : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat))
{
    for (Value value : allValues) {
        const QString name = key(value);
        if (!m_defaults->contains(name)) {
            m_values[index(value)] = defaultValue(value);
            continue;
        }
        // The INI backend hands numbers back as text; anything that is no finite number reads
        // as 0 (and so loads as the lower bound), an endless one as the nearest bound.
        bool ok = false;
        double stored = m_defaults->value(name).toDouble(&ok);
        // NaN has to be caught before the clamp, since every comparison with it is false and it
        // would pass through min and max unchanged.
        if (!ok || std::isnan(stored))
            stored = 0;
        const Range bounds = range(value);
        // For Body, a stored 30 loads as 24, and a stored word becomes 0 and then 12.
        m_values[index(value)] = std::min(std::max(stored, bounds.lower), bounds.upper);
    }
}

// Defined here because the unique_ptr needs the complete QSettings type, which the header only
// declares.
TypographyPreferences::~TypographyPreferences() = default;

TypographyPreferences &TypographyPreferences::shared()
{
    // Created on the first call and never deleted. It uses the default QSettings, so the
    // application's names must be set before that call.
    static TypographyPreferences *instance = new TypographyPreferences;
    return *instance;
}

QString TypographyPreferences::key(Value value)
{
    switch (value) {
    case Value::Body:
        return QStringLiteral("type.body");
    case Value::Input:
        return QStringLiteral("type.input");
    case Value::Sidebar:
        return QStringLiteral("type.sidebar");
    case Value::Spacing:
        return QStringLiteral("type.spacing");
    }
    return {};
}

double TypographyPreferences::defaultValue(Value value)
{
    switch (value) {
    case Value::Body:
    case Value::Input:
        return 16;
    case Value::Sidebar:
        return 14;
    case Value::Spacing:
        return 6;
    }
    return 0;
}

TypographyPreferences::Range TypographyPreferences::range(Value value)
{
    switch (value) {
    case Value::Body:
    case Value::Input:
        return {12, 24};
    case Value::Sidebar:
        return {11, 20};
    case Value::Spacing:
        return {0, 12};
    }
    return {0, 0};
}

double TypographyPreferences::value(Value value) const
{
    return m_values[index(value)];
}

void TypographyPreferences::setValue(Value value, double points)
{
    // Every assignment is published and written, even an unchanged one.
    m_values[index(value)] = points;
    // Slots connected directly already read the new number from value(), while the settings still
    // hold the old one. A slot that assigns again from here would start another round.
    Q_EMIT changed();
    m_defaults->setValue(key(value), points);
}

void TypographyPreferences::restoreDefaults()
{
    // Emits changed() once per value, so readers pass through states where only some values are
    // restored.
    for (Value value : allValues)
        setValue(value, defaultValue(value));
}

void TypographyPreferences::setShowingEditor(bool showing)
{
    if (showing == m_showingEditor)
        return;
    m_showingEditor = showing;
    Q_EMIT showingEditorChanged(showing);
}
