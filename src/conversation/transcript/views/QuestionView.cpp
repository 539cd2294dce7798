#include "conversation/transcript/views/QuestionView.h"

#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int cardPadding = 16;
constexpr int cardSpacing = 12;
constexpr qreal cardRadius = 12;
constexpr int symbolSize = 14;
// A question, an option and an answer come from the agent and may be of any length: each shows a
// bounded part (the whole as tooltip), so no card lays out more than a screen of text.
constexpr int questionLines = 12;
constexpr qsizetype questionCharacters = 600;
constexpr int optionLines = 4;
constexpr qsizetype optionCharacters = 300;

// A suggested answer: a rounded row with a circle (a filled check while chosen) and the text.
// A question takes one answer, so its options are a group of radio buttons: screen readers hear
// them as such, and the arrows move between them and choose the one they reach.
class OptionButton : public QAbstractButton
{
public:
    OptionButton(const QString &text, QWidget *parent)
        : QAbstractButton(parent), m_shown(Labels::clamped(text, optionLines, optionCharacters))
    {
        // The option itself is the answer it gives; what shows of it is bounded.
        setText(text);
        if (m_shown != text)
            setToolTip(Labels::toolTip(text));
        setAccessibleName(Labels::accessible(text));
        setCheckable(true);
        setAutoExclusive(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFont(Fonts::font(Fonts::Body));
        // A suggestion wraps onto more lines (up to optionLines).
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }
    QSize minimumSizeHint() const override { return QSize(textInset + 40, heightForWidth(textInset + 40)); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, qMax(1, width - textInset - 10), 100000),
                                                        Qt::TextWordWrap, m_shown);
        return qMax(bounds.height(), symbolSize) + 20;
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        QAbstractButton::keyPressEvent(event);
        // The arrows choose the option they move to, as in any group of radio buttons (a click:
        // the reply is its text). Qt's buttons choose only when the one left was chosen already.
        const int key = event->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right)
            return;
        auto *reached = dynamic_cast<OptionButton *>(QApplication::focusWidget());
        if (reached && reached != this && reached->parentWidget() == parentWidget() && !reached->isChecked())
            reached->click();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::primary(palette());
        fill.setAlphaF(isChecked() ? 0.08 : 0.025);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(shape, fill);
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent(palette()), 1.5));
            painter.drawPath(shape);
        }
        const QColor color = isEnabled() ? Theme::primary(palette()) : Theme::tertiary(palette());
        const QString symbol =
            isChecked() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        painter.drawPixmap(10, (height() - symbolSize) / 2,
                           Icons::pixmap(symbol, QSize(symbolSize, symbolSize), color, devicePixelRatioF()));
        painter.setPen(color);
        const QRect textRect = rect().adjusted(textInset, 10, -10, -10);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_shown);
    }

private:
    static constexpr int textInset = 10 + symbolSize + 6; // the circle and the gap before the text
    QString m_shown;
};

QWidget *symbolLabel(const QString &symbol, const QString &text, const QFont &font, Theme::Role role,
                     QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    icon->setPixmap(Icons::pixmap(symbol, QSize(symbolSize, symbolSize), Theme::color(row->palette(), role),
                                  row->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    auto *label = new QLabel(row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Labels::setClamped(label, text, questionLines, questionCharacters);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(label, role);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

QuestionView::QuestionView(Store *store, const ChatQuestion &question, std::shared_ptr<QVariantHash> state,
                           QWidget *parent)
    : QFrame(parent), m_store(store), m_question(question),
      m_state(state ? std::move(state) : std::make_shared<QVariantHash>()), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    m_layout->setSpacing(cardSpacing);
    const QString title = question.title.isEmpty() ? QStringLiteral("需要你的回复") : question.title;
    m_layout->addWidget(symbolLabel(QStringLiteral("questionmark.circle"), title,
                                    Fonts::sized(13, QFont::Medium), Theme::Role::Primary, this));
    for (auto signal :
         {&Store::questionPendingChanged, &Store::sessionChanged, &Store::devicesChanged,
          &Store::selectionChanged, &Store::unlockStateChanged, &Store::securityRevisionChanged})
        connect(store, signal, this, &QuestionView::refresh);
    refresh();
}

QString QuestionView::stateKey() const
{
    return QStringLiteral("answer:") + m_question.id;
}

QString QuestionView::pendingKey() const
{
    return m_store->draftKey() + QLatin1Char('|') + m_question.id;
}

QString QuestionView::answer() const
{
    return m_state->value(stateKey()).toString();
}

void QuestionView::setAnswer(const QString &answer)
{
    m_state->insert(stateKey(), answer);
    if (m_field && m_field->text() != answer)
        m_field->setText(answer);
    for (QAbstractButton *option : std::as_const(m_options)) {
        // A reply typed by hand leaves no option chosen, which an exclusive group never does by
        // itself: the option leaves its group while it is set.
        option->setAutoExclusive(false);
        option->setChecked(option->text() == answer);
        option->setAutoExclusive(true);
    }
    if (m_submit)
        m_submit->setEnabled(!answer.trimmed().isEmpty());
}

void QuestionView::submit()
{
    if (m_mode != Mode::Open || answer().trimmed().isEmpty())
        return;
    Q_EMIT submitting();
    m_store->answer(m_question, answer());
}

void QuestionView::refresh()
{
    setEnabled(m_store->writable());
    const Mode mode = m_question.answered                                 ? Mode::Answered
                      : m_store->questionPending().contains(pendingKey()) ? Mode::Submitted
                                                                          : Mode::Open;
    if (!m_built || mode != m_mode)
        rebuild(mode);
}

void QuestionView::rebuild(Mode mode)
{
    m_built = true;
    m_mode = mode;
    delete m_body;
    m_field = nullptr;
    m_submit = nullptr;
    m_options.clear();
    m_body = new QWidget(this);
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(cardSpacing);
    if (mode == Mode::Answered) {
        auto *label = new QLabel(m_body);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFont(Fonts::font(Fonts::Callout));
        Labels::setClamped(label, QStringLiteral("已回答：") + m_question.answer, questionLines,
                           questionCharacters);
        Theme::setForeground(label, Theme::Role::Secondary);
        layout->addWidget(label);
    } else if (mode == Mode::Submitted) {
        layout->addWidget(symbolLabel(QStringLiteral("checkmark.circle"),
                                      QStringLiteral("已提交，等待桌面确认"), Fonts::font(Fonts::Callout),
                                      Theme::Role::Secondary, m_body));
    } else {
        QStringList seen;
        for (const QString &option : std::as_const(m_question.options)) {
            // Equal options are one choice.
            if (seen.contains(option))
                continue;
            seen << option;
            auto *button = new OptionButton(option, m_body);
            connect(button, &QAbstractButton::clicked, this, [this, option] { setAnswer(option); });
            layout->addWidget(button);
            m_options << button;
        }
        m_field = new QLineEdit(m_body);
        m_field->setPlaceholderText(QStringLiteral("或自行填写回复"));
        m_field->setAccessibleName(QStringLiteral("或自行填写回复"));
        // Never pressed below its own height: the placeholder sits inside the field.
        m_field->setMinimumHeight(m_field->sizeHint().height());
        connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { setAnswer(text); });
        // Return only ends editing: the reply is sent with the button.
        connect(m_field, &QLineEdit::returnPressed, m_field, &QLineEdit::clearFocus);
        layout->addWidget(m_field);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        m_submit = new QPushButton(QStringLiteral("提交回复"), m_body);
        m_submit->setAutoDefault(false);
        connect(m_submit, &QPushButton::clicked, this, &QuestionView::submit);
        row->addWidget(m_submit);
        layout->addLayout(row);
        setAnswer(answer());
    }
    m_layout->addWidget(m_body);
    updateGeometry();
}

void QuestionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    painter.fillPath(shape, Theme::controlBackground(palette()));
    painter.setPen(QPen(Theme::quaternary(palette()), 1));
    painter.drawPath(shape);
}
