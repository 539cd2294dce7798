#include "conversation/composer/views/NativeComposer.h"

#include "model/ImageDecoding.h"
#include "ui/Fonts.h"

#include <QBuffer>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

namespace {
// Space above and below the text inside the editor's frame.
constexpr int verticalInset = 7;
// A pasted image larger than this when decoded is refused before it is allocated.
constexpr qint64 decodeLimitBytes = qint64(256) << 20;

// The first image among the "image/" formats of `source`, read through the checked reader with
// an allocation limit, or a null image. Another program's clipboard offers the encoded bytes
// under those formats; Qt's own conversion into an image (imageData()) would decode them
// unchecked, so it is taken only when no encoded format is offered: an image this program put
// there itself.
QImage imageOf(const QMimeData *source)
{
    bool encoded = false;
    for (const QString &format : source->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        encoded = true;
        QByteArray bytes = source->data(format);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        if (!imageDecoding::openRaster(reader, &buffer))
            continue;
        const QImage image = imageDecoding::read(reader, decodeLimitBytes);
        if (!image.isNull())
            return image;
    }
    if (!encoded && source->hasImage())
        return qvariant_cast<QImage>(source->imageData());
    return {};
}

bool offersImage(const QMimeData *source)
{
    if (source->hasImage())
        return true;
    const QStringList formats = source->formats();
    return std::any_of(formats.cbegin(), formats.cend(),
                       [](const QString &format) { return format.startsWith(QLatin1String("image/")); });
}

QStringList localFiles(const QMimeData *source)
{
    QStringList paths;
    if (!source->hasUrls())
        return paths;
    for (const QUrl &url : source->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

NativeComposer::NativeComposer(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setAccessibleName(QStringLiteral("消息输入框"));
    document()->setDocumentMargin(0);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    // No background of its own: the composer card shows through. Only the base colour is set
    // here, so the text colours still follow the light or dark palette.
    QPalette transparent;
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    viewport()->setAutoFillBackground(false);
    connect(this, &QTextEdit::textChanged, this, &NativeComposer::textWasChanged);
}

QString NativeComposer::text() const
{
    // toPlainText() would turn no-break spaces into spaces and so alter the user's draft.
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

bool NativeComposer::composing() const
{
    const QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

void NativeComposer::setText(const QString &text)
{
    if (composing())
        return;
    if (text == this->text()) {
        m_reported = text;
        return;
    }
    m_writing = true;
    setPlainText(text);
    // setPlainText gives every block the default format: the line spacing goes on again.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(m_lineSpacing < 0 ? 0 : m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(0);
    format.setBottomMargin(0);
    all.mergeBlockFormat(format);
    moveCursor(QTextCursor::End);
    m_writing = false;
    m_reported = text;
}

void NativeComposer::setTypography(qreal inputSize, qreal lineSpacing)
{
    if (inputSize == m_inputSize && lineSpacing == m_lineSpacing && !m_styleWanted)
        return;
    m_inputSize = inputSize;
    m_lineSpacing = lineSpacing;
    if (composing()) {
        m_styleWanted = true;
        return;
    }
    restyle();
}

void NativeComposer::restyle()
{
    m_styleWanted = false;
    m_writing = true;
    setFont(Fonts::sized(m_inputSize));
    QTextBlockFormat format;
    format.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(0);
    format.setBottomMargin(0);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
    // Text typed next continues in the same paragraph style.
    QTextCursor cursor = textCursor();
    cursor.mergeBlockFormat(format);
    setTextCursor(cursor);
    m_writing = false;
}

void NativeComposer::setDisabled(bool disabled)
{
    if (isReadOnly() != disabled)
        setReadOnly(disabled);
}

void NativeComposer::textWasChanged()
{
    if (m_writing || composing())
        return;
    QString current = text();
    // A commit may announce itself twice (the document's change and the end of the input
    // method event): the text goes out once.
    if (current == m_reported)
        return;
    m_reported = current;
    if (onTextEdited)
        onTextEdited(m_reported);
}

void NativeComposer::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return;
    if (returnKey && event->modifiers().testFlag(Qt::ControlModifier)) {
        // Swallowed during a composition: the input method keeps its pre-edit text.
        if (!composing() && onSend)
            onSend();
        event->accept();
        return;
    }
    // Shift+Return and the keypad's Enter start a new line like Return (Qt would insert a
    // line separator for Shift+Return, which is no newline in the sent text).
    if ((returnKey || event->key() == Qt::Key_Enter) && !composing() && !isReadOnly()) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void NativeComposer::inputMethodEvent(QInputMethodEvent *event)
{
    QTextEdit::inputMethodEvent(event);
    if (composing())
        return;
    // The commit ends the composition: its text goes out now and a restyle put off meanwhile
    // is applied.
    if (m_styleWanted)
        restyle();
    textWasChanged();
}

bool NativeComposer::canInsertFromMimeData(const QMimeData *source) const
{
    if (!isReadOnly() && (!localFiles(source).isEmpty() || offersImage(source)))
        return true;
    return QTextEdit::canInsertFromMimeData(source);
}

void NativeComposer::insertFromMimeData(const QMimeData *source)
{
    // Ctrl+V, Shift+Insert, the context menu's paste and drops all arrive here.
    if (takeAttachment(source))
        return;
    QTextEdit::insertFromMimeData(source);
}

bool NativeComposer::takeAttachment(const QMimeData *source)
{
    if (isReadOnly())
        return false;
    // Files win over any text the same clipboard holds (a file manager offers both).
    const QStringList files = localFiles(source);
    if (!files.isEmpty()) {
        if (onFiles)
            onFiles(files);
        return true;
    }
    const QImage image = imageOf(source);
    if (image.isNull())
        return false;
    if (onImage)
        onImage(image);
    return true;
}
