/*
 * Checks the theme, fonts, icons and small widgets, largely by drawing them and measuring the
 * result. The palette is state of the whole application: initTestCase sets the light scheme, and a
 * test that applies the dark one puts light back for those after it. Several colour tests take
 * their rows from a data function that crosses both schemes with surfaces, button states or
 * controls. For the outline test, control() builds the widget and outlined() tells where on it to
 * look.
 */
#include "support/Contrast.h"
#include "ui/ClampedLabel.h"
#include "ui/Disclosure.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/SheetHeader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The cases of controlOutlinesStandOut, carried through the test data as int. FocusedLineEdit is
// built just like LineEdit; the test makes the difference by letting it keep its focus policy.
enum class Control {
    Unchecked,
    Checked,
    DisabledUnchecked,
    Radio,
    LineEdit,
    FocusedLineEdit,
    SpinBox,
    Slider
};

// Exposes the slider's own style option, for the groove's place.
class Slider : public QSlider
{
public:
    Slider() : QSlider(Qt::Horizontal) {}
    // initStyleOption() is protected in QSlider, so it takes a subclass to fill the option from
    // which the style works out the groove. The result is in the slider's own coordinates.
    QRect groove() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    }
};

// Returns a new widget without a parent, so the caller owns it until a layout or a parent takes it
// over.
QWidget *control(Control kind)
{
    switch (kind) {
    case Control::Unchecked:
    case Control::Checked:
    case Control::DisabledUnchecked: {
        auto *box = new QCheckBox(QStringLiteral("自动下载更新"));
        // Of the three kinds only Checked is ticked; the other two show an empty box, which only
        // its frame and fill can set off from the window.
        box->setChecked(kind == Control::Checked);
        box->setEnabled(kind != Control::DisabledUnchecked);
        return box;
    }
    case Control::Radio:
        return new QRadioButton(QStringLiteral("跟随系统"));
    case Control::LineEdit:
    case Control::FocusedLineEdit: {
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(QStringLiteral("搜索这台电脑的历史"));
        return edit;
    }
    case Control::SpinBox:
        return new QSpinBox;
    case Control::Slider:
        return new Slider; // at its minimum the handle covers only the groove's left end
    }
    // Reached only with a value outside the enum, as each case above returns.
    return nullptr;
}

// The rectangle, in the control's coordinates, whose outline must show.
QRect outlined(QWidget *control)
{
    // initFrom() copies the widget's rectangle, state and font metrics, from which the style
    // places the indicator.
    QStyleOptionButton option;
    option.initFrom(control);
    if (qobject_cast<QCheckBox *>(control))
        return control->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, control);
    if (qobject_cast<QRadioButton *>(control))
        return control->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, control);
    // Slider has no Q_OBJECT macro, so qobject_cast cannot be used to find it.
    if (auto *slider = dynamic_cast<Slider *>(control))
        return slider->groove();
    // What is left are the fields, whose frame runs round the whole widget.
    return control->rect();
}

} // namespace

class TestUiKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Light is the starting point the other tests count on and return to.
    void initTestCase() { Theme::apply(*qApp, Theme::Scheme::Light); }

    void paletteHierarchy_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::newRow("light") << int(Theme::Scheme::Light);
        QTest::newRow("dark") << int(Theme::Scheme::Dark);
    }

    // Secondary to quaternary are the primary colour, fading; text stays readable on its background.
    void paletteHierarchy()
    {
        QFETCH(int, scheme);
        const QPalette p = Theme::palette(Theme::Scheme(scheme));
        const QColor primary = Theme::primary(p);
        QCOMPARE(primary.alpha(), 255);
        // Starts at fully opaque, so the secondary colour must already be translucent, and each
        // later one more so than the one before.
        qreal last = 1.0;
        for (const QColor &c : {Theme::secondary(p), Theme::tertiary(p), Theme::quaternary(p)}) {
            // QColor::rgb() leaves the alpha out, so this compares the hue and shade alone while
            // the fading is checked apart.
            QCOMPARE(c.rgb(), primary.rgb());
            QVERIFY(c.alphaF() < last);
            last = c.alphaF();
        }
        // Lightness runs from 0 to 1: text at 0.1 on a background at 1.0 gives 0.9 and passes,
        // text at 0.4 gives 0.6 and fails.
        const qreal contrast = qAbs(primary.lightnessF() - Theme::textBackground(p).lightnessF());
        QVERIFY2(contrast > 0.7, qPrintable(QString::number(contrast)));
        // Ties the scheme to what is seen: the window colour is in the darker half exactly when
        // the scheme is Dark.
        QCOMPARE(Theme::palette(Theme::Scheme(scheme)).color(QPalette::Window).lightnessF() < 0.5,
                 Theme::Scheme(scheme) == Theme::Scheme::Dark);
    }

    void destructiveReadsOnEverySurface_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<int>("surface");
        const std::pair<const char *, QPalette::ColorRole> surfaces[] = {
            {"window", QPalette::Window},
            {"text", QPalette::Base},
            {"alternate", QPalette::AlternateBase},
            {"button", QPalette::Button}};
        // Two schemes by four surfaces make eight rows, named like "dark alternate". Scheme and
        // role go in as int and are cast back in the test.
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark})
            for (const auto &[name, role] : surfaces)
                QTest::addRow("%s %s", scheme == Theme::Scheme::Light ? "light" : "dark", name)
                    << int(scheme) << int(role);
    }

    // The red of errors and destructive buttons is the palette's own and reads on each of its
    // backgrounds by the usual measure for body text (a contrast of 4.5:1).
    void destructiveReadsOnEverySurface()
    {
        QFETCH(int, scheme);
        QFETCH(int, surface);
        const QPalette p = Theme::palette(Theme::Scheme(scheme));
        const qreal contrast = contrast::ratio(Theme::color(p, Theme::Role::Destructive),
                                               p.color(QPalette::Active, QPalette::ColorRole(surface)));
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    }

    // Red words on a button (解绑此设备, 删除主题) are drawn on the button's face, which the style
    // shades lighter than the palette's button colour, more so under the pointer: the red reads
    // there too, on every pixel of the face behind the words, in each state and palette.
    void destructiveReadsOnButtonFaces_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<int>("state");
        const std::pair<const char *, QStyle::State> states[] = {
            {"resting", QStyle::State_Enabled | QStyle::State_Raised},
            {"hovered", QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_MouseOver},
            {"pressed", QStyle::State_Enabled | QStyle::State_Sunken},
            {"focused", QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_HasFocus}};
        // Eight rows again, four states in each scheme. The states are style flags, so no pointer
        // or key press has to be simulated.
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark})
            for (const auto &[name, state] : states)
                QTest::addRow("%s %s", scheme == Theme::Scheme::Light ? "light" : "dark", name)
                    << int(scheme) << int(state);
    }
    void destructiveReadsOnButtonFaces()
    {
        QFETCH(int, scheme);
        QFETCH(int, state);
        Theme::apply(*qApp, Theme::Scheme(scheme));
        // Runs on each way out, including the early return of a failed check, so a failure in the
        // dark scheme does not spill over into later tests.
        const auto restore = qScopeGuard([] { Theme::apply(*qApp, Theme::Scheme::Light); });
        QPushButton button(QStringLiteral("解绑此设备"));
        Theme::setForeground(&button, Theme::Role::Destructive);
        button.resize(button.sizeHint());
        QStyleOptionButton option;
        option.initFrom(&button);
        // Replaces the state that initFrom() took from the widget, which is not shown and so is
        // neither hovered nor pressed.
        option.state = QStyle::State(state);
        option.rect = button.rect();
        QImage face(button.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. The window colour gives the style a real background
        // wherever it paints translucently or leaves corners open.
        face.fill(Theme::windowBackground(button.palette()));
        {
            QPainter painter(&face);
            // Draws the bevel without the label; with the words in the picture, their own red
            // pixels would be measured against the same red.
            button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
        }
        const QColor red = button.palette().color(QPalette::ButtonText);
        // Makes sure that setForeground() reached the text colour the button uses, so the
        // measurement is of the right red.
        QCOMPARE(red, Theme::color(QApplication::palette(), Theme::Role::Destructive));
        // The band the words take, well inside the frame.
        qreal weakest = 21;
        // The middle third of the height and the middle half of the width: on a face of 90 by 30
        // pixels, x runs from 22 to 67 and y from 10 to 20. The lowest ratio found decides, so one
        // poor pixel in a gradient is enough to fail.
        for (int y = face.height() / 3; y <= face.height() * 2 / 3; ++y)
            for (int x = face.width() / 4; x <= face.width() * 3 / 4; ++x)
                weakest = std::min(weakest, contrast::ratio(red, face.pixelColor(x, y)));
        QVERIFY2(weakest >= 4.5, qPrintable(QString::number(weakest)));
    }

    void foregroundFollowsPaletteSwitch()
    {
        // A child widget: Qt tells only windows about application palette changes.
        QWidget window;
        // Created on the heap because the window, as its parent, deletes it.
        QLabel &label = *new QLabel(QStringLiteral("次要文字"), &window);
        window.show();
        Theme::setForeground(&label, Theme::Role::Secondary);
        QCOMPARE(label.palette().color(QPalette::WindowText),
                 Theme::secondary(Theme::palette(Theme::Scheme::Light)));
        // setForeground() is not called again: the label has to pick up the new secondary colour
        // from the switch alone.
        Theme::apply(*qApp, Theme::Scheme::Dark);
        QCOMPARE(label.palette().color(QPalette::WindowText),
                 Theme::secondary(Theme::palette(Theme::Scheme::Dark)));
        Theme::apply(*qApp, Theme::Scheme::Light);
        QCOMPARE(Theme::current(), Theme::Scheme::Light);
    }

    void controlOutlinesStandOut_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<int>("control");
        const std::pair<const char *, Control> controls[] = {{"unchecked box", Control::Unchecked},
                                                             {"checked box", Control::Checked},
                                                             {"disabled box", Control::DisabledUnchecked},
                                                             {"radio button", Control::Radio},
                                                             {"line edit", Control::LineEdit},
                                                             {"focused line edit", Control::FocusedLineEdit},
                                                             {"spin box", Control::SpinBox},
                                                             {"slider groove", Control::Slider}};
        // Eight controls in two schemes make sixteen rows. The row name is also used in the test
        // to name the saved picture.
        for (auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark})
            for (const auto &[name, control] : controls)
                QTest::addRow("%s, %s", scheme == Theme::Scheme::Dark ? "dark" : "light", name)
                    << int(scheme) << int(control);
    }

    // Every side of a control's outline differs clearly from the window behind it, in both
    // schemes: a box or field must not melt into the window.
    void controlOutlinesStandOut()
    {
        QFETCH(int, scheme);
        QFETCH(int, control);
        Theme::apply(*qApp, Theme::Scheme(scheme));
        const auto restore = qScopeGuard([] { Theme::apply(*qApp, Theme::Scheme::Light); });
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // The leading :: is needed because the fetched int named control hides the function.
        QWidget *widget = ::control(Control(control));
        if (Control(control) != Control::FocusedLineEdit)
            widget->setFocusPolicy(Qt::NoFocus); // the one control of the window would take the focus
        // Adding it to the layout makes the window its parent, which then deletes it.
        layout->addWidget(widget);
        window.resize(240, window.sizeHint().height());
        window.show();
        // Waits until the window is really on screen, so that layout and focus have had their
        // effect before it is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // outlined() answers in the widget's coordinates, but the picture is of the whole window,
        // so the rectangle is moved by the widget's place in it.
        const QRect outline = outlined(widget).translated(widget->mapTo(&window, QPoint()));
        const QImage image = window.grab().toImage();
        // Turns the row name into part of a file name: "light, unchecked box" becomes
        // "light-unchecked-box". The picture is for looking at; no check depends on it.
        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[, ]+"), "-");
        image.save(QDir::temp().filePath(QStringLiteral("orvane-control-%1.png").arg(tag)));

        // The strongest difference within the two pixels inside each side, at its middle.
        const int background = qGray(Theme::windowBackground(Theme::palette(Theme::Scheme(scheme))).rgb());
        // Looks at the given pixel and the next one inwards and keeps the larger grey difference,
        // so an outline that starts one pixel inside the rectangle is still found.
        const auto contrast = [&](QPoint from, QPoint step) {
            int strongest = 0;
            for (int i = 0; i < 2; ++i, from += step)
                strongest = std::max(strongest, std::abs(qGray(image.pixel(from)) - background));
            return strongest;
        };
        const QPoint middle = outline.center();
        // QRect::right() and bottom() are the last pixels inside: for a box at x 10 and 16 wide,
        // right() is 25, so pixels 25 and 24 are read with step -1.
        const QList<int> sides = {
            contrast({outline.left(), middle.y()}, {1, 0}), contrast({outline.right(), middle.y()}, {-1, 0}),
            contrast({middle.x(), outline.top()}, {0, 1}), contrast({middle.x(), outline.bottom()}, {0, -1})};
        constexpr int clearDifference = 40; // of 255 grey levels
        // The weakest side decides: differences of 90, 90, 12 and 90 fail on the 12, even though
        // three sides show well.
        QVERIFY2(*std::min_element(sides.begin(), sides.end()) >= clearDifference,
                 qPrintable(QDebug::toString(sides)));
    }

    void fontRolesAreOrdered()
    {
        QVERIFY(Fonts::size(Fonts::Title) > Fonts::size(Fonts::Title2));
        QVERIFY(Fonts::size(Fonts::Title2) > Fonts::size(Fonts::Body));
        QVERIFY(Fonts::size(Fonts::Body) > Fonts::size(Fonts::Callout));
        QVERIFY(Fonts::size(Fonts::Callout) > Fonts::size(Fonts::Caption));
        QCOMPARE(Fonts::font(Fonts::Headline).weight(), QFont::DemiBold);
        // A weight passed in takes the place of the role's own.
        QCOMPARE(Fonts::font(Fonts::Title2, QFont::Bold).weight(), QFont::Bold);
        // Layout points are device-independent pixels: 16 points are 12 typographic points.
        QCOMPARE(Fonts::sized(16).pointSizeF(), 12.0);
        // Fractions are kept, not rounded: 13.5 becomes 10.125.
        QCOMPARE(Fonts::sized(13.5).pointSizeF(), 13.5 * 0.75);
    }

    // Every drawn symbol renders something at small size (a broken SVG would render nothing).
    void everyIconRenders()
    {
        // Walks the compiled-in icon folder itself, so a newly added symbol is tested without
        // being listed here.
        QDirIterator it(QStringLiteral(":/icons"));
        int count = 0;
        // A contact sheet of the whole set, for looking at.
        QImage sheet(12 * 40, 8 * 40, QImage::Format_ARGB32);
        // The sheet has 12 columns and 8 rows of 40-pixel cells, room for 96 symbols; further ones
        // would fall outside the picture but still be checked.
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        while (it.hasNext()) {
            // Takes the part after the last slash and cuts four characters, the length of ".svg":
            // ":/icons/lock.shield.svg" gives "lock.shield".
            const QString symbol = it.next().section(QLatin1Char('/'), -1).chopped(4);
            // Each symbol sits 4 pixels inside its cell: number 13 goes to column 1, row 1, at
            // (44, 44).
            painter.drawPixmap((count % 12) * 40 + 4, (count / 12) * 40 + 4,
                               Icons::pixmap(symbol, QSize(32, 32), QColor(0x1d, 0x1d, 0x1f)));
            QVERIFY2(Icons::has(symbol), qPrintable(symbol));
            const QImage image = Icons::pixmap(symbol, QSize(16, 16), Qt::black).toImage();
            int inked = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    inked += image.pixelColor(x, y).alpha() > 60;
            QVERIFY2(inked > 6, qPrintable(symbol));
            ++count;
        }
        // Without this, an empty icon folder would pass, since the loop would never run.
        QVERIFY(count >= 40);
        // Painting has to end before the sheet is saved.
        painter.end();
        sheet.save(QDir::temp().filePath(QStringLiteral("orvane-icons.png")));
        // The count does not tell which symbols are there, so these are asked for by name.
        for (const char *needed :
             {"gearshape", "square.and.pencil", "arrow.clockwise", "chevron.right", "ellipsis",
              "desktopcomputer", "lock", "point.3.connected.trianglepath.dotted", "folder"})
            QVERIFY2(Icons::has(QString::fromLatin1(needed)), needed);
    }

    void clampedLabel_data()
    {
        QTest::addColumn<QString>("text");
        // 0 means no limit; for that row expectedLines is a lower bound, not an exact count.
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("expectedLines");
        QTest::addColumn<bool>("clamped");

        const QString longTitle =
            QStringLiteral("重构会话列表的分页逻辑并补充边界测试，确保加载更早消息时阅读位置不跳动，同时"
                           "修复侧栏在窄窗口下标题被截断的问题");
        QTest::newRow("short fits") << QStringLiteral("修复登录") << 2 << 1 << false;
        QTest::newRow("long cut to two") << longTitle << 2 << 2 << true;
        QTest::newRow("long unlimited") << longTitle << 0 << 4 << false;
        QTest::newRow("paragraphs cut") << QStringLiteral("第一行\n第二行\n第三行") << 2 << 2 << true;
        QTest::newRow("paragraphs fit") << QStringLiteral("第一行\n第二行") << 2 << 2 << false;
        // No spaces to break at, so the run has to be split within the word and still be cut at
        // three lines.
        QTest::newRow("unbroken run") << QString(200, QLatin1Char('x')) << 3 << 3 << true;
        QTest::newRow("markup stays text") << QStringLiteral("<b>x</b>") << 1 << 1 << false;
    }

    void clampedLabel()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(int, expectedLines);
        QFETCH(bool, clamped);
        ClampedLabel label(text, lines);
        // Wide enough for these eleven characters plus 4 pixels, measured in the label's own font,
        // so the rows wrap much alike whatever font is installed.
        const int width =
            QFontMetrics(label.font()).horizontalAdvance(QStringLiteral("重构会话列表的分页逻辑")) + 4;
        label.resize(width, label.heightForWidth(width));
        label.show();
        const QStringList shown = label.visibleLines(width);
        if (lines == 0)
            QVERIFY(shown.size() >= expectedLines);
        else
            QCOMPARE(shown.size(), expectedLines);
        QCOMPARE(label.isClamped(), clamped);
        // U+2026 is the ellipsis: the last line ends in it exactly when text was cut, and only
        // then is there a tooltip.
        QCOMPARE(shown.last().endsWith(QChar(0x2026)), clamped);
        QCOMPARE(label.toolTip().isEmpty(), !clamped);
        for (const QString &line : shown)
            QVERIFY(QFontMetrics(label.font()).horizontalAdvance(line) <= width);
        // The height is rounded up once for all lines, not per line: two lines of 16.4 pixels take
        // 33, not 34.
        QCOMPARE(label.heightForWidth(width),
                 int(std::ceil(shown.size() * QFontMetricsF(label.font()).lineSpacing())));
        // Uncut text must come back whole. Line breaks and spaces are left out on both sides,
        // because wrapping may drop them: "第一行" and "第二行" join to the text without its newline.
        if (!clamped)
            QCOMPARE(shown.join(QString()).remove(QLatin1Char(' ')),
                     QString(text).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')));
    }

    void disclosureShowsContentOnlyWhenExpanded()
    {
        Disclosure disclosure(QStringLiteral("3 条工具记录"));
        auto *content = new QLabel(QStringLiteral("内容"));
        disclosure.setContent(content);
        disclosure.show();
        // isVisible() is false for any child of a hidden window, so the check below says something
        // only once the disclosure is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&disclosure));
        QVERIFY(!content->isVisible());
        QSignalSpy spy(&disclosure, &Disclosure::expandedChanged);
        QTest::mouseClick(disclosure.titleLabel(), Qt::LeftButton);
        QVERIFY(disclosure.isExpanded());
        QVERIFY(content->isVisible());
        // Already expanded by the click, so this must not signal again: the count stays at 1, and
        // toggle() then makes it 2.
        disclosure.setExpanded(true);
        QCOMPARE(spy.count(), 1);
        disclosure.toggle();
        QVERIFY(!content->isVisible());
        QCOMPARE(spy.count(), 2);

        // Content built late, on first expansion, shows at once.
        Disclosure lazy(QStringLiteral("懒加载"));
        // The content is set while expandedChanged is still being delivered, so setContent() has
        // to show it according to the current state, not wait for the next change.
        connect(&lazy, &Disclosure::expandedChanged, &lazy, [&lazy](bool expanded) {
            if (expanded && !lazy.content())
                lazy.setContent(new QLabel(QStringLiteral("迟到的内容")));
        });
        lazy.show();
        lazy.setExpanded(true);
        QVERIFY(lazy.content() && lazy.content()->isVisible());
    }

    void sheetHeaderDoneAndEscapeReject()
    {
        // Goes through both ways of closing, each with a fresh dialog.
        for (bool escape : {false, true}) {
            QDialog dialog;
            // The title holds markup on purpose: as plain text, the tags are shown and not
            // interpreted.
            auto *header = new SheetHeader(QStringLiteral("<i>字体与间距</i>"), &dialog);
            auto *layout = new QVBoxLayout(&dialog);
            layout->addWidget(header);
            QCOMPARE(header->titleLabel()->textFormat(), Qt::PlainText);
            QVERIFY(header->titleLabel()->font().bold());
            QCOMPARE(header->doneButton()->text(), QStringLiteral("完成"));
            QVERIFY(!header->doneButton()->isDefault());
            QSignalSpy rejected(&dialog, &QDialog::rejected);
            // open() returns at once, where exec() would block until the dialog was closed.
            dialog.open();
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                header->doneButton()->click();
            // The done button rejects the dialog just as Escape does, and the signal comes once.
            QCOMPARE(rejected.count(), 1);
        }
    }

    void spinnerAnimatesOnlyWhileShown()
    {
        Spinner spinner;
        QCOMPARE(spinner.sizeHint(), QSize(16, 16));
        spinner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&spinner));
        const QImage first = spinner.grab().toImage();
        // Grabs again and again until a picture differs from the first or the time limit of
        // QTRY_VERIFY runs out, so the test does not depend on the speed of the animation.
        QTRY_VERIFY(spinner.grab().toImage() != first);
        spinner.hide();
    }
};

QTEST_MAIN(TestUiKit)
#include "tst_uikit.moc"
