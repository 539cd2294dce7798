#include "conversation/transcript/views/TranscriptView.h"

#include "conversation/markdown/views/CodeBlock.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/ScrollIntentObserver.h"
#include "conversation/transcript/views/ToolOutput.h"
#include "conversation/transcript/views/ToolSummary.h"
#include "conversation/transcript/views/TranscriptAccessibility.h"
#include "conversation/transcript/views/TranscriptScrollController.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Json.h"
#include "store/Store.h"
#include "ui/Disclosure.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int timelineWidth = 24;
constexpr int timelineInset = 3;
constexpr int timelineMargin = 16;
constexpr int bottomButtonMargin = 16;
constexpr int bottomButtonPadding = 9;
constexpr int bottomSymbolSize = 12;
constexpr int wheelStep = 40;
const QString terminalExpandedKey = QStringLiteral("expanded");

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    label->setText(text);
    return label;
}

// The system's red, a little lighter on dark backgrounds.
QColor errorColor()
{
    return Theme::current() == Theme::Scheme::Dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
}

// "回到底部": a small round button on a translucent window-coloured circle with a faint outline.
class BottomButton : public QToolButton
{
public:
    explicit BottomButton(QWidget *parent) : QToolButton(parent)
    {
        setToolTip(QStringLiteral("回到底部"));
        setAccessibleName(QStringLiteral("回到底部"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const int side = bottomSymbolSize + 2 * bottomButtonPadding;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = Theme::windowBackground(palette());
        fill.setAlphaF(underMouse() ? 0.98 : 0.88);
        painter.setBrush(fill);
        painter.setPen(QPen(hasFocus() ? Theme::accent(palette()) : Theme::quaternary(palette()), 1));
        painter.drawEllipse(circle);
        const QPixmap symbol =
            Icons::pixmap(QStringLiteral("arrow.down"), QSize(bottomSymbolSize, bottomSymbolSize),
                          Theme::primary(palette()), devicePixelRatioF());
        painter.drawPixmap(bottomButtonPadding, bottomButtonPadding, symbol);
    }
};

int measure(QWidget *widget, int width)
{
    widget->ensurePolished();
    if (widget->hasHeightForWidth())
        return widget->heightForWidth(width);
    return widget->sizeHint().height();
}

} // namespace

TranscriptView::TranscriptView(Store *store, TypographyPreferences *typography, QWidget *parent)
    : QAbstractScrollArea(parent), m_store(store),
      m_typography(typography ? typography : &TypographyPreferences::shared()),
      m_scroll(new TranscriptScrollController(this)), m_timeline(new ConversationTimeline(viewport())),
      m_bottomButton(new BottomButton(viewport()))
{
    transcriptaccessibility::install();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(wheelStep);

    m_scroll->attach(this, [this] { return qreal(m_rows.contentHeight()); });
    connect(m_scroll, &TranscriptScrollController::passed, this, &TranscriptView::afterPass);
    m_intent = new ScrollIntentObserver(
        viewport(), [this](bool up) { userScrolled(up); }, this);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        QScrollBar *bar = verticalScrollBar();
        const bool up = action == QAbstractSlider::SliderSingleStepSub ||
                        action == QAbstractSlider::SliderPageStepSub ||
                        action == QAbstractSlider::SliderToMinimum ||
                        (action == QAbstractSlider::SliderMove && bar->sliderPosition() < bar->value());
        userScrolled(up);
    });

    connect(m_timeline, &ConversationTimeline::jump, this, &TranscriptView::jumpTo);
    connect(m_bottomButton, &QToolButton::clicked, this, &TranscriptView::scrollToBottom);

    connect(store, &Store::snapshotChanged, this, &TranscriptView::refreshRows);
    connect(store, &Store::conversationPageLoadingChanged, this, [this] {
        const bool loading = m_store->conversationPageLoading();
        if (m_pageLoading && !loading)
            m_pageEnded = true;
        m_pageLoading = loading;
        refreshRows();
    });
    connect(store, &Store::selectionChanged, this, [this] {
        if (m_store->threadID() != m_thread)
            threadChanged();
    });
    connect(m_typography, &TypographyPreferences::changed, this, [this] {
        ++m_style;
        relayout();
    });
    // Symbols are tinted when a row is built: rebuild the few rows that exist in the new colours.
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, [this] {
        for (const QString &key : m_live.keys())
            release(key);
        relayout();
    });

    // Keyboard focus arriving in a row from elsewhere is steered to the rows on screen.
    qApp->installEventFilter(this);

    m_thread = store->threadID();
    m_pageLoading = store->conversationPageLoading();
    refreshRows();
}

TranscriptView::~TranscriptView() = default;

QString TranscriptView::deliveryLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("submitted"), QStringLiteral("已提交，等待桌面处理")},
        {QStringLiteral("held"), QStringLiteral("等待桌面批准")},
        {QStringLiteral("denied"), QStringLiteral("桌面已拒绝")},
        {QStringLiteral("expired"), QStringLiteral("消息已过期")},
        {QStringLiteral("recorded"), QStringLiteral("消息已进入原会话")},
        {QStringLiteral("delivered"), QStringLiteral("已送达桌面")},
        {QStringLiteral("uncertain"), QStringLiteral("提交未确认，请核对原会话")},
    };
    return labels.value(status, QStringLiteral("消息状态待确认"));
}

std::optional<QString> TranscriptView::currentMessage(const MessagePositions &positions,
                                                      const QSet<QString> &userMessages)
{
    std::optional<std::pair<QString, qreal>> above;
    std::optional<std::pair<QString, qreal>> lowest;
    for (auto it = positions.constBegin(); it != positions.constEnd(); ++it) {
        if (!userMessages.contains(it.key()))
            continue;
        const qreal y = it.value();
        if (y <= currentLine &&
            (!above || y > above->second || (y == above->second && it.key() < above->first)))
            above = std::pair(it.key(), y);
        if (!lowest || y < lowest->second || (y == lowest->second && it.key() < lowest->first))
            lowest = std::pair(it.key(), y);
    }
    if (above)
        return above->first;
    if (lowest)
        return lowest->first;
    return std::nullopt;
}

void TranscriptView::setFollow(bool follow)
{
    if (follow == m_follow)
        return;
    m_follow = follow;
    m_scroll->following = follow;
    if (follow) {
        m_scroll->prepend.reset();
        m_anchor.reset();
        m_scroll->scheduleLatest();
    }
    Q_EMIT followChanged(follow);
}

// ---- Rows ----------------------------------------------------------------------------------

void TranscriptView::refreshRows()
{
    const std::optional<Snapshot> &snapshot = m_store->snapshot();
    const QJsonObject sync = m_store->conversationSync();
    TranscriptRows::Input input;
    input.snapshot = snapshot ? &*snapshot : nullptr;
    input.hasMore = json::flag(sync, QStringLiteral("hasMore"));
    input.hasNewer = json::flag(sync, QStringLiteral("hasNewer"));
    input.pageLoading = m_store->conversationPageLoading();

    // The row at the top edge stays where it is on screen, whatever is inserted or removed.
    const int offset = verticalScrollBar()->value();
    QString reference;
    int referenceScreen = 0;
    if (!m_follow && m_rows.count() > 0) {
        const qsizetype index = referenceRow(offset);
        reference = m_rows.row(index).key;
        referenceScreen = m_rows.top(index) - offset;
    }

    m_rows.setGeometry(columnRect().width(), m_style, metrics());
    m_rows.update(input);
    for (auto it = m_live.begin(); it != m_live.end();) {
        const qsizetype index = m_rows.indexOf(it.key());
        if (index < 0 || m_rows.row(index).revision != it->revision) {
            if (it->widget) {
                keepFocus(it->widget);
                it->widget->hide();
                it->widget->deleteLater();
            }
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }

    const QUuid changeID = snapshot ? snapshot->changeID : QUuid();
    const bool changed = changeID != m_changeID;
    m_changeID = changeID;
    if (changed) {
        m_timeline->setItems(snapshot ? snapshot->items : QList<ChatItem>());
        if (m_scroll->prepend)
            m_pageArrived = true;
    }

    updateRange();
    if (!reference.isEmpty()) {
        const qsizetype index = m_rows.indexOf(reference);
        if (index >= 0) {
            QScopedValueRollback guard(m_layingOut, true);
            verticalScrollBar()->setValue(m_rows.top(index) - referenceScreen);
        }
    }
    relayout();
    if (changed)
        m_scroll->scheduleLatest();
}

void TranscriptView::threadChanged()
{
    m_thread = m_store->threadID();
    for (const Live &live : std::as_const(m_live))
        if (live.widget) {
            live.widget->hide();
            live.widget->deleteLater();
        }
    m_live.clear();
    m_rows.reset();
    m_anchor.reset();
    m_positions.clear();
    m_scroll->prepend.reset();
    m_pageEnded = m_pageArrived = false;
    const bool wasFollowing = m_follow;
    m_follow = true;
    m_scroll->following = true;
    if (!wasFollowing)
        Q_EMIT followChanged(true);
    refreshRows();
    m_scroll->scheduleLatest();
}

qsizetype TranscriptView::referenceRow(int offset) const
{
    // The paging rows stay at the top whatever arrives below them: the reader's place is the
    // first row of content at the top edge.
    qsizetype index = qMin(m_rows.indexAt(offset), m_rows.count() - 1);
    while (index + 1 < m_rows.count() && (m_rows.row(index).kind == TranscriptRows::Kind::Older ||
                                          m_rows.row(index).kind == TranscriptRows::Kind::Newer))
        ++index;
    return index;
}

QRect TranscriptView::columnRect() const
{
    const int available = viewport()->width();
    const int frame = qMin(available, columnLimit);
    const int left = (available - frame) / 2 + columnPadding;
    return QRect(left, 0, qMax(40, frame - 2 * columnPadding), viewport()->height());
}

TranscriptRows::Metrics TranscriptView::metrics() const
{
    return {m_typography->bodySize(), m_typography->lineSpacing()};
}

void TranscriptView::updateRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    bar->setPageStep(qMax(1, viewportHeight));
    bar->setRange(0, qMax(0, m_rows.contentHeight() - viewportHeight));
}

QWidget *TranscriptView::materialise(qsizetype index)
{
    const TranscriptRows::Row &row = m_rows.row(index);
    const auto found = m_live.constFind(row.key);
    if (found != m_live.constEnd() && found->widget && found->revision == row.revision)
        return found->widget;
    if (found != m_live.constEnd())
        release(row.key);
    QWidget *widget = createRow(row);
    if (!widget)
        return nullptr;
    widget->setParent(viewport());
    // The viewport draws with the text role; rows draw like any window's content.
    widget->setForegroundRole(QPalette::WindowText);
    m_live.insert(row.key, Live{widget, row.revision});
    return widget;
}

void TranscriptView::release(const QString &key)
{
    const Live live = m_live.take(key);
    if (live.widget) {
        keepFocus(live.widget);
        live.widget->hide();
        live.widget->deleteLater();
    }
}

QWidget *TranscriptView::createRow(const TranscriptRows::Row &row)
{
    using Kind = TranscriptRows::Kind;
    switch (row.kind) {
    case Kind::Bottom:
        return nullptr;
    case Kind::Older: {
        const bool loading = !row.text.isEmpty();
        auto *button =
            new QPushButton(loading ? QStringLiteral("正在加载…") : QStringLiteral("加载更早消息"));
        button->setEnabled(!loading);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, &TranscriptView::loadOlder);
        return button;
    }
    case Kind::Newer: {
        auto *button = new QPushButton(QStringLiteral("正在浏览较早消息 · 返回最新"));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this] {
            setFollow(true);
            m_store->subscribe();
        });
        return button;
    }
    case Kind::Block: {
        if (row.block.isTools())
            return new ToolSummary(row.block.items, row.state);
        if (row.block.items.size() == 1) {
            auto *message = new MessageView(m_store, m_typography, row.block.items.first(), row.state);
            connect(message, &MessageView::previewRequested, this, &TranscriptView::previewRequested);
            return message;
        }
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(TranscriptRows::spacing);
        for (const ChatItem &item : row.block.items) {
            auto *message = new MessageView(m_store, m_typography, item, row.state, column);
            connect(message, &MessageView::previewRequested, this, &TranscriptView::previewRequested);
            layout->addWidget(message);
        }
        return column;
    }
    case Kind::Terminal: {
        auto *disclosure = new Disclosure(QStringLiteral("Claude 终端"));
        disclosure->titleLabel()->setFont(Fonts::font(Fonts::Caption));
        Theme::setForeground(disclosure->titleLabel(), Theme::Role::Secondary);
        const QString text = row.text;
        const auto state = row.state;
        TypographyPreferences *typography = m_typography;
        connect(disclosure, &Disclosure::expandedChanged, disclosure,
                [disclosure, text, state, typography](bool expanded) {
                    state->insert(terminalExpandedKey, expanded);
                    if (expanded && !disclosure->content())
                        disclosure->setContent(
                            new CodeBlock(CodeBlock::Shortened{text, ToolOutput::displayed(text)},
                                          QStringLiteral("终端"), typography));
                    disclosure->updateGeometry();
                });
        if (state->value(terminalExpandedKey).toBool())
            disclosure->setExpanded(true);
        return disclosure;
    }
    case Kind::Hint: {
        QLabel *label = plainLabel(row.text, Fonts::font(Fonts::Callout));
        Theme::setForeground(label, Theme::Role::Secondary);
        return label;
    }
    case Kind::Error: {
        QLabel *label = plainLabel(row.text, Fonts::font(Fonts::Body));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, errorColor());
        palette.setColor(QPalette::Text, errorColor());
        label->setPalette(palette);
        return label;
    }
    case Kind::HistoryError: {
        QLabel *label = plainLabel(row.text, Fonts::font(Fonts::Body));
        Theme::setForeground(label, Theme::Role::Secondary);
        return label;
    }
    case Kind::Delivery: {
        QLabel *label = plainLabel(deliveryLabel(row.text), Fonts::font(Fonts::Caption));
        Theme::setForeground(label, Theme::Role::Secondary);
        return label;
    }
    case Kind::Working: {
        auto *working = new QWidget;
        auto *layout = new QHBoxLayout(working);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addStretch(1);
        layout->addWidget(new Spinner(12, working));
        QLabel *label = plainLabel(QStringLiteral("正在处理…"), Fonts::sized(12), working);
        label->setWordWrap(false);
        Theme::setForeground(label, Theme::Role::Secondary);
        layout->addWidget(label);
        layout->addStretch(1);
        return working;
    }
    }
    return nullptr;
}

// ---- Layout --------------------------------------------------------------------------------

void TranscriptView::relayout()
{
    if (m_layingOut) {
        m_layoutAgain = true;
        return;
    }
    QScopedValueRollback guard(m_layingOut, true);
    const QRect column = columnRect();
    m_rows.setGeometry(column.width(), m_style, metrics());
    QScrollBar *bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    int low = 0;
    int high = 0;
    for (int pass = 0; pass < 16; ++pass) {
        m_layoutAgain = false;
        updateRange();
        const int offset = bar->value();
        qsizetype reference = m_rows.count() > 0 ? referenceRow(offset) : -1;
        // A row cut by the top edge that is still estimated changes height when measured; the
        // reader sees its lower part, so the row below it holds the place.
        if (reference >= 0 && reference + 1 < m_rows.count() && m_rows.top(reference) < offset &&
            m_rows.needsMeasure(reference))
            ++reference;
        const int referenceScreen = reference >= 0 ? m_rows.top(reference) - offset : 0;
        // Rows within about one screen above and below the visible area exist as widgets.
        low = offset - viewportHeight;
        high = offset + 2 * viewportHeight;
        bool moved = false;
        for (qsizetype i = m_rows.indexAt(qMax(0, low)); i < m_rows.count() && m_rows.top(i) <= high; ++i) {
            if (!m_rows.needsMeasure(i))
                continue;
            QWidget *widget = materialise(i);
            const int height = widget ? measure(widget, column.width()) : m_rows.row(i).estimate;
            if (m_rows.setMeasured(i, height) != 0)
                moved = true;
        }
        if (moved && reference >= 0) {
            updateRange();
            bar->setValue(m_rows.top(reference) - referenceScreen);
        }
        if (!moved && !m_layoutAgain)
            break;
    }

    const int offset = bar->value();
    QSet<QString> wanted;
    for (qsizetype i = m_rows.indexAt(qMax(0, low)); i < m_rows.count() && m_rows.top(i) <= high; ++i) {
        QWidget *widget = materialise(i);
        if (!widget)
            continue;
        const TranscriptRows::Row &row = m_rows.row(i);
        wanted.insert(row.key);
        const QRect geometry(column.left(), m_rows.top(i) - offset, column.width(), m_rows.height(i));
        if (widget->geometry() != geometry)
            widget->setGeometry(geometry);
        if (widget->isHidden())
            widget->show();
    }
    const QWidget *focus = QApplication::focusWidget();
    for (const QString &key : m_live.keys()) {
        if (wanted.contains(key))
            continue;
        const QWidget *widget = m_live.value(key).widget;
        // A row the reader is typing in stays until focus leaves it.
        if (widget && focus && widget->isAncestorOf(focus))
            continue;
        release(key);
    }
    placeOverlays();
    reportPositions();
    m_scroll->scheduleLatest();
}

void TranscriptView::remeasure()
{
    const int width = columnRect().width();
    bool changed = false;
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        const qsizetype index = m_rows.indexOf(it.key());
        if (index < 0 || !it->widget)
            continue;
        const int height = measure(it->widget, width);
        if (height != m_rows.height(index)) {
            // A row that grows (an expanded disclosure, a decoded image) pushes what follows it;
            // rows above the view keep the view where it is.
            const int offset = verticalScrollBar()->value();
            const bool above = m_rows.top(index) < offset && !m_follow;
            const int change = m_rows.setMeasured(index, height);
            if (above) {
                updateRange();
                QScopedValueRollback guard(m_layingOut, true);
                verticalScrollBar()->setValue(offset + change);
            }
            changed = true;
        }
    }
    if (changed)
        relayout();
}

void TranscriptView::placeOverlays()
{
    const QRect area = viewport()->rect();
    m_timeline->setGeometry(timelineInset, timelineMargin, timelineWidth,
                            qMax(0, area.height() - 2 * timelineMargin));
    m_timeline->raise();
    m_bottomButton->move(area.width() - m_bottomButton->width() - bottomButtonMargin,
                         area.height() - m_bottomButton->height() - bottomButtonMargin);
    m_bottomButton->raise();
}

void TranscriptView::reportPositions()
{
    const int offset = verticalScrollBar()->value();
    MessagePositions positions;
    // A user message is a block of its own, keyed by the message's id.
    QSet<QString> userMessages;
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        const qsizetype index = m_rows.indexOf(it.key());
        if (index < 0 || m_rows.row(index).kind != TranscriptRows::Kind::Block)
            continue;
        positions.insert(it.key(), qreal(m_rows.top(index) - offset));
        if (m_rows.row(index).block.items.first().type == QLatin1String("userMessage"))
            userMessages.insert(it.key());
    }
    m_positions = positions;
    m_scroll->messagePositions = positions;

    // Hold the anchored block while reading an older page in.
    if (!m_follow && m_anchor && !positions.isEmpty() && !m_store->conversationPageLoading()) {
        const auto found = positions.constFind(m_anchor->id);
        if (found != positions.constEnd()) {
            m_scroll->prepend.reset();
            if (qAbs(*found - m_anchor->y) > TranscriptScrollController::tolerance)
                m_scroll->adjust(*found - m_anchor->y);
        }
    }

    const std::optional<QString> current = currentMessage(positions, userMessages);
    if (current != m_visibleMessage) {
        m_visibleMessage = current;
        m_timeline->setSelectedID(current);
        Q_EMIT visibleMessageChanged();
    }
}

// ---- Reading position ---------------------------------------------------------------------

void TranscriptView::loadOlder()
{
    setFollow(false);
    m_scroll->following = false;
    m_scroll->recordPrepend();
    m_pageEnded = m_pageArrived = false;
    m_anchor = TranscriptAnchor::capture(m_positions);
    m_store->loadOlderConversation();
}

void TranscriptView::releaseAnchor()
{
    m_anchor.reset();
    m_scroll->prepend.reset();
    m_pageEnded = m_pageArrived = false;
}

void TranscriptView::userScrolled(bool towardsOlder)
{
    releaseAnchor();
    if (towardsOlder)
        setFollow(false);
}

void TranscriptView::afterPass(bool prepend)
{
    if (prepend && m_pageEnded && m_pageArrived)
        releaseAnchor();
}

void TranscriptView::jumpTo(const QString &messageId)
{
    setFollow(false);
    releaseAnchor();
    qsizetype index = m_rows.indexOf(messageId);
    if (index < 0) {
        // A message inside a block: find the block that holds it.
        for (qsizetype i = 0; i < m_rows.count() && index < 0; ++i)
            for (const ChatItem &item : m_rows.row(i).block.items)
                if (item.id == messageId) {
                    index = i;
                    break;
                }
    }
    if (index < 0)
        return;
    const QString key = m_rows.row(index).key;
    // Estimated heights above the target become measured on the way: repeat until it sits.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const qsizetype at = m_rows.indexOf(key);
        updateRange();
        verticalScrollBar()->setValue(m_rows.top(at));
        relayout();
        if (qAbs(m_rows.top(m_rows.indexOf(key)) - verticalScrollBar()->value()) <= 1 ||
            verticalScrollBar()->value() == verticalScrollBar()->maximum())
            break;
    }
}

void TranscriptView::scrollToBottom()
{
    setFollow(true);
    releaseAnchor();
    for (int attempt = 0; attempt < 4; ++attempt) {
        updateRange();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        relayout();
        if (verticalScrollBar()->value() == verticalScrollBar()->maximum())
            break;
    }
}

QWidget *TranscriptView::rowWidget(const QString &key) const
{
    return m_live.value(key).widget;
}

QList<QWidget *> TranscriptView::rowWidgets() const
{
    QList<std::pair<qsizetype, QWidget *>> live;
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it)
        if (it->widget)
            live.append({m_rows.indexOf(it.key()), it->widget});
    std::sort(live.begin(), live.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QWidget *> widgets;
    widgets.reserve(live.size());
    for (const auto &[index, widget] : live)
        widgets.append(widget);
    return widgets;
}

QRect TranscriptView::rowRect(const QString &key) const
{
    const qsizetype index = m_rows.indexOf(key);
    if (index < 0)
        return {};
    const QRect column = columnRect();
    return QRect(column.left(), m_rows.top(index) - verticalScrollBar()->value(), column.width(),
                 m_rows.height(index));
}

// ---- Events --------------------------------------------------------------------------------

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Keep the row at the top edge in place across a width change.
    relayout();
}

void TranscriptView::scrollContentsBy(int dx, int dy)
{
    // Move the painted rows with their pixels; only the uncovered strip is painted anew.
    if (!m_layingOut)
        viewport()->scroll(dx, dy);
    relayout();
}

bool TranscriptView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        remeasure();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TranscriptView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        relayout();
}

void TranscriptView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool homeOrEnd = event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
    if (homeOrEnd && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        goToMessage(event->key() == Qt::Key_End);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// ---- Keyboard focus ------------------------------------------------------------------------

QWidget *TranscriptView::rowOf(const QWidget *widget) const
{
    const QWidget *port = viewport();
    while (widget && widget->parentWidget() != port) {
        if (widget->isWindow())
            return nullptr;
        widget = widget->parentWidget();
    }
    if (!widget || widget == m_timeline || widget == m_bottomButton)
        return nullptr;
    for (const Live &live : m_live)
        if (live.widget == widget)
            return live.widget;
    return nullptr;
}

QList<QWidget *> TranscriptView::stopsOf(QWidget *row, bool onScreenOnly) const
{
    const QRect area = viewport()->rect();
    QList<QWidget *> stops;
    QList<QWidget *> candidates{row};
    candidates += row->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(candidates)) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() || !widget->isEnabled() ||
            !widget->isVisibleTo(row) || widget->isWindow())
            continue;
        if (onScreenOnly && !QRect(widget->mapTo(viewport(), QPoint(0, 0)), widget->size()).intersects(area))
            continue;
        stops << widget;
    }
    return stops;
}

QList<QWidget *> TranscriptView::tabStops() const
{
    QList<QWidget *> stops;
    for (QWidget *row : rowWidgets())
        if (row->isVisible())
            stops += stopsOf(row, true);
    return stops;
}

QWidget *TranscriptView::outsideRows(QWidget *from, bool next) const
{
    QWidget *window = from->window();
    for (QWidget *widget = next ? from->nextInFocusChain() : from->previousInFocusChain();
         widget && widget != from;
         widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (widget->isWindow() || rowOf(widget))
            continue;
        QWidget *effective = widget;
        while (effective->focusProxy())
            effective = effective->focusProxy();
        if ((effective->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(window) &&
            !(next && effective != widget && widget->isAncestorOf(effective)))
            return widget;
    }
    return nullptr;
}

void TranscriptView::steer(QWidget *target, Qt::FocusReason reason)
{
    QScopedValueRollback guard(m_steering, true);
    target->setFocus(reason);
}

bool TranscriptView::focusNextPrevChild(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    QWidget *row = rowOf(focus);
    if (!row || m_steering)
        return QAbstractScrollArea::focusNextPrevChild(next);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const QList<QWidget *> stops = tabStops();
    qsizetype at = stops.indexOf(focus);
    if (at < 0) {
        // The focus sits where Tab does not stop (a row scrolled away, a child of a stop): go on
        // from the rows on screen that come after (or before) its row.
        const QList<QWidget *> rows = rowWidgets();
        const qsizetype place = rows.indexOf(row);
        qsizetype found = -1;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            const qsizetype stopRow = rows.indexOf(rowOf(stops[i]));
            if (next && stopRow > place && found < 0)
                found = i;
            if (!next && stopRow < place)
                found = i;
        }
        if (found >= 0) {
            steer(stops[found], reason);
            return true;
        }
    } else if (const qsizetype step = at + (next ? 1 : -1); step >= 0 && step < stops.size()) {
        steer(stops[step], reason);
        return true;
    }
    if (QWidget *out = outsideRows(focus, next)) {
        steer(out, reason);
        return true;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

bool TranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && !m_steering && watched->isWidgetType()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        auto *widget = static_cast<QWidget *>(watched);
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
            viewport()->isAncestorOf(widget) && rowOf(widget)) {
            // Qt walks its focus chain, where rows sit in the order they were made: set the
            // order right once the focus change is over.
            const QPointer<QWidget> entered(widget);
            const bool forward = reason == Qt::TabFocusReason;
            QMetaObject::invokeMethod(
                this, [this, entered, forward] { enterRows(entered, forward); }, Qt::QueuedConnection);
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TranscriptView::enterRows(QWidget *entered, bool forward)
{
    if (!entered || !entered->hasFocus())
        return;
    const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty()) {
        if (QWidget *out = outsideRows(entered, forward))
            steer(out, reason);
        return;
    }
    QWidget *target = forward ? stops.first() : stops.last();
    if (target != entered)
        steer(target, reason);
}

void TranscriptView::keepFocus(QWidget *row)
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && row->isAncestorOf(focus)) {
        QScopedValueRollback guard(m_steering, true);
        setFocus(Qt::OtherFocusReason);
    }
}

void TranscriptView::goToMessage(bool last)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_rows.count(); ++i) {
        const TranscriptRows::Row &row = m_rows.row(last ? m_rows.count() - 1 - i : i);
        if (row.kind == TranscriptRows::Kind::Block && !row.block.isTools()) {
            index = last ? m_rows.count() - 1 - i : i;
            break;
        }
    }
    if (index < 0)
        return;
    const QString key = m_rows.row(index).key;
    if (last)
        scrollToBottom();
    else
        jumpTo(key);
    QWidget *row = rowWidget(key);
    const QList<QWidget *> stops = row ? stopsOf(row, false) : QList<QWidget *>();
    steer(stops.isEmpty() ? static_cast<QWidget *>(this) : stops.first(), Qt::OtherFocusReason);
}
