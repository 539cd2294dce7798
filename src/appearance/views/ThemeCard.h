#pragma once
// One cell of the theme gallery's grid: the theme's thumbnail (fitted into a box 120 high,
// rounded) or a placeholder, its name with a check mark on the applied theme, and its author.
// The card is a button (a click previews the theme) and loads its own thumbnail through the
// store, keyed by the row's id: a new id clears the picture and loads again, a reply for an
// older id or for a card that is gone is dropped. A thumbnail that fails keeps the placeholder.

#include <QAbstractButton>
#include <QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QPointer>

class ThemeStore;

class ThemeCard : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int thumbnailHeight = 120;
    static constexpr int minimumWidth = 190;

    ThemeCard(ThemeStore *themes, QWidget *parent = nullptr);

    void setRow(const QJsonObject &row); // reloads the thumbnail only when the id changes
    const QJsonObject &row() const { return m_row; }
    void setApplied(bool applied);
    bool applied() const { return m_applied; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> loadThumbnail(QString path, quint64 generation);

    QPointer<ThemeStore> m_themes;
    QJsonObject m_row;
    QString m_id;
    bool m_loaded = false;
    bool m_applied = false;
    QImage m_thumbnail;
    quint64 m_generation = 0;
};
