#include "conversation/views/ChatView.h"

#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/composer/views/RemoteDirectoryPicker.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int emptySpacing = 12;
constexpr int emptySymbolSize = 32;
constexpr int bottomSpacing = 8;
constexpr int bottomHorizontalPadding = 28;
constexpr int bottomTopPadding = 8;
constexpr int bottomBottomPadding = 16;
constexpr int bottomMaximumWidth = 860;
constexpr int noticeSpacing = 8;
// A computer's name inside the empty state's sentence: short enough for the sentence to show.
constexpr qsizetype subtitleNameCharacters = 60;
constexpr int noticePadding = 3;
constexpr int footerPadding = 4;
constexpr QSize previewMaximum(1000, 700);
constexpr int previewPadding = 20;

// The image scaled to fit the sheet's largest size, never enlarged.
QPixmap fitted(const QImage &image, qreal devicePixelRatio)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    const QSize limit = previewMaximum * devicePixelRatio;
    if (pixmap.width() > limit.width() || pixmap.height() > limit.height())
        pixmap = pixmap.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

ChatView::ChatView(Store *store, TypographyPreferences *typography, QWidget *parent)
    : QWidget(parent), m_store(store),
      m_typography(typography ? typography : &TypographyPreferences::shared())
{
    setObjectName(QStringLiteral("chat"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Content: the empty state or the transcript.
    m_content = new QStackedWidget(this);
    m_empty = new QWidget(m_content);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto *empty = new QVBoxLayout(m_empty);
    empty->setSpacing(emptySpacing);
    empty->addStretch(1);
    m_emptySymbol = new QLabel(m_empty);
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    m_emptySymbol->setContentsMargins(0, 0, 0, 5);
    empty->addWidget(m_emptySymbol);
    auto *headline = new QLabel(QStringLiteral("从这里，继续工作。"), m_empty);
    headline->setFont(Fonts::sized(27, QFont::DemiBold));
    headline->setAlignment(Qt::AlignCenter);
    empty->addWidget(headline);
    m_subtitle = Labels::plain({}, m_empty);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setFont(Fonts::sized(13));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    Theme::setForeground(m_subtitle, Theme::Role::Secondary);
    empty->addWidget(m_subtitle);
    m_newChat = new QPushButton(Store::newChatTitle, m_empty);
    m_newChat->setObjectName(QStringLiteral("newChat"));
    connect(m_newChat, &QPushButton::clicked, this, [this] { m_store->newChat(); });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 8, 0, 0);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_newChat);
    buttonRow->addStretch(1);
    empty->addLayout(buttonRow);
    empty->addStretch(1);
    m_content->addWidget(m_empty);

    m_transcript = new TranscriptView(store, m_typography, m_content);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    // The transcript keeps the reading position; the footer's toggle and this view mirror it.
    connect(m_transcript, &TranscriptView::followChanged, this, &ChatView::setFollow);
    connect(m_transcript, &TranscriptView::previewRequested, this, &ChatView::setPreview);
    m_content->addWidget(m_transcript);
    root->addWidget(m_content, 1);

    // Bottom area: notice, composer, footer; at most 860 wide, centred.
    auto *bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(bottomHorizontalPadding, bottomTopPadding, bottomHorizontalPadding,
                                  bottomBottomPadding);
    auto *bottom = new QWidget(this);
    bottom->setMaximumWidth(bottomMaximumWidth);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(bottomSpacing);

    m_notice = new QWidget(bottom);
    m_notice->setObjectName(QStringLiteral("notice"));
    auto *notice = new QHBoxLayout(m_notice);
    notice->setContentsMargins(noticePadding, 0, noticePadding, 0);
    notice->setSpacing(noticeSpacing);
    m_noticeIcon = new QLabel(m_notice);
    notice->addWidget(m_noticeIcon, 0, Qt::AlignTop);
    m_noticeText = Labels::plain({}, m_notice);
    m_noticeText->setObjectName(QStringLiteral("noticeText"));
    m_noticeText->setWordWrap(true);
    m_noticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_noticeText->setFont(Fonts::sized(11));
    Theme::setForeground(m_noticeText, Theme::Role::Secondary);
    notice->addWidget(m_noticeText, 1);
    m_noticeClose = new QToolButton(m_notice);
    m_noticeClose->setObjectName(QStringLiteral("closeNotice"));
    m_noticeClose->setAutoRaise(true);
    m_noticeClose->setToolTip(QStringLiteral("关闭"));
    m_noticeClose->setAccessibleName(QStringLiteral("关闭"));
    m_noticeClose->setIconSize(QSize(10, 10));
    connect(m_noticeClose, &QToolButton::clicked, this, [this] { m_store->setNotice(QString()); });
    notice->addWidget(m_noticeClose, 0, Qt::AlignTop);
    bottomLayout->addWidget(m_notice);

    m_composer = new ComposerPanel(store, m_typography, bottom);
    // An answered question with no open question after it hands the keyboard to the composer.
    connect(m_transcript, &TranscriptView::focusPassedOn, this, [this] {
        if (m_composer->isVisible())
            m_composer->editor()->setFocus(Qt::TabFocusReason);
    });
    connect(m_composer, &ComposerPanel::directoryRequested, this, &ChatView::showDirectoryPrompt);
    connect(m_composer, &ComposerPanel::fullAccessRequested, this, &ChatView::showFullAccessPrompt);
    bottomLayout->addWidget(m_composer);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(footerPadding, 0, footerPadding, 0);
    m_footerText = Labels::plain({}, bottom);
    m_footerText->setObjectName(QStringLiteral("footer"));
    m_footerText->setFont(Fonts::sized(10));
    Theme::setForeground(m_footerText, Theme::Role::Tertiary);
    footer->addWidget(m_footerText, 1);
    m_followToggle = new QCheckBox(QStringLiteral("跟随最新"), bottom);
    m_followToggle->setObjectName(QStringLiteral("follow"));
    m_followToggle->setFont(Fonts::sized(10));
    m_followToggle->setChecked(m_follow);
    connect(m_followToggle, &QCheckBox::toggled, this, &ChatView::setFollow);
    footer->addWidget(m_followToggle);
    bottomLayout->addLayout(footer);

    bottomRow->addStretch(0);
    bottomRow->addWidget(bottom, 1);
    bottomRow->addStretch(0);
    root->addLayout(bottomRow);

    for (auto signal : {&Store::selectionChanged, &Store::devicesChanged, &Store::sessionChanged,
                        &Store::statusChanged, &Store::unlockStateChanged, &Store::snapshotChanged})
        connect(store, signal, this, &ChatView::refresh);
    connect(store, &Store::noticeChanged, this, &ChatView::refreshNotice);
    connect(store, &Store::securityRevisionChanged, this, &ChatView::closeSheets);
    connect(store, &Store::shareFileURLChanged, this, &ChatView::refreshReference);
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &ChatView::applyColours);

    applyColours();
    refresh();
    refreshNotice();
    refreshReference();
}

ChatView::~ChatView()
{
    closeSheets();
}

void ChatView::closeSheets()
{
    // A computer locked (or a session ended) takes its folders, images and files off the screen:
    // the sheets would otherwise stay over the unlock screen that replaces this view.
    m_preview = QImage();
    for (QWidget *sheet : std::initializer_list<QWidget *>{m_imageSheet, m_referenceSheet, m_directoryPicker,
                                                           m_fullAccessPrompt})
        if (sheet)
            sheet->close();
}

QDialog *ChatView::imagePreviewSheet() const
{
    return m_imageSheet;
}

QDialog *ChatView::referenceSheet() const
{
    return m_referenceSheet;
}

RemoteDirectoryPicker *ChatView::directoryPicker() const
{
    return m_directoryPicker;
}

QMessageBox *ChatView::fullAccessPrompt() const
{
    return m_fullAccessPrompt;
}

void ChatView::refresh()
{
    const bool open = m_store->threadID().has_value();
    m_content->setCurrentWidget(open ? m_transcript : m_empty);
    if (!open) {
        const std::optional<Device> device = m_store->device();
        // The computer's name bounded, so the sentence around it always shows.
        m_subtitle->setText(device ? QStringLiteral("在 ") +
                                         Labels::clamped(device->name, 1, subtitleNameCharacters) +
                                         QStringLiteral(" 上开始一段新的对话")
                                   : QStringLiteral("选择电脑，连接你的工作空间"));
        m_newChat->setVisible(!m_store->creating() && m_store->writable());
    }
    m_composer->setVisible(open || m_store->creating());
    Labels::setClamped(m_footerText,
                       open ? m_store->status() : QStringLiteral("执行环境和模型由所选电脑提供"), 1,
                       Labels::nameCharacters);
    m_followToggle->setVisible(open);
}

void ChatView::refreshNotice()
{
    const QString notice = m_store->notice();
    Labels::setClamped(m_noticeText, notice, Labels::messageLines, Labels::messageCharacters);
    m_notice->setVisible(!notice.isEmpty());
}

void ChatView::setFollow(bool follow)
{
    if (follow == m_follow)
        return;
    m_follow = follow;
    if (m_followToggle)
        m_followToggle->setChecked(follow);
    if (m_transcript)
        m_transcript->setFollow(follow);
    Q_EMIT followChanged(follow);
}

void ChatView::setPreview(const QImage &image)
{
    m_preview = image;
    if (image.isNull()) {
        if (m_imageSheet)
            m_imageSheet->close();
        return;
    }
    if (!m_imageSheet) {
        auto *sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("imagePreview"));
        sheet->setWindowTitle(QStringLiteral("图片"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(previewPadding, previewPadding, previewPadding, previewPadding);
        m_imageLabel = new QLabel(sheet);
        m_imageLabel->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_imageLabel, 1);
        auto *close = new QPushButton(QStringLiteral("关闭"), sheet);
        close->setAutoDefault(false);
        connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(close);
        row->addStretch(1);
        layout->addLayout(row);
        // Escape, "关闭" and the window's own close all end here.
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (m_imageSheet == sheet)
                m_preview = QImage();
        });
        m_imageSheet = sheet;
        m_imageLabel->setPixmap(fitted(image, devicePixelRatioF()));
        sheet->open();
        return;
    }
    m_imageLabel->setPixmap(fitted(image, devicePixelRatioF()));
    m_imageSheet->adjustSize();
}

void ChatView::refreshReference()
{
    // The sheet follows the store's reference itself (a new one replaces its content, a cleared
    // one closes it, closing clears it); only opening it is left to the screen.
    const std::optional<QUrl> url = m_store->shareFileURL();
    if (!url || m_referenceSheet)
        return;
    auto *sheet = new ReferencePreview(m_store, *url, this);
    sheet->setObjectName(QStringLiteral("referencePreview"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_referenceSheet = sheet;
    sheet->open();
}

void ChatView::showDirectoryPrompt()
{
    if (m_directoryPicker)
        return;
    auto *picker = new RemoteDirectoryPicker(m_store, m_store->deviceID().value_or(QString()), this);
    picker->setObjectName(QStringLiteral("directoryPicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    m_directoryPicker = picker;
    picker->open();
}

void ChatView::showFullAccessPrompt()
{
    if (m_fullAccessPrompt)
        return;
    auto *prompt = new QMessageBox(this);
    prompt->setObjectName(QStringLiteral("fullAccessPrompt"));
    prompt->setWindowTitle(QStringLiteral("启用完全访问？"));
    prompt->setText(QStringLiteral("启用完全访问？"));
    prompt->setInformativeText(QStringLiteral("将修改当前桌面会话权限，下一条消息生效。"));
    prompt->setTextFormat(Qt::PlainText);
    prompt->setIcon(QMessageBox::Warning);
    QPushButton *enable = prompt->addButton(QStringLiteral("启用完全访问"), QMessageBox::AcceptRole);
    enable->setObjectName(QStringLiteral("enableFullAccess"));
    QPushButton *cancel = prompt->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    prompt->setDefaultButton(cancel);
    prompt->setEscapeButton(cancel);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    connect(enable, &QPushButton::clicked, this,
            [this] { m_store->updateSettings(std::nullopt, std::nullopt, true); });
    m_fullAccessPrompt = prompt;
    prompt->open();
}

void ChatView::applyColours()
{
    const QPalette &p = palette();
    m_emptySymbol->setPixmap(Icons::pixmap(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                           QSize(emptySymbolSize, emptySymbolSize), Theme::primary(p),
                                           devicePixelRatioF()));
    m_noticeIcon->setPixmap(Icons::pixmap(QStringLiteral("info.circle"), QSize(13, 13), Theme::secondary(p),
                                          devicePixelRatioF()));
    m_noticeClose->setIcon(
        Icons::pixmap(QStringLiteral("xmark"), QSize(10, 10), Theme::secondary(p), devicePixelRatioF()));
}

void ChatView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}
