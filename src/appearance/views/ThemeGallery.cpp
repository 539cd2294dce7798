/*
 * Builds the appearance sheet and keeps it in step with the theme store, which holds the state. A
 * control's handler only calls the store; the store's signals then run the sync methods, which
 * write the state back into the widgets. To keep that loop from feeding itself, handlers listen to
 * signals of user actions where Qt has them, and otherwise compare values first. The build methods
 * run once, in the constructor, and must come before the first sync calls, which use the widgets
 * they create. Showing the sheet, a search, a paging button or a changed collection or filter
 * loads a page, and syncPage then fits the cards to its rows.
 */
#include "appearance/views/ThemeGallery.h"

#include "appearance/ThemeStore.h"
#include "appearance/views/ThemeCard.h"
#include "model/Json.h"
#include "ui/ClampedLabel.h"
#include "ui/FileChoosers.h"
#include "ui/Fonts.h"
#include "ui/Labels.h"
#include "ui/LinkButton.h"
#include "ui/SheetHeader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The two built-in picture groups, each shown by the name of the person credited for it; the
// quick searches use the full name of the first and a short form of the second.
const QString qelName = QStringLiteral("Qel Lindqvist");
const QString lumekoName = QStringLiteral("Lumeko Aoyama");
const QString lumekoShort = QStringLiteral("Lu");
const QString localTitle = QStringLiteral("仅影响本机，可通过恢复本机隐藏找回。");
const QString globalTitle =
    QStringLiteral("全局删除后所有用户都无法再使用，服务器图片和缩略图将永久清理，无法通过本机恢复。");

// Gives the widget a horizontal layout without margins, so its controls line up with the edges of
// the sheet's other blocks. The widget owns the layout.
QHBoxLayout *row(QWidget *widget)
{
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// The same prefix sends ThemeStore::doImageData to the local library, so the two tests have to
// stay alike.
bool isLocalPicture(const QString &id)
{
    return id.startsWith(QLatin1String("custom-"));
}

} // namespace

ThemeGallery::ThemeGallery(ThemeStore *themes, QWidget *parent) : QDialog(parent), m_themes(themes)
{
    setWindowTitle(QStringLiteral("外观与主题"));
    setFixedSize(frame);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *header = new SheetHeader(QStringLiteral("外观与主题"), this, this);
    auto *original = new QPushButton(QStringLiteral("恢复原始外观"), header);
    original->setAutoDefault(false);
    // The cast is unchecked: the header's layout has to be a QHBoxLayout, with at least two items
    // before this button.
    static_cast<QHBoxLayout *>(header->layout())->insertWidget(2, original);
    connect(original, &QPushButton::clicked, this, [this] {
        if (m_themes)
            m_themes->apply(ThemeStore::defaultTheme);
    });
    layout->addWidget(header);
    layout->addWidget(buildAdjustments());
    layout->addWidget(buildRotation());
    layout->addWidget(buildUpload());
    m_libraryError = new QLabel(this);
    m_libraryError->setTextFormat(Qt::PlainText);
    m_libraryError->setWordWrap(true);
    Theme::setForeground(m_libraryError, Theme::Role::Destructive);
    layout->addWidget(m_libraryError);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Theme::setForeground(divider, Theme::Role::Quaternary);
    layout->addWidget(divider);
    layout->addWidget(buildBrowsing());

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAccessibleName(QStringLiteral("主题列表"));
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(20);
    // The preview panel sits inside the scroll area, above the grid, and scrolls away with it.
    contentLayout->addWidget(buildPanel());
    m_grid = new QWidget(content);
    contentLayout->addWidget(m_grid);
    contentLayout->addStretch(1);
    m_scroll->setWidget(content);
    // The grid follows the viewport's width, which also changes when the scroll bar comes or goes.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(buildFooter());

    // Return belongs to the search field: no button of the sheet is a default button, so a
    // previewed theme's author link never opens from the keyboard by accident.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        // Runs after all the build methods, because findChildren only sees buttons that already
        // exist.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(themes, &ThemeStore::settingsChanged, this, &ThemeGallery::syncSettings);
    connect(themes, &ThemeStore::browsingChanged, this, &ThemeGallery::syncBrowsing);
    connect(themes, &ThemeStore::accessChanged, this, &ThemeGallery::syncAccess);
    connect(themes, &ThemeStore::selectionChanged, this, &ThemeGallery::syncSelection);
    connect(themes, &ThemeStore::pageChanged, this, &ThemeGallery::syncPage);
    // A different applied theme moves the check mark from one card to another, which syncPage
    // takes care of.
    connect(themes, &ThemeStore::wallpaperChanged, this, &ThemeGallery::syncPage);
    connect(themes, &ThemeStore::statusChanged, this, &ThemeGallery::syncStatus);
    // Recorded before the first syncBrowsing, which would otherwise see a change and load a page.
    // The first load belongs to showEvent.
    m_loadedCollection = themes->collection();
    m_loadedFilter = themes->filter();
    // Pulls in the state the store already has, since signals sent before the connections were
    // made are lost.
    syncSettings();
    syncBrowsing();
    syncAccess();
    syncSelection();
    syncPage();
    syncStatus();
    // The sheet opens on its first control below the header.
    m_brightness->setFocus();
}

QWidget *ThemeGallery::buildAdjustments()
{
    auto *box = new QWidget(this);
    auto *layout = row(box);
    // Takes the member pointers by reference and fills them in, so both sliders are built alike.
    // The equal stretch gives them the same width.
    const auto slider = [box, layout](QLabel *&label, QSlider *&slider, int minimum, int maximum) {
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        label = Labels::caption(QString(), box, Theme::Role::Primary);
        slider = new QSlider(Qt::Horizontal, box);
        slider->setRange(minimum, maximum);
        slider->setSingleStep(1);
        column->addWidget(label);
        column->addWidget(slider);
        layout->addLayout(column, 1);
    };
    // In ThemeBackground these limits mean black at 0.7 for 30 and white at 0.2 for 120. The
    // transparency range keeps the veil between 1 and 0.83.
    slider(m_brightnessLabel, m_brightness, 30, 120);
    slider(m_transparencyLabel, m_transparency, 0, 85);
    m_brightness->setAccessibleName(QStringLiteral("壁纸亮度"));
    m_transparency->setAccessibleName(QStringLiteral("界面透明度"));
    // The store may hold a fraction that the slider cannot show. Compared as whole numbers, a
    // slider at 99 does not overwrite a stored 99.6.
    connect(m_brightness, &QSlider::valueChanged, this, [this](int value) {
        if (m_themes && int(m_themes->brightness()) != value)
            m_themes->setBrightness(value);
    });
    connect(m_transparency, &QSlider::valueChanged, this, [this](int value) {
        if (m_themes && int(m_themes->transparency()) != value)
            m_themes->setTransparency(value);
    });
    auto *reset = new QPushButton(QStringLiteral("重置调节"), box);
    reset->setAutoDefault(false);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (!m_themes)
            return;
        // 100 lays no brightness colour over the picture, and 75 gives a veil of 0.85.
        m_themes->setBrightness(100);
        m_themes->setTransparency(75);
    });
    layout->addSpacing(12);
    layout->addWidget(reset);
    return box;
}

QWidget *ThemeGallery::buildRotation()
{
    auto *box = new QWidget(this);
    auto *layout = row(box);
    const QFont callout = Fonts::font(Fonts::Callout);
    m_rotation = new QCheckBox(QStringLiteral("自动轮换"), box);
    m_rotation->setFont(callout);
    // toggled also fires when the box is set from code, so a state the store already has is not
    // sent back.
    connect(m_rotation, &QCheckBox::toggled, this, [this](bool on) {
        if (m_themes && m_themes->rotation() != on)
            m_themes->setRotation(on);
    });
    layout->addWidget(m_rotation);
    layout->addSpacing(16);

    auto *groupLabel = new QLabel(QStringLiteral("范围"), box);
    groupLabel->setFont(callout);
    m_group = new QComboBox(box);
    m_group->setFont(callout);
    m_group->setFixedWidth(220);
    // The item data is what the store keeps and what rotationTick compares with a row's "group";
    // "all" accepts every row there.
    m_group->addItem(qelName, QStringLiteral("qel"));
    m_group->addItem(lumekoName, QStringLiteral("lumeko"));
    m_group->addItem(QStringLiteral("全部精选"), QStringLiteral("all"));
    groupLabel->setBuddy(m_group);
    // activated fires only when the user picks an entry, so setCurrentIndex in the sync methods
    // does not lead back here.
    connect(m_group, &QComboBox::activated, this, [this](int index) {
        if (m_themes)
            m_themes->setGroup(m_group->itemData(index).toString());
    });
    layout->addWidget(groupLabel);
    layout->addWidget(m_group);
    layout->addSpacing(16);

    auto *intervalLabel = new QLabel(QStringLiteral("间隔"), box);
    intervalLabel->setFont(callout);
    m_interval = new QComboBox(box);
    m_interval->setFont(callout);
    m_interval->setFixedWidth(160);
    // The data is in seconds. The shortest choice equals the lower limit that armRotation
    // enforces, so each entry is used as shown.
    m_interval->addItem(QStringLiteral("30 秒"), 30);
    m_interval->addItem(QStringLiteral("1 分钟"), 60);
    m_interval->addItem(QStringLiteral("5 分钟"), 300);
    m_interval->addItem(QStringLiteral("15 分钟"), 900);
    intervalLabel->setBuddy(m_interval);
    connect(m_interval, &QComboBox::activated, this, [this](int index) {
        if (m_themes)
            m_themes->setInterval(m_interval->itemData(index).toInt());
    });
    layout->addWidget(intervalLabel);
    layout->addWidget(m_interval);
    layout->addStretch(1);
    return box;
}

QWidget *ThemeGallery::buildUpload()
{
    auto *box = new QWidget(this);
    auto *layout = row(box);
    auto *upload = new QPushButton(QStringLiteral("上传图片做主题"), box);
    upload->setAutoDefault(false);
    connect(upload, &QPushButton::clicked, this, &ThemeGallery::chooseFiles);
    auto *restore = new QPushButton(QStringLiteral("恢复本机隐藏"), box);
    restore->setAutoDefault(false);
    connect(restore, &QPushButton::clicked, this, [this] {
        if (m_themes)
            m_themes->restoreDeleted();
    });
    // Left empty here; syncAccess fills it in once it knows whether the user may manage themes.
    m_uploadNote = Labels::caption(QString(), box);
    layout->addWidget(upload);
    layout->addWidget(restore);
    layout->addWidget(m_uploadNote, 1);
    return box;
}

QWidget *ThemeGallery::buildBrowsing()
{
    auto *box = new QWidget(this);
    auto *layout = row(box);
    m_collection = new QComboBox(box);
    m_collection->setFixedWidth(140);
    m_collection->setAccessibleName(QStringLiteral("来源"));
    // The first entry is also what syncBrowsing shows when the store names a collection that is
    // not in the list.
    m_collection->addItem(QStringLiteral("官方主题库"), QStringLiteral("community"));
    m_collection->addItem(QStringLiteral("精选与我的图片"), QStringLiteral("local"));
    connect(m_collection, &QComboBox::activated, this, [this](int index) {
        if (m_themes)
            m_themes->setCollection(m_collection->itemData(index).toString());
    });
    m_search = new QLineEdit(box);
    m_search->setPlaceholderText(QStringLiteral("搜索主题或作者"));
    m_search->setAccessibleName(QStringLiteral("搜索主题或作者"));
    m_search->setClearButtonEnabled(true);
    // textEdited reports typing only, not the setText in syncBrowsing. Typing stores the term, and
    // Return or the search button loads the results.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_themes)
            m_themes->setSearch(text);
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_themes)
            m_themes->load(0);
    });
    m_filter = new QComboBox(box);
    m_filter->setFixedWidth(90);
    m_filter->setAccessibleName(QStringLiteral("明暗"));
    // The empty data stands for no filter: doLoad then accepts any appearance.
    m_filter->addItem(QStringLiteral("全部"), QString());
    m_filter->addItem(QStringLiteral("浅色"), QStringLiteral("light"));
    m_filter->addItem(QStringLiteral("深色"), QStringLiteral("dark"));
    connect(m_filter, &QComboBox::activated, this, [this](int index) {
        if (m_themes)
            m_themes->setFilter(m_filter->itemData(index).toString());
    });
    auto *search = new QPushButton(QStringLiteral("搜索"), box);
    search->setAutoDefault(false);
    // A new search starts at offset 0, because the current offset counts rows of the previous
    // result.
    connect(search, &QPushButton::clicked, this, [this] {
        if (m_themes)
            m_themes->load(0);
    });
    layout->addWidget(m_collection);
    layout->addWidget(m_search, 1);
    layout->addWidget(m_filter);
    layout->addWidget(search);
    for (const auto &[label, credited] : {std::pair(qelName, qelName), std::pair(lumekoShort, lumekoName)}) {
        // A copy for the click handler, which runs long after the loop and its temporary list are
        // gone.
        const QString term = label;
        auto *quickSearch = new QPushButton(term, box);
        quickSearch->setAutoDefault(false);
        // The short label is a search term, not a cut name: the tooltip says whose pictures it finds.
        const QString hint = QStringLiteral("搜索 %1 的精选图片").arg(credited);
        quickSearch->setToolTip(Labels::toolTip(hint));
        quickSearch->setAccessibleName(Labels::accessible(hint));
        connect(quickSearch, &QPushButton::clicked, this, [this, term] { quick(term); });
        layout->addWidget(quickSearch);
    }
    return box;
}

QWidget *ThemeGallery::buildPanel()
{
    // Created without a parent; the scroll area's content layout adopts it when the constructor
    // adds it.
    m_panel = new QWidget;
    auto *layout = row(m_panel);
    layout->setSpacing(20);
    auto *previewBox = new QWidget(m_panel);
    // The picture label and the spinner are placed by hand because they overlap, which a layout
    // would not allow. The fixed size keeps the text beside them from jumping as pictures change.
    previewBox->setFixedSize(300, 180);
    m_preview = new QLabel(previewBox);
    m_preview->setGeometry(0, 0, 300, 180);
    m_preview->setAlignment(Qt::AlignCenter);
    m_previewSpinner = new Spinner(16, previewBox);
    // Centred on (150, 90), the middle of the box: a spinner of 16 × 16 would start at (142, 82).
    m_previewSpinner->move(150 - m_previewSpinner->sizeHint().width() / 2,
                           90 - m_previewSpinner->sizeHint().height() / 2);
    layout->addWidget(previewBox);

    auto *column = new QVBoxLayout;
    column->setSpacing(12);
    m_name = new ClampedLabel(QString(), 2, m_panel);
    m_name->setFont(Fonts::font(Fonts::Headline));
    m_credit = new ClampedLabel(QString(), 1, m_panel);
    m_credit->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_credit, Theme::Role::Secondary);
    // A link to the theme's source: one stop, ringed, read as a link.
    m_link = new LinkButton(QStringLiteral("作者与主题来源 ↗"), m_panel);
    m_link->setFont(Fonts::font(Fonts::Caption));
    // The selection is read at the click, not when the link was built. Only an https address is
    // handed to the desktop, so a row cannot start another kind of handler.
    connect(m_link, &LinkButton::clicked, this, [this] {
        if (m_themes && m_themes->selected()) {
            const QUrl url(json::string(*m_themes->selected(), QStringLiteral("source")));
            if (url.scheme() == QLatin1String("https"))
                QDesktopServices::openUrl(url);
        }
    });
    m_use = new QPushButton(QStringLiteral("使用此主题"), m_panel);
    m_use->setAutoDefault(false);
    connect(m_use, &QPushButton::clicked, this, [this] {
        if (m_themes && m_themes->selected())
            m_themes->apply(json::string(*m_themes->selected(), QStringLiteral("id")));
    });
    // Has no text yet: the wording depends on the selected theme and on the user's rights, and
    // syncSelection sets it.
    m_delete = new QPushButton(m_panel);
    m_delete->setAutoDefault(false);
    // Only the text is red: a style sheet would hand the whole button to the style-sheet painter,
    // which draws it light on a dark window.
    Theme::setForeground(m_delete, Theme::Role::Destructive);
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_themes && m_themes->selected())
            confirmDelete(json::string(*m_themes->selected(), QStringLiteral("id")));
    });
    column->addWidget(m_name);
    column->addWidget(m_credit);
    column->addWidget(m_link, 0, Qt::AlignLeft);
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_use);
    actions->addWidget(m_delete);
    actions->addStretch(1);
    column->addLayout(actions);
    column->addStretch(1);
    layout->addLayout(column, 1);
    return m_panel;
}

QWidget *ThemeGallery::buildFooter()
{
    auto *box = new QWidget(this);
    auto *layout = row(box);
    m_busy = new Spinner(12, box);
    m_status = Labels::caption(QString(), box);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setWordWrap(true);
    m_retry = new QPushButton(QStringLiteral("重试"), box);
    m_previous = new QPushButton(QStringLiteral("上一页"), box);
    m_page = Labels::caption(QString(), box, Theme::Role::Primary);
    m_page->setFont(Fonts::monospaced(Fonts::size(Fonts::Caption)));
    m_next = new QPushButton(QStringLiteral("下一页"), box);
    for (QPushButton *button : {m_retry, m_previous, m_next})
        button->setAutoDefault(false);
    // Repeats the load at the offset the store still holds.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_themes)
            m_themes->load(m_themes->offset());
    });
    // Clamped at 0, since an offset smaller than a page would otherwise turn negative.
    connect(m_previous, &QPushButton::clicked, this, [this] {
        if (m_themes)
            m_themes->load(std::max(0, m_themes->offset() - ThemeStore::pageSize));
    });
    // No upper limit is tested here: syncPage disables the button when the total leaves nothing
    // beyond this page.
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_themes)
            m_themes->load(m_themes->offset() + ThemeStore::pageSize);
    });
    layout->addWidget(m_busy);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_retry);
    layout->addWidget(m_previous);
    layout->addWidget(m_page);
    layout->addWidget(m_next);
    return box;
}

// A picture of the user's own is deleted from this machine, whatever the user's rights. For any
// other theme, a manager deletes it for everyone and other users only hide it.
QString ThemeGallery::deleteLabel(const QString &id, bool canManage)
{
    if (isLocalPicture(id))
        return QStringLiteral("删除本机图片");
    return canManage ? QStringLiteral("全局删除主题") : QStringLiteral("从本机隐藏主题");
}

// Follows the same cases as deleteLabel, so the warning matches the button: the global text
// appears only for a manager and a theme that is not a local picture.
QString ThemeGallery::deleteTitle(const QString &id, bool canManage)
{
    return canManage && !isLocalPicture(id) ? globalTitle : localTitle;
}

QString ThemeGallery::pageLabel(int offset, int rows, int total)
{
    // Offset 24 with 24 rows of 60 reads "25–48 / 60". Both ends are capped at the total, so an
    // empty result reads "0–0 / 0" instead of starting at 1.
    const int first = std::min(offset + 1, total);
    const int last = std::min(offset + rows, total);
    return QStringLiteral("%1–%2 / %3").arg(first).arg(last).arg(total);
}

// Finds the first button with exactly this text, cards included, whether visible or not; nullptr
// when there is none.
QAbstractButton *ThemeGallery::button(const QString &text) const
{
    for (QAbstractButton *candidate : findChildren<QAbstractButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

void ThemeGallery::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // must not throw away the page the user was on.
    if (!event->spontaneous() && m_themes)
        m_themes->load(0);
    layoutGrid();
}

void ThemeGallery::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutGrid();
}

bool ThemeGallery::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event still goes on to the viewport, unless the base class decides
    // otherwise.
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutGrid();
    return QDialog::eventFilter(watched, event);
}

void ThemeGallery::quick(const QString &term)
{
    if (!m_themes)
        return;
    m_themes->setCollection(QStringLiteral("local"));
    m_themes->setSearch(term);
    m_themes->setFilter(QString());
    // Needed even though syncBrowsing loads on a changed collection or filter: when both already
    // match, only the term is new. If a load has started, this later one replaces its token and
    // wins.
    m_themes->load(0);
}

void ThemeGallery::chooseFiles()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("上传图片做主题"), FileChoosers::picturesFolder());
    // The dialog is opened without blocking and frees itself on closing, so nothing here keeps a
    // pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters(FileChoosers::imageFilters(QStringLiteral("所有支持的图片")));
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        if (m_themes && !files.isEmpty())
            m_themes->importPhotos(files);
    });
    dialog->open();
}

void ThemeGallery::confirmDelete(const QString &id)
{
    if (!m_themes)
        return;
    // Closed before the new id is stored, because the old box's finished handler clears
    // m_pendingDelete and would wipe out the new one.
    if (m_confirm)
        m_confirm->close();
    m_pendingDelete = id;
    const QString title = deleteTitle(id, m_themes->canManage());
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
    // Keeps Qt from guessing that the text is rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *destroy = box->addButton(QStringLiteral("删除主题"), QMessageBox::DestructiveRole);
    box->button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    // The id is taken now: closing the box clears the pending id before this runs.
    connect(destroy, &QPushButton::clicked, this, [this, id] {
        m_pendingDelete.clear();
        if (m_themes)
            m_themes->deleteTheme(id);
    });
    // Covers every way of closing the box, Cancel and Escape included, so no id stays pending
    // after it.
    connect(box, &QDialog::finished, this, [this] { m_pendingDelete.clear(); });
    m_confirm = box;
    box->open();
}

void ThemeGallery::syncSettings()
{
    if (!m_themes)
        return;
    // Blocks the handlers while the widgets are filled. A stored brightness of 20 moves the slider
    // only to its minimum of 30, and without the blocker that 30 would be written back to the
    // store.
    const QSignalBlocker blockBrightness(m_brightness);
    const QSignalBlocker blockTransparency(m_transparency);
    const QSignalBlocker blockRotation(m_rotation);
    m_brightness->setValue(int(m_themes->brightness()));
    m_transparency->setValue(int(m_themes->transparency()));
    // The fraction is dropped, not rounded: 99.6 reads 99%.
    m_brightnessLabel->setText(
        QStringLiteral("壁纸亮度 %1%").arg(qint64(std::trunc(m_themes->brightness()))));
    m_transparencyLabel->setText(
        QStringLiteral("界面透明度 %1%").arg(qint64(std::trunc(m_themes->transparency()))));
    m_rotation->setChecked(m_themes->rotation());
    // findData returns −1 for a value not in the list, which leaves the box without a choice: an
    // interval of 45 shows blank rather than a wrong entry.
    m_group->setCurrentIndex(m_group->findData(m_themes->group()));
    m_interval->setCurrentIndex(m_interval->findData(m_themes->interval()));
}

void ThemeGallery::syncBrowsing()
{
    if (!m_themes)
        return;
    // Here an unknown value falls back to the first entry, unlike the rotation boxes, which go
    // blank.
    m_collection->setCurrentIndex(std::max(0, m_collection->findData(m_themes->collection())));
    m_filter->setCurrentIndex(std::max(0, m_filter->findData(m_themes->filter())));
    // setText moves the cursor to the end, so it is skipped while the field already holds the
    // term, as it does during typing.
    if (m_search->text() != m_themes->search())
        m_search->setText(m_themes->search());
    // A change of the collection or the filter, whoever made it, shows its first page.
    if (m_themes->collection() != m_loadedCollection || m_themes->filter() != m_loadedFilter) {
        // Recorded before the load starts, so a signal from it that leads back here finds nothing
        // changed and does not load again.
        m_loadedCollection = m_themes->collection();
        m_loadedFilter = m_themes->filter();
        m_themes->load(0);
    }
    // The paging buttons depend on the collection, so they are brought up to date even when no
    // load was started.
    syncPage();
}

void ThemeGallery::syncAccess()
{
    if (!m_themes)
        return;
    m_uploadNote->setText(
        m_themes->canManage()
            ? QStringLiteral("管理员上传为共享主题；全局删除会清理服务器文件并对所有用户生效")
            : QStringLiteral("本机图片仅保存在当前客户端"));
    Labels::setClamped(m_libraryError, m_themes->libraryError(), Labels::messageLines,
                       Labels::messageCharacters);
    m_libraryError->setVisible(!m_themes->libraryError().isEmpty());
    // The delete button's wording depends on the right to manage, so a selected theme's panel is
    // refreshed too.
    syncSelection();
}

void ThemeGallery::syncSelection()
{
    if (!m_themes)
        return;
    const std::optional<QJsonObject> &row = m_themes->selected();
    // Without a selection the panel is hidden and leaves its space to the grid; the widgets keep
    // their old texts until the next theme is picked.
    m_panel->setVisible(row.has_value());
    if (!row)
        return;
    const QString id = json::string(*row, QStringLiteral("id"));
    m_name->setText(json::string(*row, QStringLiteral("name")));
    m_credit->setText(json::string(*row, QStringLiteral("author")) + QStringLiteral(" · ") +
                      json::string(*row, QStringLiteral("license")));
    // Strict parsing makes a malformed address invalid instead of repairing it, and the link is
    // then hidden.
    const QUrl source(json::string(*row, QStringLiteral("source")), QUrl::StrictMode);
    m_link->setVisible(source.isValid() && source.scheme() == QLatin1String("https"));
    const QImage preview = m_themes->preview();
    // doSelect first publishes the row with a null picture, so the spinner runs until the decoded
    // one arrives.
    m_previewSpinner->setVisible(preview.isNull());
    if (preview.isNull()) {
        m_preview->clear();
    } else {
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels: at ratio 2 the picture fits into 600 × 360, and the ratio set
        // on the pixmap makes the label show it within 300 × 180.
        QPixmap fitted = QPixmap::fromImage(preview.scaled((QSizeF(300, 180) * ratio).toSize(),
                                                           Qt::KeepAspectRatio, Qt::SmoothTransformation));
        fitted.setDevicePixelRatio(ratio);
        m_preview->setPixmap(fitted);
    }
    // A theme can be applied only after its picture was loaded and decoded.
    m_use->setEnabled(!preview.isNull());
    m_delete->setText(deleteLabel(id, m_themes->canManage()));
}

void ThemeGallery::syncPage()
{
    if (!m_themes)
        return;
    const QList<QJsonObject> &rows = m_themes->rows();
    // Cards are reused from page to page and only the difference is deleted or created. A deleted
    // card removes itself from the grid, and its pending thumbnail load stops at the self test.
    while (m_cards.size() > rows.size())
        delete m_cards.takeLast();
    while (m_cards.size() < rows.size()) {
        auto *card = new ThemeCard(m_themes, m_grid);
        const qsizetype index = m_cards.size();
        // Captures the position, not the row, because a reused card shows other rows later. The
        // range test covers a list that has become shorter.
        connect(card, &QAbstractButton::clicked, this, [this, index] {
            if (m_themes && index < m_themes->rows().size())
                m_themes->select(m_themes->rows().at(index));
        });
        card->show();
        m_cards.append(card);
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Cheap to repeat on every signal: the card loads its thumbnail again only for a different
        // id.
        m_cards[i]->setRow(rows[i]);
        m_cards[i]->setApplied(json::string(rows[i], QStringLiteral("id")) == m_themes->current());
    }
    // Cards are made as pages arrive, after the footer: Tab reaches them in grid order after the
    // previewed theme's buttons, before the footer's "重试", "上一页" and "下一页".
    QWidget *previous = m_delete;
    for (ThemeCard *card : std::as_const(m_cards)) {
        QWidget::setTabOrder(previous, card);
        previous = card;
    }
    layoutGrid();

    const bool busy = m_themes->busy();
    const bool local = m_themes->collection() == QLatin1String("local");
    const int offset = m_themes->offset();
    const int total = m_themes->total();
    m_busy->setVisible(busy);
    // "重试" is offered after a failed load only: with nothing to retry it would only puzzle.
    m_retry->setVisible(m_themes->loadFailed() && !busy);
    // The local collection is a single page, so it has neither a previous nor a next one. Both
    // buttons are also off during a load.
    m_previous->setEnabled(!busy && offset != 0 && !local);
    // A total of exactly offset plus one page means this page is the last.
    m_next->setEnabled(!busy && offset + ThemeStore::pageSize < total && !local);
    m_page->setText(pageLabel(offset, int(rows.size()), total));
}

void ThemeGallery::syncStatus()
{
    if (m_themes)
        // May carry the service's text: a few lines of it, the whole as tooltip.
        Labels::setClamped(m_status, m_themes->status(), Labels::messageLines, Labels::messageCharacters);
}

void ThemeGallery::layoutGrid()
{
    if (!m_grid || !m_scroll)
        return;
    // The last column keeps the columns' own gap from the scroll bar.
    const int width = std::max(columnMinimum, m_scroll->viewport()->width() - columnSpacing);
    // n columns need n minimum widths but only n − 1 gaps, so one gap is added before dividing.
    // With a minimum of 190 and a gap of 16, a width of 800 gives 816 / 206, that is 3 columns,
    // each (800 − 32) / 3 = 256 wide.
    const int columns = std::max(1, (width + columnSpacing) / (columnMinimum + columnSpacing));
    const int cardWidth = (width - columnSpacing * (columns - 1)) / columns;
    // A temporary card without a store, used only for its height, which depends on the fonts and
    // not on the row. This works before any real card exists.
    const int cardHeight = ThemeCard(nullptr).sizeHint().height();
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const int column = int(i % columns);
        const int line = int(i / columns);
        m_cards[i]->setGeometry(column * (cardWidth + columnSpacing), line * (cardHeight + rowSpacing),
                                cardWidth, cardHeight);
    }
    // Rounds up, so a partly filled last line counts: 7 cards in 3 columns give 9 / 3 = 3 lines.
    const int lines = int((m_cards.size() + columns - 1) / columns);
    // The cards are placed without a layout, so the scroll area learns the grid's height only from
    // this. With no lines the formula would give a negative height, hence the separate 0.
    m_grid->setFixedHeight(lines == 0 ? 0 : lines * cardHeight + (lines - 1) * rowSpacing);
}
