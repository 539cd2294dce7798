#pragma once
// The composer's text field: a plain-text QTextEdit that decides itself which keys send, how
// pasted or dropped files and images are taken, and how the text is styled. Text set from the
// draft is compared before it is written and the style is applied only when it differs, so a
// keystroke never echoes back into the editor. While an input method composes (a pre-edit
// string is shown) the text moves in neither direction and Ctrl+Return does nothing.
// Keys reach it through Qt's ordinary focus routing only: nothing here acts on keys typed into
// another widget of the window. GUI thread only; callbacks run synchronously.

#include <QImage>
#include <QStringList>
#include <QTextEdit>
#include <functional>

class NativeComposer : public QTextEdit
{
    Q_OBJECT

public:
    explicit NativeComposer(QWidget *parent = nullptr);

    // The owner's hooks, set once; a hook is a setting, not state the editor keeps.
    // NOLINTBEGIN(misc-non-private-member-variables-in-classes)
    std::function<void(const QImage &)> onImage;       // a pasted or dropped image
    std::function<void(const QStringList &)> onFiles;  // pasted or dropped local files, as paths
    std::function<void()> onSend;                      // Ctrl+Return
    std::function<void(const QString &)> onTextEdited; // the user changed the text
    // NOLINTEND(misc-non-private-member-variables-in-classes)

    // The text as the user sees it, with newlines as "\n" (no-break spaces and other
    // characters kept as typed).
    QString text() const;
    // Replaces the whole text only when it differs and no composition runs; nothing is
    // reported back through onTextEdited.
    void setText(const QString &text);
    // Input size and line spacing in points; restyles only when they differ (and not while an
    // input method composes; the next call after the commit applies them).
    void setTypography(qreal inputSize, qreal lineSpacing);
    // Read-only while disabled; Ctrl+Return still calls onSend then.
    void setDisabled(bool disabled);

    // True while an input method shows a pre-edit string in the editor.
    bool composing() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // Files or an image from `source` go to the callbacks; false when it holds neither.
    bool takeAttachment(const QMimeData *source);
    void restyle();
    void textWasChanged();

    qreal m_inputSize = 0;
    qreal m_lineSpacing = -1;
    bool m_styleWanted = false; // a restyle was put off by a composition
    bool m_writing = false;     // the text is being replaced from code
    QString m_reported;         // the text last set or reported, as the draft holds it
};
