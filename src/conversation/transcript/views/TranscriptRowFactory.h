#pragma once
// Makes the widget of one transcript row by its kind: the paging buttons, a block's message rows
// or tool summary, the live extras, the working row. A row whose content changed takes the new
// content into the widget it already has when that keeps everything the reader sees (an agent's
// growing text, an extra's new words); anything else is built anew by the caller. GUI thread only.

#include "conversation/transcript/TranscriptRows.h"

#include <functional>

class Store;
class TypographyPreferences;
class QImage;
class QObject;
class QWidget;

// What the rows' buttons and images ask of the list that shows them. Each is called on the GUI
// thread, and only while `context` lives.
struct TranscriptRowActions
{
    QObject *context = nullptr;
    std::function<void()> loadOlder;      // "加载更早消息"
    std::function<void()> returnToLatest; // "返回最新"
    std::function<void(const QImage &)> preview;
    std::function<void(QWidget *)> answering; // a question card is sending its reply
};

class TranscriptRowFactory
{
public:
    TranscriptRowFactory(Store *store, TypographyPreferences *typography, TranscriptRowActions actions);

    // The text shown for a forwarded message's delivery status.
    static QString deliveryLabel(const QString &status);

    // The row's widget, unparented; null for a row that shows nothing (the bottom anchor).
    QWidget *create(const TranscriptRows::Row &row) const;
    // Takes `row`'s new content into `widget`, which create() made for an earlier revision of
    // the same row; false when it cannot, and the row must be built anew.
    static bool update(QWidget *widget, const TranscriptRows::Row &row);

private:
    Store *m_store;
    TypographyPreferences *m_typography;
    TranscriptRowActions m_actions;
};
