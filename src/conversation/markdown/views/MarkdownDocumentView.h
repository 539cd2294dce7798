#pragma once
// The widget side of a MarkdownDocument: paints it at the widget's width, reports its height for
// that width, selects text with the mouse (double click: a word) or with Shift and the arrows,
// Home and End (Ctrl+C copies, Ctrl+A selects all), hosts a horizontal scroll bar over every
// table or code body that is wider than the column, copies code from the painted copy button,
// and hands every link click to the owner's `open` callback: a link is never opened here. From
// the keyboard, Tab moves among the links and copy buttons (from the text as a whole on to the
// first of them, too) and Return or Space acts on the one in focus, which is ringed. Screen
// readers find each of them as a child of the text: a link named by its words, a copy button by
// its label ("复制", then "已复制"), showing only while it is on screen; the one in focus is
// announced as it is reached. The text itself they read as text (by character, word, sentence,
// line or paragraph, with its caret and selection), named by its start. Re-lays out
// when a typography value or the palette changes. NativeMarkdown and CodeBlock are this view
// over their documents.

#include "conversation/markdown/views/MarkdownDocument.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollBar;
class TypographyPreferences;

class MarkdownDocumentView : public QWidget
{
    Q_OBJECT

public:
    using Open = std::function<void(const QString &target)>;

    const MarkdownDocument &document() const { return *m_document; }
    // False only while a subclass is being made, before it sets its document.
    bool hasDocument() const { return m_document.has_value(); }
    TypographyPreferences &typography() const { return *m_typography; }
    void setOpen(Open open) { m_open = std::move(open); }

    // What a click acts on (links and copy buttons) in reading order, laid out at the view's width.
    QList<MarkdownDocument::Target> targets() const;
    // The same one at a time, laying out only the blocks that hold them (MarkdownDocument's).
    int targetCount() const;
    std::optional<MarkdownDocument::Target> target(int index) const;
    MarkdownDocument::TargetRange targetsIn(qreal top, qreal bottom) const;
    int firstTargetFrom(qreal y) const;
    // The target the keyboard is on, else -1.
    int focusedTarget() const { return hasFocus() ? m_focusedTarget : -1; }
    // Gives the view the keyboard on the target `index` (-1: the text as a whole), which screen
    // readers are told once; with the focus already here, the keyboard moves to it.
    void focusOn(int index, Qt::FocusReason reason);
    // Does what a click on the target does: copies the code, or hands the link to `open`.
    void activateTarget(int index);
    // What a screen reader reads for a target: a link's words, a copy button's label.
    QString targetName(const MarkdownDocument::Target &target) const;

    // The selected plain text ("" without a selection).
    QString selectedText() const;
    void selectAll();
    // The selection's ends (null before the first click or key): where it started, and the end
    // the keyboard moves. Equal ends select nothing.
    MarkdownDocument::Position anchorPosition() const { return m_anchor; }
    MarkdownDocument::Position cursorPosition() const { return m_cursor; }
    void setSelection(MarkdownDocument::Position anchor, MarkdownDocument::Position cursor);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The keyboard moved to a link or copy button (focusedTarget()).
    void targetFocused();

protected:
    MarkdownDocumentView(TypographyPreferences &typography, QWidget *parent);
    // Takes a new document (a new text); selection and scroll bars start afresh.
    void setDocument(MarkdownDocument document);
    // Takes new text into the same document: the blocks before the first that changed keep
    // their layouts, scroll offsets and copied marks (a streaming message), and so does a
    // selection within them.
    void setMarkdown(const QString &markdown);
    // Anything changed through it is painted anew.
    MarkdownDocument &editableDocument()
    {
        ++m_revision;
        return *m_document;
    }

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void restyle();
    void restyleWith(const QPalette &palette);
    void syncScrollBars();
    void activate(const MarkdownDocument::Target &target);
    bool actsOnTarget(const QKeyEvent *event) const;
    // Moves the keyboard to a target (-1: the text as a whole) and tells screen readers.
    void focusTarget(int index);
    qreal layoutWidth() const;

    QPointer<TypographyPreferences> m_typography;
    std::optional<MarkdownDocument> m_document;
    Open m_open;
    MarkdownDocument::Position m_anchor;
    MarkdownDocument::Position m_cursor;
    bool m_selecting = false;
    std::optional<QString> m_pressedLink;
    int m_pressedCopy = -1;
    QList<QScrollBar *> m_scrollBars;
    int m_focusedTarget = -1;         // index into the document's targets while the keyboard moves among them
    std::optional<int> m_entryTarget; // the target `focusOn` gives the focus with
    bool m_resyncQueued = false;

    // A picture of the whole document, drawn again while nothing it shows has changed:
    // scrolling the transcript over the wallpaper repaints every row, and copying pixels costs
    // a fraction of drawing the glyphs again. It is made on the second paint of one state, so
    // a resize or a drag, which paint each state once, make none. `m_revision` counts changes
    // of the document's style, scroll offsets and copied marks.
    struct RenderedKey
    {
        QSize size;
        qreal ratio = 0;
        quint64 revision = 0;
        MarkdownDocument::Position anchor;
        MarkdownDocument::Position cursor;
        bool operator==(const RenderedKey &) const = default;
    };
    QPixmap m_rendered;
    RenderedKey m_renderedKey;
    RenderedKey m_paintedKey; // the state of the last direct paint
    quint64 m_revision = 0;
};
