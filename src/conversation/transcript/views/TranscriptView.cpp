#include "conversation/transcript/views/TranscriptView.h"

#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/ScrollIntentObserver.h"
#include "conversation/transcript/views/TranscriptAccessibility.h"
#include "conversation/transcript/views/TranscriptBottomButton.h"
#include "conversation/transcript/views/TranscriptFocus.h"
#include "conversation/transcript/views/TranscriptScrollBar.h"
#include "conversation/transcript/views/TranscriptScrollController.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Json.h"
#include "store/Store.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QToolButton>
#include <utility>

namespace {

constexpr int timelineWidth = 24;
constexpr int timelineInset = 3;
constexpr int timelineMargin = 16;
constexpr int bottomButtonMargin = 16;
constexpr int wheelStep = 40;
// The rows near the screen are built after the paint in slices of about this many
// milliseconds, so that the next frame is never kept waiting long.
constexpr qint64 marginSlice = 6;
// Posted behind the paint that shows the rows on screen (paints are posted at low priority too).
const QEvent::Type buildMarginsEvent = QEvent::Type(QEvent::registerEventType());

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
      m_factory(store, m_typography, rowActions()), m_scroll(new TranscriptScrollController(this)),
      // Screen readers' interfaces are made the first time a widget is asked about, which may be
      // as it is made: the factory goes in before the timeline and the rows.
      m_timeline((transcriptaccessibility::install(), new ConversationTimeline(viewport()))),
      m_bottomButton(new TranscriptBottomButton(viewport())), m_focus(new TranscriptFocus(this, this))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("会话消息"));
    viewport()->setAccessibleName(QStringLiteral("会话消息"));
    FocusRing::request(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new TranscriptScrollBar);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(wheelStep);

    m_scroll->attach(this, [this] { return qreal(m_rows.contentHeight()); });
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

    // Tab goes from the transcript into its rows, then on to the timeline and "回到底部".
    m_focus->setFollowers({m_timeline, m_bottomButton});

    connect(m_timeline, &ConversationTimeline::jump, this, &TranscriptView::jumpTo);
    connect(m_bottomButton, &QToolButton::clicked, this, &TranscriptView::scrollToBottom);

    connect(store, &Store::snapshotChanged, this, &TranscriptView::refreshRows);
    connect(store, &Store::conversationPageLoadingChanged, this, [this] {
        m_scroll->setPageLoading(m_store->conversationPageLoading());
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
    // The row holding the focus goes once its new self has taken it, on the same part.
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, [this] {
        const std::optional<TranscriptFocus::Spot> spot = m_focus->spot();
        const Live held = spot ? m_live.take(spot->key) : Live{};
        for (const QString &key : m_live.keys())
            release(key);
        relayout();
        if (!held.widget)
            return;
        if (!rowWidget(spot->key) || !m_focus->restore(*spot)) {
            release(spot->key);
            m_live.insert(spot->key, held);
            return;
        }
        held.widget->hide();
        held.widget->deleteLater();
    });

    m_thread = store->threadID();
    m_scroll->setPageLoading(store->conversationPageLoading());
    refreshRows();
}

TranscriptView::~TranscriptView() = default;

TranscriptRowActions TranscriptView::rowActions()
{
    TranscriptRowActions actions;
    actions.context = this;
    actions.loadOlder = [this] { loadOlder(); };
    actions.returnToLatest = [this] {
        setFollow(true);
        m_store->subscribe();
    };
    actions.preview = [this](const QImage &image) { emit previewRequested(image); };
    actions.answering = [this](QWidget *card) {
        // Only a reader whose focus is on the card is taken on; the card is about to be rebuilt.
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !card->isAncestorOf(focus))
            return;
        if (!m_focus->focusNextQuestion(card))
            Q_EMIT focusPassedOn();
    };
    return actions;
}

bool TranscriptView::follow() const
{
    return m_scroll->following();
}

const std::optional<TranscriptAnchor> &TranscriptView::readingAnchor() const
{
    return m_scroll->anchor();
}

void TranscriptView::setFollow(bool follow)
{
    if (follow == m_scroll->following()) {
        // Following already, and away at a row the keyboard reached: back to the end.
        if (follow && m_scroll->away())
            m_scroll->setFollowing(true);
        return;
    }
    m_scroll->setFollowing(follow);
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

    // New content brings a view that is away (at a row the keyboard reached) back to the end.
    const QUuid changeID = snapshot ? snapshot->changeID : QUuid();
    const bool changed = changeID != m_changeID;
    m_changeID = changeID;
    if (changed)
        m_scroll->contentArrived();

    // The reader's place is taken before the rows change: whatever is inserted or removed, that
    // row stays where it is on screen.
    const std::optional<TranscriptReading::Place> place = placeHolder(verticalScrollBar()->value());

    m_rows.setGeometry(columnRect().width(), m_style, metrics());
    m_rows.update(input);
    for (auto it = m_live.begin(); it != m_live.end();) {
        const qsizetype index = m_rows.indexOf(it.key());
        if (index >= 0 && m_rows.row(index).revision != it->revision && it->widget &&
            TranscriptRowFactory::update(it->widget, m_rows.row(index)))
            it->revision = m_rows.row(index).revision;
        if (index < 0 || m_rows.row(index).revision != it->revision) {
            if (it->widget) {
                m_focus->keepFocus(it->widget);
                it->widget->hide();
                it->widget->deleteLater();
            }
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }

    if (changed)
        m_timeline->setItems(snapshot ? snapshot->items : QList<ChatItem>());

    layoutPass(false, place);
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
    m_positions.clear();
    const bool wasFollowing = m_scroll->following();
    m_scroll->reset();
    if (!wasFollowing)
        Q_EMIT followChanged(true);
    refreshRows();
    m_scroll->scheduleLatest();
}

std::optional<TranscriptReading::Place> TranscriptView::placeHolder(int offset) const
{
    return TranscriptReading::placeHolder(m_rows, offset, m_scroll->keepsEnd(), m_scroll->anchor());
}

void TranscriptView::keepPlace(const std::optional<TranscriptReading::Place> &place)
{
    updateRange();
    if (!place) {
        // Following, the end is the place: kept through the rows a pass builds and measures, so
        // the frame that shows new content shows it at the end (the controller's pass then finds
        // the view there), not short of it by an estimate and once more a frame later.
        QScrollBar *bar = verticalScrollBar();
        if (m_scroll->keepsEnd() && bar->value() != bar->maximum())
            bar->setValue(bar->maximum());
        return;
    }
    const qsizetype index = m_rows.indexOf(place->key);
    if (index < 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    const int target = m_rows.top(index) - place->screen;
    if (bar->value() != target)
        bar->setValue(target);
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
    QWidget *widget = m_factory.create(row);
    if (!widget)
        return nullptr;
    widget->setParent(viewport());
    // The viewport draws with the text role; rows draw like any window's content.
    widget->setForegroundRole(QPalette::WindowText);
    m_focus->adopt(widget);
    m_live.insert(row.key, Live{widget, row.revision});
    return widget;
}

void TranscriptView::release(const QString &key)
{
    const Live live = m_live.take(key);
    if (live.widget) {
        m_focus->keepFocus(live.widget);
        live.widget->hide();
        live.widget->deleteLater();
    }
}

bool TranscriptView::measureRow(qsizetype index, int width)
{
    QWidget *widget = materialise(index);
    if (!m_rows.needsMeasure(index))
        return false;
    const int height = widget ? measure(widget, width) : m_rows.row(index).estimate;
    return m_rows.setMeasured(index, height) != 0;
}

// ---- Layout --------------------------------------------------------------------------------

void TranscriptView::relayout()
{
    layoutPass(false, placeHolder(verticalScrollBar()->value()));
}

void TranscriptView::layoutPass(bool margins, const std::optional<TranscriptReading::Place> &place)
{
    if (m_layingOut) {
        m_layoutAgain = true;
        return;
    }
    QScopedValueRollback guard(m_layingOut, true);
    QElapsedTimer clock;
    clock.start();
    const QRect column = columnRect();
    m_rows.setGeometry(column.width(), m_style, metrics());
    QScrollBar *bar = verticalScrollBar();
    const int viewportHeight = viewport()->height();
    bool pending = false;
    for (int pass = 0; pass < 16; ++pass) {
        m_layoutAgain = false;
        // The place is taken once, before anything changed: a row measured on the way, or a row
        // newly at the top edge, never takes it over.
        keepPlace(place);
        const int offset = bar->value();
        bool measured = false;
        // The rows on screen first: they are what the next paint shows.
        for (qsizetype i = m_rows.indexAt(qMax(0, offset));
             i < m_rows.count() && m_rows.top(i) < offset + viewportHeight; ++i)
            measured = measureRow(i, column.width()) || measured;
        if (margins) {
            // Then the rows a screen below and above, nearest first, while the slice lasts.
            const qsizetype below = m_rows.indexAt(offset + viewportHeight);
            const qsizetype belowEnd = m_rows.indexAt(offset + 2 * viewportHeight) + 1;
            const qsizetype above = m_rows.indexAt(qMax(0, offset)) - 1;
            const qsizetype aboveEnd = m_rows.indexAt(qMax(0, offset - viewportHeight)) - 1;
            pending = !buildMargins(below, belowEnd, 1, column.width(), clock, measured) ||
                      !buildMargins(above, aboveEnd, -1, column.width(), clock, measured);
        }
        // Rows measured above the place holder moved it: it goes back where it was.
        keepPlace(place);
        if (pending || (!measured && bar->value() == offset && !m_layoutAgain))
            break;
    }

    // Nothing was painted since the offset moved: the pixels move once, however many times the
    // pass moved the offset.
    if (const int dy = std::exchange(m_passScroll, 0))
        viewport()->scroll(0, dy);

    // Place what exists within a screen of the viewport; release what is farther away.
    const int offset = bar->value();
    const int low = offset - viewportHeight;
    const int high = offset + 2 * viewportHeight;
    QSet<QString> wanted;
    bool shown = false;
    for (qsizetype i = m_rows.indexAt(qMax(0, low)); i < m_rows.count() && m_rows.top(i) <= high; ++i) {
        const TranscriptRows::Row &row = m_rows.row(i);
        const bool onScreen =
            m_rows.top(i) < offset + viewportHeight && m_rows.top(i) + m_rows.height(i) > offset;
        const auto found = m_live.constFind(row.key);
        const bool built = found != m_live.constEnd() && found->widget && found->revision == row.revision;
        if (row.kind != TranscriptRows::Kind::Bottom && (!built || m_rows.needsMeasure(i)))
            pending = true;
        QWidget *widget = onScreen || built ? materialise(i) : nullptr;
        if (!widget)
            continue;
        wanted.insert(row.key);
        const QRect geometry(column.left(), m_rows.top(i) - offset, column.width(), m_rows.height(i));
        if (widget->geometry() != geometry)
            widget->setGeometry(geometry);
        if (widget->isHidden()) {
            widget->show();
            shown = true;
        }
    }
    // A widget shown posts its first update to itself, to be taken after the events already
    // queued, which may include the paint this pass asked for: the rows shown now would be
    // painted in that frame and then once more. Their updates are taken here instead.
    if (shown)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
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
    m_focus->order();
    placeOverlays();
    reportPositions();
    m_marginsWanted = pending;
    if (pending)
        scheduleMargins();
    m_scroll->scheduleLatest();
}

bool TranscriptView::buildMargins(qsizetype from, qsizetype to, int step, int width,
                                  const QElapsedTimer &clock, bool &measured)
{
    int built = 0;
    for (qsizetype i = from; i != to && i >= 0 && i < m_rows.count(); i += step) {
        const TranscriptRows::Row &row = m_rows.row(i);
        const auto found = m_live.constFind(row.key);
        const bool ready = !m_rows.needsMeasure(i) &&
                           (row.kind == TranscriptRows::Kind::Bottom ||
                            (found != m_live.constEnd() && found->widget && found->revision == row.revision));
        if (ready)
            continue;
        // At least one row a slice, so that the margins always get built in the end.
        if (built > 0 && clock.elapsed() >= marginSlice)
            return false;
        measured = measureRow(i, width) || measured;
        ++built;
    }
    return true;
}

void TranscriptView::scheduleMargins()
{
    // A hidden view is not painted; it builds what it needs when it is shown.
    if (m_marginsPosted || !isVisible())
        return;
    m_marginsPosted = true;
    QCoreApplication::postEvent(this, new QEvent(buildMarginsEvent), Qt::LowEventPriority);
}

void TranscriptView::remeasure()
{
    // A row that grows (an expanded disclosure, a decoded image) pushes what follows it; the row
    // that holds the reader's place stays where it is.
    const std::optional<TranscriptReading::Place> place = placeHolder(verticalScrollBar()->value());
    const int width = columnRect().width();
    bool changed = false;
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        const qsizetype index = m_rows.indexOf(it.key());
        if (index < 0 || !it->widget || m_rows.row(index).revision != it->revision)
            continue;
        const int height = measure(it->widget, width);
        if (height != m_rows.height(index)) {
            m_rows.setMeasured(index, height);
            changed = true;
        }
    }
    if (changed)
        layoutPass(false, place);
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
    // Every block within a screen of the viewport reports where its row stands, built or not:
    // a row not built yet stands where its estimate puts it.
    const int offset = verticalScrollBar()->value();
    const int viewportHeight = viewport()->height();
    QSet<QString> userMessages;
    const MessagePositions positions = TranscriptReading::positions(
        m_rows, offset, offset - viewportHeight, offset + 2 * viewportHeight, &userMessages);
    m_positions = positions;
    m_scroll->positionsReported(positions, m_store->conversationPageLoading());

    const std::optional<QString> current = TranscriptReading::currentMessage(positions, userMessages);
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
    m_scroll->olderPageRequested(m_positions);
    m_store->loadOlderConversation();
}

void TranscriptView::userScrolled(bool towardsOlder)
{
    m_scroll->releaseAnchor();
    if (towardsOlder)
        setFollow(false);
}

void TranscriptView::jumpTo(const QString &messageId)
{
    setFollow(false);
    m_scroll->releaseAnchor();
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
    m_scroll->releaseAnchor();
    for (int attempt = 0; attempt < 4; ++attempt) {
        updateRange();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        relayout();
        if (verticalScrollBar()->value() == verticalScrollBar()->maximum())
            break;
    }
}

void TranscriptView::reveal(QWidget *widget, const QRect &part)
{
    if (!widget || !viewport()->isAncestorOf(widget))
        return;
    const QRect local = part.isNull() ? widget->rect() : part;
    const QRect rect(widget->mapTo(viewport(), local.topLeft()), local.size());
    const int height = viewport()->height();
    int delta = 0;
    if (rect.top() < 0 || rect.height() > height)
        delta = rect.top();
    else if (rect.bottom() >= height)
        delta = rect.bottom() + 1 - height;
    if (delta == 0)
        return;
    moveView(verticalScrollBar()->value() + delta);
}

void TranscriptView::moveView(int offset)
{
    // The keyboard takes the view to a row: following goes on (new content brings the view back
    // to the end), the anchor of a paged-in page lets go.
    m_scroll->releaseAnchor();
    QScrollBar *bar = verticalScrollBar();
    const int target = qBound(bar->minimum(), offset, bar->maximum());
    if (target != bar->maximum())
        m_scroll->moveAway();
    bar->setValue(target);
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

QList<QWidget *> TranscriptView::accessibleChildren() const
{
    QList<QWidget *> list = rowWidgets();
    list << m_timeline << m_bottomButton;
    return list;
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

bool TranscriptView::event(QEvent *event)
{
    if (event->type() == buildMarginsEvent) {
        m_marginsPosted = false;
        if (m_marginsWanted)
            layoutPass(true, placeHolder(verticalScrollBar()->value()));
        return true;
    }
    const bool handled = QAbstractScrollArea::event(event);
    if (event->type() == QEvent::Show && m_marginsWanted)
        scheduleMargins();
    return handled;
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Keep the row at the top edge in place across a width change.
    relayout();
}

void TranscriptView::scrollContentsBy(int dx, int dy)
{
    // Move the rows with their pixels; only the uncovered strip is painted anew (over a backdrop
    // of one colour; over a wallpaper, which stays put, Qt repaints the whole viewport). Within a
    // layout pass the offset moves to keep the reader's place while rows above it change height:
    // the rows at that place stay where they are on screen and moving them would only repaint
    // them. Following, the end keeps the place: what is on screen moves up by what was added
    // below, rows whose tops did not change land where the pass puts them, and the pass
    // moves (and Qt repaints) any other.
    if (!m_layingOut)
        viewport()->scroll(dx, dy);
    else if (m_scroll->keepsEnd() && m_backdrop.isValid())
        m_passScroll += dy; // moved once, before the pass places the rows
    relayout();
}

void TranscriptView::setBackdrop(const QColor &colour)
{
    const QColor backdrop = colour.isValid() && colour.alpha() == 255 ? colour : QColor();
    if (backdrop == m_backdrop)
        return;
    m_backdrop = backdrop;
    // An opaque viewport hides what is under it, and Qt moves its pixels when it scrolls.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, m_backdrop.isValid());
    viewport()->update();
}

bool TranscriptView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        remeasure();
        return true;
    }
    if (event->type() == QEvent::Paint && m_backdrop.isValid()) {
        QPainter painter(viewport());
        for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
            painter.fillRect(rect, m_backdrop);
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
    if (m_focus->keyPressed(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// ---- Keyboard focus ------------------------------------------------------------------------

QList<QWidget *> TranscriptView::tabStops() const
{
    return m_focus->tabStops();
}

bool TranscriptView::focusNextPrevChild(bool next)
{
    return m_focus->moveFocus(next) || QAbstractScrollArea::focusNextPrevChild(next);
}

QString TranscriptView::keyOf(const QWidget *row) const
{
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it)
        if (it->widget == row)
            return it.key();
    return {};
}
