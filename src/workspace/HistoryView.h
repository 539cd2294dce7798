#pragma once
// The sheet that searches the whole thread history of the selected computer, live or archived,
// pages through it, and opens, restores or archives a thread. The rows, paging and loading
// state live in the store; the panel keeps the search text, the archived filter and the
// computer it was opened for. While the store's selected computer differs from that one, the
// row actions are off, so rows of one computer are never archived or opened on another.
// Closing it drops any reply still in flight. Replies that arrive after it is gone touch nothing.

#include "model/Conversation.h"

#include <QDialog>
#include <qcoro/qcorotask.h>

class ClampedLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SheetHeader;
class Spinner;
class Store;

class HistoryView : public QDialog
{
    Q_OBJECT

public:
    // The sheet's title, also the rail entry that opens it.
    static inline const QString title = QStringLiteral("历史会话");

    explicit HistoryView(Store *store, QWidget *parent = nullptr);
    ~HistoryView() override;

    // Starts a search from the first page with the current text and filter.
    void reload();
    void loadMore();

    QString capturedDevice() const { return m_capturedDevice; }
    QLineEdit *searchField() const { return m_query; }
    QCheckBox *archivedToggle() const { return m_archived; }
    QPushButton *searchButton() const { return m_search; }
    QPushButton *loadMoreButton() const { return m_more; }
    SheetHeader *header() const { return m_header; }
    int rowCount() const { return int(m_rows.size()); }
    QString rowTitle(int row) const;
    QString rowProject(int row) const; // "" when the row shows none
    QPushButton *openButton(int row) const;
    QPushButton *archiveButton(int row) const; // nullptr while the archived filter is on
    QString countText() const;
    QString noticeText() const; // "" while hidden
    bool spinnerShown() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Row
    {
        Conversation conversation;
        QWidget *widget = nullptr;
        ClampedLabel *title = nullptr;
        QLabel *project = nullptr;
        QPushButton *open = nullptr;
        QPushButton *archive = nullptr;
    };

    void rebuildRows();
    void updateEnabling();
    void updateFooter();
    void updateNotice();
    void closed();
    QCoro::Task<> openRow(Conversation row, bool archived);
    QCoro::Task<> archiveRow(Conversation row, QString device);

    Store *m_store;
    QString m_capturedDevice;
    bool m_started = false;
    bool m_closed = false;
    bool m_rowsArchived = false; // the filter the shown rows were built for
    SheetHeader *m_header;
    QLineEdit *m_query;
    QCheckBox *m_archived;
    QPushButton *m_search;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QList<Row> m_rows;
    Spinner *m_spinner;
    QLabel *m_count;
    QPushButton *m_more;
    QLabel *m_notice;
};
