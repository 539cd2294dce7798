/*
 * Keeps the import tab in step with the store and the sheet state. The picker writes the chosen
 * computer into the state, the buttons start store operations, and the signals that come back
 * refill the picker, rebuild the source rows or switch the buttons on and off. The constructor
 * connects those signals and then fills the picker and the rows once, for what the store already
 * holds. Both fills end in updateBusy, since a new choice or new rows change which buttons may be
 * pressed.
 */
#include "knowledge/views/KnowledgeImportPanel.h"

#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeSheetState.h"
#include "model/Json.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int pickerMaximumWidth = 350;
}

// The state must not be null here, because the store is taken from it at once. Afterwards the
// state is held weakly and tested before use, while the store is a plain pointer and has to live
// as long as the panel uses it.
KnowledgeImportPanel::KnowledgeImportPanel(KnowledgeSheetState *state, QWidget *parent)
    : QWidget(parent), m_state(state), m_library(state->library()), m_devices(new QComboBox(this)),
      m_scan(new QPushButton(QStringLiteral("扫描来源"), this))
{
    setObjectName(QStringLiteral("knowledge.import"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto *row = new QHBoxLayout;
    auto *pickerLabel = new QLabel(QStringLiteral("来源电脑"), this);
    pickerLabel->setBuddy(m_devices);
    m_devices->setObjectName(QStringLiteral("import.devices"));
    m_devices->setAccessibleName(QStringLiteral("来源电脑"));
    m_devices->setMaximumWidth(pickerMaximumWidth);
    m_devices->setMinimumWidth(200);
    m_scan->setObjectName(QStringLiteral("import.scan"));
    // Push buttons in a dialog are auto-default, so without this Return could start a scan.
    m_scan->setAutoDefault(false);
    row->addWidget(pickerLabel);
    row->addWidget(m_devices);
    row->addWidget(m_scan);
    row->addStretch(1);
    column->addLayout(row);

    auto *note =
        new QLabel(QStringLiteral("仅扫描来源列表。预览导入后仍需手动发布，不会自动覆盖资料库。"), this);
    note->setFont(Fonts::font(Fonts::Callout));
    note->setWordWrap(true);
    Theme::setForeground(note, Theme::Role::Secondary);
    column->addWidget(note);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("import.sources"));
    scroll->setAccessibleName(QStringLiteral("来源列表"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);

    // activated comes only from the user's choice, not from setCurrentIndex, so showDevices can
    // move the picker without writing back into the state.
    connect(m_devices, &QComboBox::activated, this, [this](int index) {
        if (m_state)
            m_state->setSourceDevice(m_devices->itemData(index).toString());
    });
    connect(m_scan, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_library->scan(m_state->sourceDevice());
    });
    connect(m_library, &KnowledgeStore::devicesChanged, this, &KnowledgeImportPanel::showDevices);
    connect(state, &KnowledgeSheetState::sourceDeviceChanged, this, &KnowledgeImportPanel::showDevices);
    connect(m_library, &KnowledgeStore::sourcesChanged, this, &KnowledgeImportPanel::showSources);
    connect(m_library, &KnowledgeStore::busyChanged, this, &KnowledgeImportPanel::updateBusy);
    showDevices();
    showSources();
}

void KnowledgeImportPanel::showDevices()
{
    // Clearing and refilling moves the current index several times; the blocker keeps those
    // passing values from being signalled.
    const QSignalBlocker quiet(m_devices);
    m_devices->clear();
    for (const QJsonObject &device : m_library->devices())
        m_devices->addItem(json::string(device, QStringLiteral("name")),
                           json::string(device, QStringLiteral("id")));
    // A chosen computer that is no longer listed stays chosen; the picker then shows none.
    const QString chosen = m_state ? m_state->sourceDevice() : QString();
    // The index is set even when nothing is chosen, because the first item added to an empty combo
    // box becomes current by itself. With a and b listed and c chosen, findData gives -1 and the
    // picker is blank.
    m_devices->setCurrentIndex(chosen.isEmpty() ? -1 : m_devices->findData(chosen));
    updateBusy();
}

void KnowledgeImportPanel::showSources()
{
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The closing stretch has no widget and only its item is deleted.
    while (QLayoutItem *entry = m_rows->takeAt(0)) {
        if (QWidget *row = entry->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete entry;
    }
    // These pointers belong to the rows just discarded; updateBusy must not walk them once the
    // rows are gone.
    m_importButtons.clear();
    for (const QJsonObject &source : m_library->sources()) {
        auto *row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("import.source"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(5);
        auto *title = new QLabel(json::string(source, QStringLiteral("title")), row);
        title->setObjectName(QStringLiteral("import.sourceTitle"));
        // Plain text shows a title such as <b>x</b> literally instead of as markup.
        title->setTextFormat(Qt::PlainText);
        auto *detail = new QLabel(json::string(source, QStringLiteral("provider")) + QStringLiteral(" · ") +
                                      json::string(source, QStringLiteral("kind")),
                                  row);
        detail->setObjectName(QStringLiteral("import.sourceDetail"));
        detail->setTextFormat(Qt::PlainText);
        detail->setFont(Fonts::font(Fonts::Caption));
        Theme::setForeground(detail, Theme::Role::Secondary);
        texts->addWidget(title);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        auto *preview = new QPushButton(QStringLiteral("预览导入"), row);
        preview->setObjectName(QStringLiteral("import.preview"));
        preview->setAutoDefault(false);
        line->addWidget(preview);
        m_rows->addWidget(row);
        m_importButtons.append(preview);
        // The record is captured by value, so the button imports what its row shows even after the
        // store's list has changed.
        connect(preview, &QPushButton::clicked, this, [this, source] {
            if (!m_state)
                return;
            m_library->importSource(source, m_state->sourceDevice());
            m_state->setTab(KnowledgeSheetState::Library);
        });
    }
    m_rows->addStretch(1);
    updateBusy();
}

// A scan needs an idle store and a chosen computer, tested by the id in the state and not by the
// picker's index. The preview buttons depend on the store alone.
void KnowledgeImportPanel::updateBusy()
{
    const bool idle = !m_library->busy();
    m_scan->setEnabled(idle && m_state && !m_state->sourceDevice().isEmpty());
    for (QPushButton *preview : std::as_const(m_importButtons))
        preview->setEnabled(idle);
}
