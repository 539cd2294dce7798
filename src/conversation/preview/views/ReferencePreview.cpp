#include "conversation/preview/views/ReferencePreview.h"

#include "conversation/markdown/MarkdownParser.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/preview/views/ArticleView.h"
#include "conversation/preview/views/ArticleViewFactory.h"
#include "conversation/preview/views/FilePreview.h"
#include "conversation/preview/views/PlainTextPage.h"
#include "conversation/preview/views/ShareMenu.h"
#include "conversation/preview/views/Utf8File.h"
#include "conversation/preview/views/WorkerResult.h"
#include "conversation/typography/TypographyPreferences.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/SheetHeader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {
constexpr int sheetMinimumWidth = 640;
constexpr int sheetMinimumHeight = 500;
constexpr int sheetIdealWidth = 860;
constexpr int sheetIdealHeight = 680;
constexpr int contentMargin = 20;
constexpr qreal textPoints = 13;
PlainTextPage *plainTextView(QWidget *parent, const QFont &font)
{
    auto *view = new PlainTextPage(parent);
    view->setFont(font);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setMargin(contentMargin);
    return view;
}

// The markdown presentation of a previewed file, scrolling vertically with a 20-point margin;
// links inside go to `open`. The view lays out only the blocks it shows.
QWidget *makeMarkdownView(MarkdownDocument document, const std::function<void(const QString &)> &open,
                          QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(contentMargin, contentMargin, contentMargin, contentMargin);
    layout->addWidget(new NativeMarkdown(std::move(document), open, page));
    layout->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}
} // namespace

const QString ReferencePreview::notUtf8Message =
    QStringLiteral("此文件不是 UTF-8 文本，请通过保存或分享打开。");

ReferencePreview::ReferencePreview(Store *store, const QUrl &url, QWidget *parent)
    : QDialog(parent), m_store(store), m_header(new SheetHeader(QString(), this)),
      m_share(new QPushButton(this)), m_menu(new ShareMenu(url, this)), m_pages(new QStackedWidget(this)),
      m_progress(new QWidget(this)), m_textView(plainTextView(this, Fonts::monospaced(textPoints))),
      m_markdownHolder(new QWidget(this))
{
    setMinimumSize(sheetMinimumWidth, sheetMinimumHeight);
    resize(sheetIdealWidth, sheetIdealHeight);

    // Drawn in the label colour of the current scheme, again after every switch.
    const auto tintShare = [this] {
        m_share->setIcon(QIcon(Icons::pixmap(QStringLiteral("square.and.arrow.up"), QSize(16, 16),
                                             Theme::primary(QApplication::palette()), devicePixelRatioF())));
    };
    tintShare();
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, tintShare);
    m_share->setAutoDefault(false);
    m_share->setMenu(m_menu);
    if (auto *row = qobject_cast<QHBoxLayout *>(m_header->layout()))
        row->insertWidget(row->count() - 1, m_share);

    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->addStretch(1);
    progressLayout->addWidget(new Spinner(16, m_progress));
    auto *reading = new QLabel(QStringLiteral("正在读取…"), m_progress);
    Theme::setForeground(reading, Theme::Role::Secondary);
    progressLayout->addWidget(reading);
    progressLayout->addStretch(1);

    auto *markdownLayout = new QVBoxLayout(m_markdownHolder);
    markdownLayout->setContentsMargins(0, 0, 0, 0);

    m_pages->addWidget(m_progress);
    m_pages->addWidget(m_textView);
    m_pages->addWidget(m_markdownHolder);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(16, 12, 16, 12);
    headerBox->addWidget(m_header);
    layout->addLayout(headerBox);
    layout->addWidget(m_pages, 1);

    m_open = [store = QPointer<Store>(store)](const QString &target) {
        if (!store || !store->deviceID() || !store->threadID())
            return;
        store->openReference(target, *store->deviceID(), *store->threadID());
    };
    if (m_store) {
        connect(m_store, &Store::shareFileURLChanged, this, &ReferencePreview::storeReferenceChanged);
        // The sheet's dismissal clears the reference it showed.
        connect(this, &QDialog::finished, m_store, [store = QPointer<Store>(m_store)] {
            if (store)
                store->setShareFileURL(std::nullopt);
        });
    }
    setUrl(url);
}

QString ReferencePreview::title() const
{
    return ReferenceKinds::title(m_url);
}

bool ReferencePreview::reading() const
{
    return m_pages->currentWidget() == m_progress;
}

QWidget *ReferencePreview::content() const
{
    return m_pages->currentWidget();
}

void ReferencePreview::open(const QString &target)
{
    if (m_open)
        m_open(target);
}

void ReferencePreview::storeReferenceChanged()
{
    const std::optional<QUrl> url = m_store->shareFileURL();
    if (!url) {
        if (isVisible())
            reject();
        return;
    }
    setUrl(*url);
}

void ReferencePreview::setUrl(const QUrl &url)
{
    if (url == m_url && !m_url.isEmpty())
        return;
    m_url = url;
    m_presentation = ReferenceKinds::presentation(url);
    m_header->setTitle(title());
    setWindowTitle(title());
    m_menu->setUrl(url);
    m_share->setText(url.isLocalFile() ? QStringLiteral("保存或分享") : QStringLiteral("分享链接"));
    m_menu->setAccessibleName(url.isLocalFile() ? QStringLiteral("保存或分享") : QStringLiteral("分享链接"));
    // The text is called by the name the sheet shows above it.
    m_textView->setAccessibleName(Labels::accessible(title()));

    using ReferenceKinds::Presentation;
    switch (m_presentation) {
    case Presentation::Text:
    case Presentation::Markdown:
        m_reading = QUuid::createUuid();
        // The previous text stays in view until the new file has been read.
        if (m_text)
            showText();
        else
            m_pages->setCurrentWidget(m_progress);
        readText(url.toLocalFile(), m_reading);
        break;
    case Presentation::File:
        m_reading = QUuid();
        if (!m_file) {
            m_file = new FilePreview(this);
            m_pages->addWidget(m_file);
            connect(m_file, &FilePreview::contentShown, this, [this] {
                if (m_pages->currentWidget() == m_file)
                    Q_EMIT contentShown();
            });
        }
        m_pages->setCurrentWidget(m_file);
        m_file->setPath(url.toLocalFile());
        break;
    case Presentation::Web:
        m_reading = QUuid();
        if (!m_article) {
            m_article = ArticleViewFactory::create(this);
            m_pages->addWidget(m_article);
        }
        m_pages->setCurrentWidget(m_article);
        // A new address is loaded into the existing page, so the title never names a host
        // the page does not show.
        m_article->load(url);
        break;
    }
}

void ReferencePreview::readText(const QString &path, QUuid generation)
{
    // A markdown file is parsed, and its document made, on the worker too: for a large file that
    // is most of the work. The document takes the style of the moment; the view gives it the
    // style current when it is shown.
    const bool markdown = m_presentation == ReferenceKinds::Presentation::Markdown;
    const MarkdownDocument::Style style =
        MarkdownDocument::Style::from(TypographyPreferences::shared(), palette());
    runOnWorker(
        this,
        [path, markdown, style] {
            ReadText read;
            read.text = Utf8File::read(path).value_or(notUtf8Message);
            if (markdown) {
                read.blocks = MarkdownParser::parse(read.text);
                read.document.emplace(read.text, *read.blocks, style);
                read.document->measureBlocks();
            } else {
                read.segments = PlainTextPage::segmentsOf(read.text);
            }
            return read;
        },
        [this, generation, markdown](ReadText read) {
            if (m_reading != generation)
                return;
            m_text = read.text;
            m_blocks = std::move(read.blocks);
            m_document = std::move(read.document);
            m_segments.reset();
            if (!markdown)
                m_segments = std::move(read.segments);
            showText();
            if (!markdown) {
                Q_EMIT contentShown();
                return;
            }
            // The markdown view is made in this turn and painted in a later one: the first paint
            // of a long file (its first screen laid out, fonts loaded) is a stretch of its own.
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (m_reading == generation)
                        Q_EMIT contentShown();
                },
                Qt::QueuedConnection);
        });
}

void ReferencePreview::showText()
{
    const QString text = *m_text;
    if (m_presentation == ReferenceKinds::Presentation::Markdown) {
        // The document made with the text, else one of the blocks read with it, unless this text
        // came another way.
        std::optional<MarkdownDocument> made = std::exchange(m_document, std::nullopt);
        MarkdownDocument document =
            made
                ? std::move(*made)
                : MarkdownDocument(text, m_blocks ? *m_blocks : MarkdownParser::blocks(text),
                                   MarkdownDocument::Style::from(TypographyPreferences::shared(), palette()));
        QWidget *view = makeMarkdownView(
            std::move(document), [this](const QString &target) { open(target); }, m_markdownHolder);
        // Called, like the plain text, by the name the sheet shows above it.
        view->setAccessibleName(Labels::accessible(title()));
        if (m_markdown)
            m_markdown->deleteLater();
        m_markdown = view;
        m_markdownHolder->layout()->addWidget(view);
        m_pages->setCurrentWidget(m_markdownHolder);
        return;
    }
    m_pages->setCurrentWidget(m_textView);
    if (m_segments) {
        m_textView->setText(text, std::move(*m_segments));
        m_segments.reset();
    } else {
        m_textView->setText(text);
    }
}
