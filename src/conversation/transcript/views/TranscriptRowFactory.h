#pragma once
// Makes the widget of one transcript row by its kind: the paging buttons, a block's message rows
// or tool summary, the live extras, the working row. A row whose content changed takes the new
// content into the widget it already has when that keeps everything the reader sees (an agent's
// growing text, an extra's new words); anything else is built anew by the caller. GUI thread only.

#include "conversation/transcript/TranscriptRows.h"

class Store;
class TranscriptView;
class TypographyPreferences;
class QWidget;

class TranscriptRowFactory
{
public:
    // The buttons of the paging rows act on `view`; message rows hand image previews to it.
    TranscriptRowFactory(Store *store, TypographyPreferences *typography, TranscriptView *view);

    // The row's widget, unparented; null for a row that shows nothing (the bottom anchor).
    QWidget *create(const TranscriptRows::Row &row) const;
    // Takes `row`'s new content into `widget`, which create() made for an earlier revision of
    // the same row; false when it cannot, and the row must be built anew.
    static bool update(QWidget *widget, const TranscriptRows::Row &row);

private:
    Store *m_store;
    TypographyPreferences *m_typography;
    TranscriptView *m_view;
};
