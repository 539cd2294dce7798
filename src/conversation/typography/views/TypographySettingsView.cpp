/*
 * Shows a dialog of four slider rows with steppers, above a live preview of the sizes. The
 * controls only write to the preferences; their changed() signal leads back to refresh, which sets
 * sliders, numbers, button states and previews. A change made elsewhere therefore shows up in the
 * same way. The constructor has to fill m_rows before it calls tintSteppers and refresh, as both
 * work through that list.
 */
#include "conversation/typography/views/TypographySettingsView.h"

#include "conversation/typography/TypographyPreferences.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Less the margin on both sides this leaves 460 - 2 × 26 = 408 pixels, the width given to the
// header and the body preview.
constexpr int sheetWidth = 460;
constexpr int margin = 26;
constexpr int spacing = 20;
constexpr int titleWidth = 75;
constexpr int numberWidth = 48;
constexpr int previewSpacing = 12;
constexpr int previewMinimumHeight = 150;
constexpr int inputInset = 12;
constexpr qreal inputCornerRadius = 10;

using Value = TypographyPreferences::Value;

// A text on a quaternary rounded fill: the preview of the composer.
class FilledLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::quaternary(palette()));
        painter.drawRoundedRect(QRectF(rect()), inputCornerRadius, inputCornerRadius);
        // QLabel's paintEvent opens a painter of its own on this widget, and only one may be
        // active at a time. The fill comes first so that the text lies on top of it.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Plain text with extra space between its lines (wrapped ones too), drawn from a document
// laid out at the widget's width.
class SpacedText : public QWidget
{
public:
    explicit SpacedText(QWidget *parent) : QWidget(parent)
    {
        // A document's default margin would indent the text against the labels above and below it.
        m_document.setDocumentMargin(0);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setContent(const QString &text, const QFont &font, qreal spacing)
    {
        m_document.setDefaultFont(font);
        // Setting the text replaces the blocks along with their formats, so the line distance has
        // to be merged in afterwards, each time.
        m_document.setPlainText(text);
        QTextCursor cursor(&m_document);
        // Each line break in the text starts a new block; the whole document is selected so that
        // all of them get the spacing.
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(format);
        // The width is fixed by the sheet; before the first layout width() is not that yet.
        setFixedHeight(heightForWidth(minimumWidth() > 0 ? minimumWidth() : width()));
        update();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Lays out the shared document at the width asked about, which need not be the one on
        // screen; that is why the document is mutable and paintEvent sets the width again.
        m_document.setTextWidth(width);
        // Rounded up, so that a text 41.2 high gets 42 pixels and its last line isn't cut.
        return int(std::ceil(m_document.size().height()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_document.setTextWidth(width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        // A document draws its text in the Text role, while labels use WindowText. Copying the
        // role over keeps this preview in the same colour as a label.
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        m_document.documentLayout()->draw(&painter, context);
    }

private:
    mutable QTextDocument m_document;
};

// The number text of a row: the value truncated toward zero.
QString pointsText(double value)
{
    // A value of 14.9 shows as "14 pt", in line with the slider, whose position refresh truncates
    // in the same way.
    return QStringLiteral("%1 pt").arg(qlonglong(std::trunc(value)));
}
} // namespace

// The preferences are used without a null test, here and in every handler, so they must exist and
// outlive the dialog.
TypographySettingsView::TypographySettingsView(TypographyPreferences *preferences, QWidget *parent)
    : QDialog(parent), m_preferences(preferences),
      m_sidebarPreview(new QLabel(QStringLiteral("项目与会话标题"), this)),
      m_bodyPreview(new SpacedText(this)),
      m_inputPreview(new FilledLabel(QStringLiteral("在这里输入消息…"), this))
{
    setWindowTitle(QStringLiteral("字体与间距"));
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    // Ties the dialog to its layout's size hint: it grows and shrinks with the previews, and the
    // user can't resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto *header = new SheetHeader(QStringLiteral("字体与间距"), this);
    header->setFixedWidth(sheetWidth - 2 * margin);
    column->addWidget(header);

    // The order here is the row number that slider, numberLabel, stepUp and stepDown take: 0 is
    // the body text, 3 the line spacing.
    const struct
    {
        QString title;
        Value value;
    } rows[] = {{QStringLiteral("正文"), Value::Body},
                {QStringLiteral("输入框"), Value::Input},
                {QStringLiteral("侧栏"), Value::Sidebar},
                {QStringLiteral("额外行距"), Value::Spacing}};
    const QFont digits = Fonts::monospaced(Fonts::size(Fonts::Body));
    for (const auto &spec : rows) {
        const auto range = TypographyPreferences::range(spec.value);
        auto *line = new QHBoxLayout;
        auto *title = new QLabel(spec.title, this);
        title->setFixedWidth(titleWidth);
        auto *slider = new QSlider(Qt::Horizontal, this);
        slider->setRange(int(range.lower), int(range.upper));
        slider->setSingleStep(1);
        slider->setPageStep(1);
        slider->setAccessibleName(spec.title);
        auto *number = new QLabel(this);
        number->setFont(digits);
        number->setFixedWidth(numberWidth);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        number->setAccessibleName(spec.title + QStringLiteral("字号"));
        auto *stepper = new QVBoxLayout;
        stepper->setSpacing(0);
        auto *up = new QToolButton(this);
        auto *down = new QToolButton(this);
        for (QToolButton *button : {up, down}) {
            button->setIconSize(QSize(10, 10));
            button->setFixedSize(22, 13);
            // Holding the button down keeps emitting clicked, so each repeat is a full step that
            // is published and stored.
            button->setAutoRepeat(true);
        }
        up->setAccessibleName(spec.title + QStringLiteral("字号 增加"));
        down->setAccessibleName(spec.title + QStringLiteral("字号 减少"));
        stepper->addWidget(up);
        stepper->addWidget(down);
        line->addWidget(title);
        line->addWidget(slider, 1);
        line->addWidget(number);
        line->addLayout(stepper);
        column->addLayout(line);

        const Value value = spec.value;
        // Connected only after setRange, which lifts a new slider from 0 to its lower bound, 12
        // for the body text, and emits valueChanged. Connected earlier, merely opening the dialog
        // would overwrite the stored value.
        connect(slider, &QSlider::valueChanged, this,
                [this, value](int position) { m_preferences->setValue(value, position); });
        // The stepper moves by one point and stops at the row's bounds.
        connect(up, &QToolButton::clicked, this, [this, value, range] {
            // Steps from the stored value and not from the slider's whole number, so a fraction
            // survives: 14.5 becomes 15.5. Near the bound the step is cut short, 23.5 to 24.
            const double current = m_preferences->value(value);
            if (current < range.upper)
                m_preferences->setValue(value, std::min(current + 1, range.upper));
        });
        connect(down, &QToolButton::clicked, this, [this, value, range] {
            const double current = m_preferences->value(value);
            if (current > range.lower)
                m_preferences->setValue(value, std::max(current - 1, range.lower));
        });
        m_rows.append({int(value), slider, number, up, down});
    }
    // Needs the rows appended above; before the loop it would find no buttons to draw on.
    tintSteppers();

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Theme::setForeground(divider, Theme::Role::Quaternary);
    column->addWidget(divider);

    auto *preview = new QWidget(this);
    preview->setMinimumHeight(previewMinimumHeight);
    auto *previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(previewSpacing);
    Theme::setForeground(m_sidebarPreview, Theme::Role::Secondary);
    // Has to come before refresh(): the fixed width is also the minimum width, from which
    // SpacedText::setContent computes its height before the first layout.
    m_bodyPreview->setFixedWidth(sheetWidth - 2 * margin);
    m_inputPreview->setContentsMargins(inputInset, inputInset, inputInset, inputInset);
    previewColumn->addWidget(m_sidebarPreview);
    previewColumn->addWidget(m_bodyPreview);
    previewColumn->addWidget(m_inputPreview);
    previewColumn->addStretch(1);
    column->addWidget(preview);

    auto *footer = new QHBoxLayout;
    auto *note = new QLabel(QStringLiteral("调整立即生效，并保存在这台电脑 上。"), this);
    note->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(note, Theme::Role::Secondary);
    auto *restore = new QPushButton(QStringLiteral("恢复默认"), this);
    // Push buttons in a dialog are auto-default, so without this the Enter key could press this
    // one and reset all four values.
    restore->setAutoDefault(false);
    // Nothing is refreshed by hand here: restoring sets the values one by one, and each changed()
    // runs refresh.
    connect(restore, &QPushButton::clicked, m_preferences, &TypographyPreferences::restoreDefaults);
    m_restore = restore;
    footer->addWidget(note);
    footer->addStretch(1);
    footer->addWidget(restore);
    column->addLayout(footer);

    connect(m_preferences, &TypographyPreferences::changed, this, &TypographySettingsView::refresh);
    // The signal fires only on an assignment, so the first filling has to be asked for.
    refresh();
}

QSlider *TypographySettingsView::slider(int row) const
{
    // value() answers an index outside the list with a default-constructed Row, where operator[]
    // would require a valid one. The three accessors below rely on the same.
    return m_rows.value(row).slider;
}

QLabel *TypographySettingsView::numberLabel(int row) const
{
    return m_rows.value(row).number;
}

QToolButton *TypographySettingsView::stepUp(int row) const
{
    return m_rows.value(row).up;
}

QToolButton *TypographySettingsView::stepDown(int row) const
{
    return m_rows.value(row).down;
}

void TypographySettingsView::refresh()
{
    for (const Row &row : std::as_const(m_rows)) {
        const double value = m_preferences->value(Value(row.value));
        const auto range = TypographyPreferences::range(Value(row.value));
        {
            // Showing a value is no user change: nothing is written back.
            const QSignalBlocker blocker(row.slider);
            // Unblocked, a stored 14.7 could move the slider to 14, and its signal would store 14
            // in place of 14.7 and call refresh again from within.
            row.slider->setValue(int(std::trunc(value)));
        }
        row.number->setText(pointsText(value));
        // Compares the value itself and not the truncated one: at 23.5 the label reads 23 and one
        // more step up is still allowed.
        row.up->setEnabled(value < range.upper);
        row.down->setEnabled(value > range.lower);
    }

    m_sidebarPreview->setFont(Fonts::sized(m_preferences->sidebarSize()));
    m_inputPreview->setFont(Fonts::sized(m_preferences->inputSize()));

    // The cast holds because the constructor always creates this preview as a SpacedText, a type
    // known only inside this file.
    static_cast<SpacedText *>(m_bodyPreview)
        ->setContent(QStringLiteral("让阅读更舒服。\n调整字号和行距，找到适合你的显示效果。"),
                     Fonts::sized(m_preferences->bodySize()), m_preferences->lineSpacing());
}

// The arrow's colour is part of its pixmap, so each button gets one for the enabled and one for
// the disabled state; refresh then only has to switch setEnabled at the bounds.
void TypographySettingsView::tintSteppers()
{
    for (const Row &row : std::as_const(m_rows)) {
        for (QToolButton *button : {row.up, row.down}) {
            const QString symbol =
                button == row.up ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
            QIcon icon;
            icon.addPixmap(Icons::pixmap(symbol, button->iconSize(), Theme::primary(palette()), devicePixelRatioF()),
                           QIcon::Normal);
            icon.addPixmap(Icons::pixmap(symbol, button->iconSize(), Theme::tertiary(palette()), devicePixelRatioF()),
                           QIcon::Disabled);
            button->setIcon(icon);
        }
    }
}

void TypographySettingsView::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The arrows are drawn in the text colour, again after a switch between light and dark.
    if (event->type() == QEvent::PaletteChange)
        tintSteppers();
}
