/*
 * Draws one computer's card and keeps the user's ticks in m_selected, a working copy of the saved
 * selection. The checkboxes write to that set, and a rebuilt matrix is ticked from it, so ticks
 * survive a change of the library's items. Saving turns the set and the current items into a
 * selection for the store. The matrix and the report are each thrown away and built anew in their
 * own slot layout, which keeps their place in the card.
 */
#include "knowledge/views/KnowledgeDeviceView.h"

#include "knowledge/KnowledgeRecords.h"
#include "knowledge/KnowledgeStore.h"
#include "model/Json.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/Theme.h"
#include "ui/TintedCard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const QString keyId = QStringLiteral("id");
// The pending notice's orange, readable on the light and the dark palette.
const QColor noticeOrange(0xf0, 0x8a, 0x00);

// Joins the two halves of a matrix cell into one key: id "a1" and provider "p" give "a1|p". The
// keys from knowledge::selectionKeys are looked up in the same set, so both must have the same
// form.
QString cellKey(const QString &id, const QString &provider)
{
    return id + QLatin1Char('|') + provider;
}

} // namespace

KnowledgeDeviceView::KnowledgeDeviceView(KnowledgeStore *library, QJsonObject device, QWidget *parent)
    : QWidget(parent), m_library(library), m_device(std::move(device)), m_name(new QLabel(this)),
      m_save(new QPushButton(QStringLiteral("保存同步选择"), this)),
      m_sync(new QPushButton(QStringLiteral("立即同步"), this))
{
    setObjectName(QStringLiteral("knowledge.device"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    m_name->setObjectName(QStringLiteral("device.name"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Fonts::font(Fonts::Headline));
    column->addWidget(m_name);
    m_matrixSlot = new QVBoxLayout;
    m_matrixSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_matrixSlot);
    auto *buttons = new QHBoxLayout;
    m_save->setObjectName(QStringLiteral("device.save"));
    m_save->setAutoDefault(false);
    m_sync->setObjectName(QStringLiteral("device.sync"));
    m_sync->setAutoDefault(false);
    buttons->addWidget(m_save);
    buttons->addWidget(m_sync);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_reportSlot = new QVBoxLayout;
    m_reportSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_reportSlot);

    // m_device is read at the click, so the store gets the record last handed to setDevice and not
    // the one the card was built with.
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_library->saveSelection(m_device, knowledge::selectionFor(m_library->items(), m_selected));
    });
    connect(m_sync, &QPushButton::clicked, this, [this] { m_library->sync(json::string(m_device, keyId)); });
    // Both parts depend on the items: the matrix has a row for each, and resultLine is given the
    // list to word the report.
    connect(m_library, &KnowledgeStore::itemsChanged, this, [this] {
        showMatrix();
        showReport();
    });
    connect(m_library, &KnowledgeStore::busyChanged, this, &KnowledgeDeviceView::updateBusy);
    Labels::setClamped(m_name, json::string(m_device, QStringLiteral("name")), 1, Labels::nameCharacters);
    // m_selected is still empty here, so the first matrix comes up unticked; showEvent fills in
    // the saved selection.
    showMatrix();
    showReport();
    updateBusy();
}

void KnowledgeDeviceView::setDevice(QJsonObject device)
{
    // m_selected and the matrix are left alone on purpose: a refresh must not wipe ticks that the
    // user has not saved yet.
    m_device = std::move(device);
    Labels::setClamped(m_name, json::string(m_device, QStringLiteral("name")), 1, Labels::nameCharacters);
    showReport();
}

QCheckBox *KnowledgeDeviceView::choice(const QString &id, Agent agent) const
{
    // Finds the box by the key that showMatrix stored on it, so it works for the items of the
    // current matrix only.
    const QString key = cellKey(id, wireName(agent));
    for (QCheckBox *box : m_choices)
        if (box->property("selectionKey").toString() == key)
            return box;
    return nullptr;
}

void KnowledgeDeviceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window sends a spontaneous event; reloading then would throw away
    // unsaved ticks.
    if (event->spontaneous())
        return;
    // Replaces the whole set, including keys of items that have no row at the moment.
    m_selected = knowledge::selectionKeys(m_device);
    for (QCheckBox *box : std::as_const(m_choices)) {
        // m_selected already holds the new state, so the toggled handlers have nothing to write
        // back.
        const QSignalBlocker quiet(box);
        box->setChecked(m_selected.contains(box->property("selectionKey").toString()));
    }
}

void KnowledgeDeviceView::showMatrix()
{
    if (m_matrix) {
        // The old matrix is hidden at once but deleted later, once control is back in the event
        // loop.
        m_matrixSlot->removeWidget(m_matrix);
        m_matrix->hide();
        m_matrix->deleteLater();
    }
    // The boxes die with the old matrix, so their pointers must leave the list before it is filled
    // again.
    m_choices.clear();
    m_matrix = new QWidget(this);
    m_matrix->setObjectName(QStringLiteral("device.matrix"));
    auto *grid = new QGridLayout(m_matrix);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    grid->addWidget(Labels::caption(QStringLiteral("资料"), m_matrix), 0, 0);
    grid->addWidget(Labels::caption(QStringLiteral("Codex"), m_matrix), 0, 1);
    grid->addWidget(Labels::caption(QStringLiteral("Claude Code"), m_matrix), 0, 2);
    int row = 1;
    for (const QJsonObject &item : m_library->items()) {
        auto *title = Labels::plain(QString(), m_matrix);
        Labels::setClamped(title, json::string(item, QStringLiteral("title")), 1, Labels::nameCharacters);
        grid->addWidget(title, row, 0);
        const QString id = json::string(item, keyId);
        // Column 0 holds the title. The agents fill the columns from 1 on in the order of
        // matrixAgents, which has to match the two captions set above.
        int columnIndex = 1;
        for (const Agent agent : knowledge::matrixAgents) {
            const QString provider = wireName(agent);
            auto *box = new QCheckBox(m_matrix);
            const QString key = cellKey(id, provider);
            box->setProperty("selectionKey", key);
            box->setAccessibleName(Labels::accessible(id + QLatin1Char(' ') + provider));
            // Set before toggled is connected, so building the matrix does not change m_selected.
            box->setChecked(m_selected.contains(key));
            // Only the box itself: a wider cell would take clicks that its empty label ignores.
            box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // The key is captured by value because the local one ends with this pass of the loop.
            // A tick changes only the set; nothing reaches the store until the save button is
            // pressed.
            connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
                if (on)
                    m_selected.insert(key);
                else
                    m_selected.remove(key);
            });
            grid->addWidget(box, row, columnIndex++, Qt::AlignLeft);
            m_choices.append(box);
        }
        ++row;
    }
    grid->setColumnStretch(0, 1);
    m_matrixSlot->addWidget(m_matrix);
}

void KnowledgeDeviceView::showReport()
{
    if (m_report) {
        m_reportSlot->removeWidget(m_report);
        m_report->hide();
        m_report->deleteLater();
    }
    m_report = new QWidget(this);
    m_report->setObjectName(QStringLiteral("device.report"));
    auto *lines = new QVBoxLayout(m_report);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    // A status that is not an object, be it absent or null, counts as no report yet. An object
    // without results is a report and simply adds no result lines.
    const QJsonValue status = m_device.value(QStringLiteral("status"));
    if (status.isObject()) {
        if (knowledge::selectionPending(m_device)) {
            auto *pending = new QLabel(QStringLiteral("同步选择待应用"), m_report);
            pending->setObjectName(QStringLiteral("device.pending"));
            pending->setFont(Fonts::font(Fonts::Caption));
            // Changes a copy of the label's palette and only its text colour, so the other colours
            // remain those of the theme.
            QPalette colours = pending->palette();
            colours.setColor(QPalette::WindowText, noticeOrange);
            pending->setPalette(colours);
            lines->addWidget(pending);
        }
        for (const QJsonObject &result : json::rows(status.toObject(), QStringLiteral("results"))) {
            QLabel *line = Labels::caption(QString(), m_report);
            Labels::setClamped(line, knowledge::resultLine(result, m_library->items()), Labels::messageLines,
                               Labels::messageCharacters);
            line->setObjectName(QStringLiteral("device.result"));
            line->setWordWrap(true);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            lines->addWidget(line);
        }
    } else {
        QLabel *line =
            Labels::caption(QStringLiteral("尚未收到同步报告，请确认后台客户端已升级并在线。"), m_report);
        line->setObjectName(QStringLiteral("device.noReport"));
        lines->addWidget(line);
    }
    m_reportSlot->addWidget(m_report);
}

void KnowledgeDeviceView::updateBusy()
{
    // Saving or synchronising during another operation would be dropped without a word, so both
    // buttons wait. The checkboxes stay usable, as they touch only local state.
    const bool idle = !m_library->busy();
    m_save->setEnabled(idle);
    m_sync->setEnabled(idle);
}

void KnowledgeDeviceView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    tintedCard::paint(painter, QRectF(rect()), palette(), 0.025, 12);
}
