#pragma once
// The process-wide text sizes and extra line spacing that every text view reads (transcript,
// markdown, composer, sidebar). Values load once from user defaults, clamped to their bounds
// (a missing key gives the default; a stored value that is no number reads as 0 and so loads as
// the lower bound), and every assignment is written back at once, unclamped and unbatched.
// `showingEditor` opens the typography sheet over the root view; it is never stored.
// GUI thread only; readers connect to changed().

#include <QObject>
#include <QString>
#include <memory>

class QSettings;

class TypographyPreferences : public QObject
{
    Q_OBJECT

public:
    enum class Value { Body, Input, Sidebar, Spacing };
    struct Range
    {
        double lower;
        double upper;
    };

    // `settingsFile` empty: the application's standard user defaults; otherwise an INI file.
    explicit TypographyPreferences(const QString &settingsFile = {}, QObject *parent = nullptr);
    ~TypographyPreferences() override;

    static TypographyPreferences &shared();

    // "type.body", "type.input", "type.sidebar", "type.spacing"
    static QString key(Value value);
    static double defaultValue(Value value); // 16, 16, 14, 6
    static Range range(Value value);         // 12…24, 12…24, 11…20, 0…12

    double value(Value value) const;
    void setValue(Value value, double points); // publishes, then writes the key

    double bodySize() const { return m_values[0]; }
    double inputSize() const { return m_values[1]; }
    double sidebarSize() const { return m_values[2]; }
    double lineSpacing() const { return m_values[3]; }
    void setBodySize(double points) { setValue(Value::Body, points); }
    void setInputSize(double points) { setValue(Value::Input, points); }
    void setSidebarSize(double points) { setValue(Value::Sidebar, points); }
    void setLineSpacing(double points) { setValue(Value::Spacing, points); }

    // Sets all four to their defaults through the setters, so all four keys are written.
    void restoreDefaults();

    bool showingEditor() const { return m_showingEditor; }
    void setShowingEditor(bool showing);

Q_SIGNALS:
    void changed(); // any of the four values
    void showingEditorChanged(bool showing);

private:
    std::unique_ptr<QSettings> m_defaults;
    double m_values[4];
    bool m_showingEditor = false;
};
