/*
 * Draws the message composer as a rounded card and ties its widgets to the store. The constructor
 * builds the project row, attachment strip, editor and control row once and connects the store's
 * signals to refresh(), which reads the rules afresh and sets the widgets from them. Edits, sends
 * and choices go the other way, into the store, while the requests for a folder and for full
 * access leave as signals. The three menus are filled just before they open; attachment tiles and
 * project items are rebuilt only when they differ from what is shown.
 */
#include "conversation/composer/views/ComposerPanel.h"

#include "conversation/composer/ComposerRules.h"
#include "conversation/composer/views/ImageFilePicker.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/ImageDecoding.h"
#include "model/Json.h"
#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int padding = 12;
constexpr int spacing = 8;
constexpr qreal cornerRadius = 20;
constexpr qreal backgroundOpacity = 0.93;
constexpr qreal borderOpacity = 0.13;
constexpr qreal borderWidth = 0.75;
constexpr int projectRowSpacing = 6;
constexpr int projectRowPadding = 5;
constexpr int controlRowSpacing = 10;
constexpr int controlRowPadding = 4;
constexpr QSize tileSize(64, 56);
constexpr qreal tileRadius = 7;
constexpr int removeButtonSize = 18;
constexpr int removeButtonPadding = 3;
constexpr int stopDiameter = 28;
constexpr int sendDiameter = 29;
constexpr qreal dimmedSendOpacity = 0.22;
// Thumbnails decode at most this much memory; an attachment is at most 3 MB encoded.
constexpr qint64 thumbnailDecodeLimitBytes = qint64(128) << 20;

using namespace composerrules;

// A filled circle in the primary colour with a symbol (or a spinner) in the text-background
// colour: the stop and send buttons.
class RoundButton : public QAbstractButton
{
public:
    // The spinner is a child centred by its own size hint and hidden until setSpinning() shows it;
    // the disc's size is fixed, so placing it once is enough.
    RoundButton(const QString &symbol, int diameter, int symbolSize, QWidget *parent)
        : QAbstractButton(parent), m_symbol(symbol), m_diameter(diameter), m_symbolSize(symbolSize),
          m_spinner(new Spinner(12, this))
    {
        setFixedSize(diameter, diameter);
        setCursor(Qt::PointingHandCursor);
        m_spinner->move((diameter - m_spinner->sizeHint().width()) / 2,
                        (diameter - m_spinner->sizeHint().height()) / 2);
        m_spinner->hide();
    }

    void setProminent(bool prominent)
    {
        // refresh() calls this on each store signal, so an unchanged value must not cost a
        // repaint.
        if (prominent != m_prominent) {
            m_prominent = prominent;
            update();
        }
    }
    void setSpinning(bool spinning)
    {
        if (spinning != m_spinner->isVisible()) {
            m_spinner->setVisible(spinning);
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opacity dims the disc and the symbol together; the spinner is a child that paints
        // itself, so it is not dimmed.
        painter.setOpacity(m_prominent ? 1.0 : dimmedSendOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::primary(palette()));
        painter.drawEllipse(QRectF(0, 0, m_diameter, m_diameter));
        if (m_spinner->isVisible())
            return;
        const QPixmap symbol = Icons::pixmap(m_symbol, QSize(m_symbolSize, m_symbolSize),
                                             Theme::textBackground(palette()), devicePixelRatioF());
        painter.drawPixmap((m_diameter - m_symbolSize) / 2, (m_diameter - m_symbolSize) / 2, symbol);
    }

private:
    QString m_symbol;
    int m_diameter;
    int m_symbolSize;
    bool m_prominent = true;
    Spinner *m_spinner;
};

// The remove button over a thumbnail: a white cross on a black disc at 0.65 opacity.
QIcon removeIcon(qreal devicePixelRatio)
{
    // The pixmap holds device pixels but is painted in points once its ratio is set: at ratio 2 it
    // is 36 pixels wide and still 18 points. The ratio has to be set before the painter begins.
    QPixmap pixmap(QSize(removeButtonSize, removeButtonSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.65 * 255)));
    painter.drawEllipse(QRectF(0, 0, removeButtonSize, removeButtonSize));
    QPen cross(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(cross);
    // 0.32 of 18 is 5.76, so the strokes run from 5.76 to 12.24 and their round caps stay within
    // the disc.
    const qreal inset = removeButtonSize * 0.32;
    painter.drawLine(QPointF(inset, inset), QPointF(removeButtonSize - inset, removeButtonSize - inset));
    painter.drawLine(QPointF(removeButtonSize - inset, inset), QPointF(inset, removeButtonSize - inset));
    return QIcon(pixmap);
}

// One attachment in the strip: the image scaled to fill a rounded frame, or, for bytes that do
// not decode, a picture symbol on a quiet fill, so that every attachment that will be sent can be
// seen and removed.
class AttachmentTile : public QWidget
{
public:
    AttachmentTile(const QPixmap &thumbnail, const QString &name, QWidget *parent)
        : QWidget(parent), m_thumbnail(thumbnail)
    {
        setFixedSize(tileSize);
        setToolTip(Labels::toolTip(name));
        setAccessibleName(Labels::accessible(name));
        m_remove = new QToolButton(this);
        m_remove->setAutoRaise(true);
        m_remove->setObjectName(QStringLiteral("removeAttachment"));
        m_remove->setToolTip(QStringLiteral("移除"));
        m_remove->setAccessibleName(Labels::accessible(QStringLiteral("移除 ") + name));
        m_remove->setIconSize(QSize(removeButtonSize, removeButtonSize));
        m_remove->setIcon(removeIcon(devicePixelRatioF()));
        m_remove->setStyleSheet(
            QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
        m_remove->setFixedSize(removeButtonSize, removeButtonSize);
        // 64 - 18 - 3 = 43 puts the button 3 points in from the right edge, as far as it is from
        // the top.
        m_remove->move(tileSize.width() - removeButtonSize - removeButtonPadding, removeButtonPadding);
    }

    bool decoded() const { return !m_thumbnail.isNull(); }
    QToolButton *removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), tileRadius, tileRadius);
        painter.setClipPath(clip);
        // Must come first: the scale below divides by the pixmap's size, which is zero for a null
        // one.
        if (m_thumbnail.isNull()) {
            painter.fillRect(rect(), Theme::quaternary(palette()));
            const int side = 24;
            painter.drawPixmap((width() - side) / 2, (height() - side) / 2,
                               Icons::pixmap(QStringLiteral("photo"), QSize(side, side),
                                             Theme::secondary(palette()), devicePixelRatioF()));
            return;
        }
        // Scaled to fill: the image covers the frame and its overflow is cut off centred.
        const QSizeF source = m_thumbnail.deviceIndependentSize();
        // The larger ratio wins so that neither side falls short. A thumbnail of 80 by 56 points
        // gives max(64 / 80, 56 / 56) = 1 and is drawn from x = (64 - 80) / 2 = -8, losing 8
        // points on each side.
        const qreal scale = std::max(width() / source.width(), height() / source.height());
        const QSizeF drawn = source * scale;
        painter.drawPixmap(
            QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn),
            m_thumbnail, QRectF(m_thumbnail.rect()));
    }

private:
    QPixmap m_thumbnail;
    QToolButton *m_remove = nullptr;
};

// The image of `data` decoded at about the tile's size, or a null pixmap when it is no image.
QPixmap thumbnail(const QByteArray &data, qreal devicePixelRatio)
{
    // QBuffer takes a pointer to a non-const array, so it gets a copy, which shares its bytes with
    // `data`. The array and the buffer are declared before the reader, which reads from them, and
    // so outlive it.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader;
    if (!imageDecoding::openRaster(reader, &buffer))
        return {};
    // Applies the orientation stored in the image, such as a phone photo's rotation.
    reader.setAutoTransform(true);
    const QSize full = imageDecoding::size(reader);
    if (full.isValid() && full.width() > 0 && full.height() > 0) {
        const QSizeF wanted = QSizeF(tileSize) * devicePixelRatio;
        // A 4000 by 3000 picture at ratio 2 wants 128 by 112: the scale is max(0.032, 0.0373) and
        // it decodes at 149 by 112, enough to cover the tile. A picture smaller than the tile is
        // decoded as it is and enlarged when painted.
        const qreal scale = std::max(wanted.width() / full.width(), wanted.height() / full.height());
        if (scale < 1)
            reader.setScaledSize((QSizeF(full) * scale).toSize().expandedTo(QSize(1, 1)));
    }
    const QImage image = imageDecoding::read(reader, thumbnailDecodeLimitBytes);
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QToolButton *plainButton(const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // Reachable with Tab, but a click does not take the focus, so typing can go on in the editor.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// A borderless menu button showing its own label (the model, effort and permission menus).
QToolButton *menuButton(QWidget *parent, bool indicator)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(Fonts::sized(12));
    // The permission and model buttons go without Qt's arrow, as their icons are a lock and a
    // chevron; the effort button has no icon and keeps the arrow.
    if (!indicator)
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // setMenu() does not take ownership, so the menu is given the button as its parent. It starts
    // empty and is filled on aboutToShow.
    button->setMenu(new QMenu(button));
    return button;
}

} // namespace

// The widgets built here stay for the panel's life, and the refresh methods set their state.
// `store` and `typography` are used without null checks, so both must exist for as long as the
// panel does.
ComposerPanel::ComposerPanel(Store *store, TypographyPreferences *typography, QWidget *parent)
    : QWidget(parent), m_store(store), m_typography(typography)
{
    setObjectName(QStringLiteral("composer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    // Project row of a new thread.
    m_projectRow = new QWidget(this);
    auto *projectLayout = new QHBoxLayout(m_projectRow);
    projectLayout->setContentsMargins(projectRowPadding, 0, projectRowPadding, 0);
    projectLayout->setSpacing(projectRowSpacing);
    m_projectIcon = new QLabel(m_projectRow);
    projectLayout->addWidget(m_projectIcon);
    m_projects = new QComboBox(m_projectRow);
    m_projects->setObjectName(QStringLiteral("projectPicker"));
    m_projects->setAccessibleName(QStringLiteral("项目"));
    m_projects->setFont(Fonts::sized(11));
    m_projects->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from the user's choice alone, unlike currentIndexChanged, so the selection
    // that refreshProjects() sets is not written back to the store.
    connect(m_projects, &QComboBox::activated, this,
            [this](int index) { m_store->setProjectID(m_projects->itemData(index).toString()); });
    projectLayout->addWidget(m_projects);
    m_chooseFolder = new QPushButton(QStringLiteral("选择文件夹…"), m_projectRow);
    m_chooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    m_chooseFolder->setFont(Fonts::sized(11));
    connect(m_chooseFolder, &QPushButton::clicked, this, &ComposerPanel::directoryRequested);
    projectLayout->addWidget(m_chooseFolder);
    projectLayout->addStretch(1);
    m_metadataProgress = new Spinner(10, m_projectRow);
    projectLayout->addWidget(m_metadataProgress);
    layout->addWidget(m_projectRow);

    // Attachment strip.
    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("attachments"));
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setWidgetResizable(true);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // 56 for the tile and 14 to spare make 70, fixed so that the card's height does not change
    // when the horizontal scroll bar appears.
    m_strip->setFixedHeight(tileSize.height() + 14);
    // Tab stops at the remove buttons inside, not at the strip.
    m_strip->setFocusPolicy(Qt::NoFocus);
    // The card shows through the strip.
    QPalette transparent;
    // Only the Window role is set, so the other roles still follow the panel's palette.
    transparent.setColor(QPalette::Window, Qt::transparent);
    m_strip->setPalette(transparent);
    m_strip->viewport()->setAutoFillBackground(false);
    // Created without a parent, since setWidget() below takes it over.
    m_stripContent = new QWidget;
    m_stripContent->setAutoFillBackground(false);
    m_stripLayout = new QHBoxLayout(m_stripContent);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(spacing);
    // The trailing stretch keeps the tiles to the left and stays the last item:
    // refreshAttachments() inserts before it and stops removing when it alone is left.
    m_stripLayout->addStretch(1);
    m_strip->setWidget(m_stripContent);
    layout->addWidget(m_strip);

    // Editor.
    m_editor = new NativeComposer(this);
    m_editor->setObjectName(QStringLiteral("editor"));
    m_editor->onTextEdited = [this](const QString &text) { m_store->setDraft(text); };
    m_editor->onImage = [this](const QImage &image) { m_store->pasteImage(image); };
    m_editor->onFiles = [this](const QStringList &paths) { m_store->importImages(paths); };
    m_editor->onSend = [this] { m_store->send(); };
    layout->addWidget(m_editor);

    // Control row.
    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(controlRowPadding, 0, controlRowPadding, 0);
    controls->setSpacing(controlRowSpacing);
    m_addImage = plainButton(QStringLiteral("添加图片，也可粘贴或拖入"), this);
    m_addImage->setObjectName(QStringLiteral("addImage"));
    m_addImage->setIconSize(QSize(16, 16));
    connect(m_addImage, &QToolButton::clicked, this, &ComposerPanel::chooseImages);
    controls->addWidget(m_addImage);
    m_permission = menuButton(this, false);
    m_permission->setObjectName(QStringLiteral("permission"));
    m_permission->setIconSize(QSize(12, 12));
    m_permission->menu()->setAccessibleName(QStringLiteral("权限"));
    // The menus are rebuilt each time they open, so a closed menu costs nothing while the store
    // changes.
    connect(m_permission->menu(), &QMenu::aboutToShow, this, &ComposerPanel::fillPermissionMenu);
    controls->addWidget(m_permission);
    controls->addStretch(1);
    m_model = menuButton(this, false);
    m_model->setObjectName(QStringLiteral("model"));
    m_model->menu()->setAccessibleName(QStringLiteral("模型"));
    m_model->setLayoutDirection(Qt::RightToLeft); // the chevron after the name
    m_model->setIconSize(QSize(8, 8));
    connect(m_model->menu(), &QMenu::aboutToShow, this, &ComposerPanel::fillModelMenu);
    controls->addWidget(m_model);
    m_effort = menuButton(this, true);
    m_effort->setObjectName(QStringLiteral("effort"));
    m_effort->menu()->setAccessibleName(QStringLiteral("推理强度"));
    connect(m_effort->menu(), &QMenu::aboutToShow, this, &ComposerPanel::fillEffortMenu);
    controls->addWidget(m_effort);
    auto *stop = new RoundButton(QStringLiteral("stop.fill"), stopDiameter, 10, this);
    stop->setObjectName(QStringLiteral("stop"));
    stop->setToolTip(QStringLiteral("停止任务"));
    stop->setAccessibleName(QStringLiteral("停止任务"));
    connect(stop, &QAbstractButton::clicked, this, [this, stop] {
        // The button is disabled and then hidden as the turn stops: the keyboard that pressed it
        // goes to the text field, where the next message is written, rather than along the row.
        if (stop->hasFocus())
            m_editor->setFocus(Qt::OtherFocusReason);
        // Called after the focus check: a signal raised by it can run refresh() and disable this
        // button, Qt then moves the focus on, and hasFocus() would no longer tell that the
        // keyboard was here.
        m_store->stop();
    });
    m_stop = stop;
    controls->addWidget(m_stop);
    auto *send = new RoundButton(QStringLiteral("arrow.up"), sendDiameter, 13, this);
    send->setObjectName(QStringLiteral("send"));
    send->setToolTip(QStringLiteral("发送（Ctrl+Return）"));
    connect(send, &QAbstractButton::clicked, this, [this] { m_store->send(); });
    m_send = send;
    controls->addWidget(m_send);
    layout->addLayout(controls);

    // Listing the signals in braces works only while they share one signature, as the loop
    // variable has a single type; a signal with other arguments has to be connected on its own.
    // refresh() does not learn which one came, so it updates everything.
    for (auto signal : {&Store::selectionChanged, &Store::snapshotChanged, &Store::draftChanged,
                        &Store::attachmentsChanged, &Store::composerChoicesChanged, &Store::busyChanged,
                        &Store::metadataChanged, &Store::devicesChanged, &Store::sessionChanged,
                        &Store::unlockStateChanged, &Store::securityRevisionChanged})
        connect(store, signal, this, &ComposerPanel::refresh);
    connect(typography, &TypographyPreferences::changed, this, &ComposerPanel::refreshTypography);
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, &ComposerPanel::applyColours);

    // These come last, since they touch widgets of all the rows above. They fill the panel from
    // the store before it is first shown.
    applyColours();
    refreshTypography();
    refresh();
}

void ComposerPanel::refresh()
{
    const Inputs inputs = Inputs::from(*m_store);
    const Controls c = controls(inputs);

    m_projectRow->setVisible(c.projectRow);
    // A hidden row is left as it was; when it is shown again, this branch brings it up to date
    // before the next paint.
    if (c.projectRow) {
        refreshProjects();
        m_projects->setEnabled(c.projectPickerEnabled);
        m_chooseFolder->setVisible(c.folderButton);
        m_chooseFolder->setEnabled(c.folderButtonEnabled);
        m_metadataProgress->setVisible(c.metadataProgress);
    }

    m_strip->setVisible(c.strip);
    m_strip->setEnabled(c.stripEnabled);
    // Runs even with the strip hidden, so that removing the last attachment also drops its tile
    // and thumbnail.
    refreshAttachments();

    m_editor->setText(m_store->draft());
    m_editor->setDisabled(!c.editorEditable);
    m_editor->setPlaceholderText(placeholder(inputs));
    m_editor->setFixedHeight(
        editorHeight(m_store->draft(), m_typography->inputSize(), m_typography->lineSpacing()));

    m_addImage->setEnabled(c.addImageEnabled);
    const QString permission = m_store->permissionLabel();
    if (m_permission->text() != permission) {
        m_permission->setText(permission);
        applyColours();
    }
    m_model->setVisible(c.modelMenus);
    m_effort->setVisible(c.modelMenus);
    if (c.modelMenus) {
        // Each reads as what it sets and the value it holds, as a choice with a label would.
        const QString model = modelLabel(m_store->models(), m_store->modelID());
        m_model->setText(Labels::asWritten(model));
        m_model->setAccessibleName(QStringLiteral("模型：") + Labels::accessible(model));
        m_model->setEnabled(c.modelMenuEnabled);
        const QString effort = effortLabel(m_store->effort());
        m_effort->setText(Labels::asWritten(effort));
        m_effort->setAccessibleName(QStringLiteral("推理强度：") + Labels::accessible(effort));
        m_effort->setEnabled(c.effortMenuEnabled);
    }
    m_stop->setVisible(c.stop);
    m_stop->setEnabled(c.stopEnabled);
    m_send->setVisible(c.send);
    m_send->setEnabled(c.sendEnabled);
    m_send->setAccessibleName(inputs.active ? QStringLiteral("追加指令") : QStringLiteral("发送"));
    // The constructor puts nothing but a RoundButton into m_send, which is what makes this cast
    // valid; it is not checked at run time.
    auto *send = static_cast<RoundButton *>(m_send);
    send->setProminent(c.sendProminent);
    send->setSpinning(c.sendSpinning);
}

void ComposerPanel::refreshProjects()
{
    // Items: no project, the source thread's folder, a folder chosen in the picker, then the
    // computer's projects; rebuilt only when they change, so an open popup is left alone.
    QList<QPair<QString, QString>> items;
    items.append({m_store->provider() == Agent::Claude ? QStringLiteral("选择工作目录")
                                                       : QStringLiteral("不在项目中工作"),
                  QString()});
    if (m_store->sourceThreadID())
        items.append({QStringLiteral("沿用当前会话目录"), QStringLiteral("current")});
    // An item's tag is what the store takes as project id: empty for none, "current", "path:" with
    // a folder, or a project's own id. For "path:/home/a" the item reads "/home/a", the prefix's
    // five characters cut off, while its tag stays whole.
    const QString chosen = m_store->projectID();
    // Names and folders from the computer, one line each and bounded: the picker sizes itself to
    // its items.
    if (chosen.startsWith(QLatin1String("path:")))
        items.append({Labels::clamped(chosen.mid(5), 1, Labels::nameCharacters), chosen});
    for (const QJsonObject &row : m_store->projects())
        items.append({Labels::clamped(rowName(row), 1, Labels::nameCharacters),
                      json::string(row, QStringLiteral("id"))});

    // Text and tag are both compared, as two projects may share a name and a project may be
    // renamed under the same id.
    bool same = m_projects->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = m_projects->itemText(i) == items[i].first &&
               m_projects->itemData(i).toString() == items[i].second;
    if (!same) {
        m_projects->clear();
        for (const auto &[text, tag] : items)
            m_projects->addItem(text, tag);
    }
    // findData() gives -1 for an id that is not listed; max() turns that into item 0, no project.
    // This moves the picker only and leaves the store's id alone.
    m_projects->setCurrentIndex(std::max(0, m_projects->findData(chosen)));
}

void ComposerPanel::refreshAttachments()
{
    const QList<Attachment> &attachments = m_store->attachments();
    QList<QUuid> ids;
    for (const Attachment &attachment : attachments)
        ids << attachment.id;
    // Tiles are compared by id and order alone, so an attachment whose bytes or name change must
    // get a new id to be drawn again. Rebuilding at each signal would also take the focus from a
    // remove button.
    if (ids == m_shownAttachments)
        return;
    m_shownAttachments = ids;
    while (m_stripLayout->count() > 1) {
        QLayoutItem *item = m_stripLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Built anew so that thumbnails of removed attachments are dropped, while those still listed
    // are not decoded again. A null pixmap is kept as well: bytes that failed once are not tried
    // at each rebuild.
    QHash<QUuid, QPixmap> kept;
    QList<QToolButton *> removes;
    for (const Attachment &attachment : attachments) {
        auto known = m_thumbnails.constFind(attachment.id);
        const QPixmap pixmap =
            known != m_thumbnails.constEnd() ? *known : thumbnail(attachment.data, devicePixelRatioF());
        kept.insert(attachment.id, pixmap);
        auto *tile = new AttachmentTile(pixmap, attachment.name, m_stripContent);
        const QUuid id = attachment.id;
        connect(tile->removeButton(), &QToolButton::clicked, this, [this, id] {
            // Read when clicked, not when the tile was built, so the current list is what loses
            // the entry. An id already gone removes nothing.
            QList<Attachment> remaining = m_store->attachments();
            remaining.removeIf([&id](const Attachment &attachment) { return attachment.id == id; });
            m_store->setAttachments(remaining);
        });
        m_stripLayout->insertWidget(m_stripLayout->count() - 1, tile);
        removes << tile->removeButton();
    }
    m_thumbnails = kept;
    // New tiles join the end of the window's focus chain: Tab reaches their remove buttons in
    // the strip's place, between the project row and the editor.
    QWidget *previous = m_chooseFolder;
    // With two tiles the chain becomes folder button, first remove button, second remove button,
    // editor. setTabOrder() links one pair at a time, so the calls must follow that order.
    for (QToolButton *remove : std::as_const(removes)) {
        QWidget::setTabOrder(previous, remove);
        previous = remove;
    }
    if (previous != m_chooseFolder)
        QWidget::setTabOrder(previous, m_editor);
}

void ComposerPanel::refreshTypography()
{
    m_editor->setTypography(m_typography->inputSize(), m_typography->lineSpacing());
    // The same formula as in refresh(): a new font size or line spacing changes the height even
    // though the draft stays the same.
    m_editor->setFixedHeight(
        editorHeight(m_store->draft(), m_typography->inputSize(), m_typography->lineSpacing()));
}

void ComposerPanel::applyColours()
{
    const QPalette &p = palette();
    const qreal ratio = devicePixelRatioF();
    // Icons are pixmaps drawn in a fixed colour and do not follow the palette, so they have to be
    // made again on each theme or palette change.
    m_projectIcon->setPixmap(
        Icons::pixmap(QStringLiteral("folder"), QSize(13, 13), Theme::secondary(p), ratio));
    m_addImage->setIcon(Icons::pixmap(QStringLiteral("plus"), QSize(16, 16), Theme::secondary(p), ratio));
    const bool full = composerrules::fullAccess(*m_store);
    const QColor badge = full ? QColor(0xff, 0x95, 0x00) : Theme::secondary(p);
    m_permission->setIcon(Icons::pixmap(full ? QStringLiteral("lock.open") : QStringLiteral("lock"),
                                        QSize(12, 12), badge, ratio));
    // The text takes its colour from the button's own palette, where only ButtonText changes. This
    // raises a PaletteChange on the button, not on the panel, so changeEvent() does not lead back
    // here.
    QPalette badgePalette = m_permission->palette();
    badgePalette.setColor(QPalette::ButtonText, badge);
    m_permission->setPalette(badgePalette);
    m_model->setIcon(Icons::pixmap(QStringLiteral("chevron.down"), QSize(8, 8), Theme::secondary(p), ratio));
    for (QToolButton *button : {m_model, m_effort}) {
        QPalette menuPalette = button->palette();
        menuPalette.setColor(QPalette::ButtonText, Theme::secondary(p));
        button->setPalette(menuPalette);
    }
    update();
}

void ComposerPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void ComposerPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its line, so the rectangle is drawn in by half the width, 0.375 on each
    // side; otherwise the outer half of the border would be clipped at the widget's edge.
    const QRectF card =
        QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QColor fill = Theme::textBackground(palette());
    fill.setAlphaF(backgroundOpacity);
    QColor border = Theme::primary(palette());
    border.setAlphaF(borderOpacity);
    painter.setBrush(fill);
    painter.setPen(QPen(border, borderWidth));
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
}

void ComposerPanel::chooseImages()
{
    QFileDialog *dialog = ImageFilePicker::open(m_store, this);
    dialog->setObjectName(QStringLiteral("imageDialog"));
    // Pictures chosen: the next thing to do is to write about them. Cancelled: the keyboard goes
    // back to the button, as after any dialog.
    connect(dialog, &QFileDialog::filesSelected, m_editor,
            [editor = m_editor] { editor->setFocus(Qt::OtherFocusReason); });
}

void ComposerPanel::fillPermissionMenu()
{
    QMenu *menu = m_permission->menu();
    // clear() deletes the actions the menu owns, and their connections go with them, so entries do
    // not pile up from one opening to the next.
    menu->clear();
    const Controls c = controls(Inputs::from(*m_store));
    // Disabled, this entry serves as a heading that states the present permission.
    menu->addAction(m_store->permissionLabel())->setEnabled(false);
    if (c.fullAccessEntry) {
        QAction *enable = menu->addAction(QStringLiteral("启用完全访问…"));
        enable->setEnabled(c.fullAccessEntryEnabled);
        // The entry only raises a request; the panel does not change the permission itself.
        connect(enable, &QAction::triggered, this, &ComposerPanel::fullAccessRequested);
    }
}

void ComposerPanel::fillModelMenu()
{
    QMenu *menu = m_model->menu();
    menu->clear();
    // The check mark goes to the row whose id is the store's model; if none matches, the rows all
    // show the plain symbol.
    const QString current = m_store->modelID();
    const QColor colour = Theme::primary(palette());
    for (const QJsonObject &row : m_store->models()) {
        const QString id = json::string(row, QStringLiteral("id"));
        QAction *action =
            menu->addAction(Icons::pixmap(id == current ? QStringLiteral("checkmark") : QStringLiteral("cpu"),
                                          QSize(14, 14), colour, devicePixelRatioF()),
                            Labels::asWritten(rowName(row)));
        // The id is captured by value, as `row` is gone by the time the entry is chosen. nullopt
        // stands in the effort's place, so only a model is passed.
        connect(action, &QAction::triggered, this,
                [this, id] { m_store->updateSettings(id, std::nullopt, false); });
    }
}

void ComposerPanel::fillEffortMenu()
{
    QMenu *menu = m_effort->menu();
    menu->clear();
    // The values depend on the selected model, so they are looked up at each opening. The label is
    // for show: the raw value goes to the store, not its translation.
    for (const QString &value : efforts(m_store->models(), m_store->modelID())) {
        QAction *action = menu->addAction(Labels::asWritten(effortLabel(value)));
        connect(action, &QAction::triggered, this,
                [this, value] { m_store->updateSettings(std::nullopt, value, false); });
    }
}
