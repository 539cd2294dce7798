#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/preview/views/PlainTextPage.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/SelectableText.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

// What a screen reader reads of our own text views by character, word, sentence, line and
// paragraph: an answer at every offset, the text's end included, in Chinese, with emoji and
// surrogate pairs, and for an empty text. The questions are asked in a child run of this suite
// (childChecks), which the parent waits for: a question that never returns fails the parent
// instead of stalling the run.

namespace {

// Set in the child's environment: the child checks run only there.
constexpr const char *childVariable = "ORVANE_ACCESSIBLETEXT_CHILD";
// Long enough for a loaded machine under the sanitizers; a hang never ends at all.
constexpr int childLimitMs = 180'000;

// Words and sentences first: Qt's own answers by them at a text's end never come.
const QList<QAccessible::TextBoundaryType> boundaryTypes{
    QAccessible::WordBoundary,      QAccessible::SentenceBoundary, QAccessible::CharBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary,     QAccessible::NoBoundary};

const char *typeName(QAccessible::TextBoundaryType type)
{
    switch (type) {
    case QAccessible::CharBoundary:
        return "character";
    case QAccessible::WordBoundary:
        return "word";
    case QAccessible::SentenceBoundary:
        return "sentence";
    case QAccessible::ParagraphBoundary:
        return "paragraph";
    case QAccessible::LineBoundary:
        return "line";
    case QAccessible::NoBoundary:
        break;
    }
    return "whole text";
}

// A label, the preview's page, a markdown text (its text as read: markup gone), and any line edit
// (Qt's own widget, with the interface the application style gives it).
enum class View { Label, Preview, Markdown, LineEdit };

const char *viewName(View kind)
{
    switch (kind) {
    case View::Label:
        return "label";
    case View::Preview:
        return "preview";
    case View::Markdown:
        return "markdown";
    case View::LineEdit:
        break;
    }
    return "line edit";
}

// A text view of `kind` showing `text`, shown at `width`.
std::unique_ptr<QWidget> makeView(View kind, const QString &text, int width,
                                  TypographyPreferences *typography)
{
    std::unique_ptr<QWidget> view;
    if (kind == View::Label) {
        view = std::make_unique<SelectableText>(text);
    } else if (kind == View::Markdown) {
        view = std::make_unique<NativeMarkdown>(text, NativeMarkdown::Open(), typography);
    } else if (kind == View::LineEdit) {
        auto edit = std::make_unique<QLineEdit>(text);
        edit->setCursorPosition(int(text.size()));
        view = std::move(edit);
    } else {
        auto page = std::make_unique<PlainTextPage>();
        page->setText(text);
        view = std::move(page);
    }
    view->resize(width, 400);
    view->show();
    return view;
}

struct Item
{
    QString text;
    int start = 0;
    int end = 0;
};

using Ask = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int *, int *) const;

Item ask(QAccessibleTextInterface *text, Ask question, int offset, QAccessible::TextBoundaryType type)
{
    Item item;
    item.text = (text->*question)(offset, type, &item.start, &item.end);
    return item;
}

} // namespace

Q_DECLARE_METATYPE(View)

class TestAccessibleText : public QObject
{
    Q_OBJECT

    QTemporaryDir settings;
    std::unique_ptr<TypographyPreferences> typography;

private Q_SLOTS:
    void initTestCase()
    {
        typography = std::make_unique<TypographyPreferences>(settings.filePath("typography.ini"));
        // The application style gives every line edit its accessible interface.
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // Every question of the child checks comes back (the child ends, and passes).
    void everyQuestionIsAnswered()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("answersAtEveryOffset"), QStringLiteral("answersAsRead")});
        QVERIFY(child.waitForStarted());
        const bool finished = child.waitForFinished(childLimitMs);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        const QString output = QString::fromUtf8(child.readAll());
        if (!finished)
            QFAIL(qPrintable(QStringLiteral("a question was never answered:\n") + output));
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            QFAIL(qPrintable(QStringLiteral("the child checks failed:\n") + output));
    }

    // Child checks: at every offset, for every kind of item, the item at the offset holds it (at
    // the end: ends there), the one before ends where it starts and the one after starts where it
    // ends; each is the text between its bounds. Outside the text: nothing, at -1 … -1.
    void answersAtEveryOffset_data()
    {
        if (!qEnvironmentVariableIsSet(childVariable))
            QSKIP("run by everyQuestionIsAnswered");
        QTest::addColumn<View>("kind");
        QTest::addColumn<QString>("text");
        const QList<std::pair<const char *, QString>> texts{
            {"two words", "ab cd"},
            {"empty", ""},
            {"Chinese", "请把发布流程整理成清单：先跑完整的测试。然后打包，最后签名！"},
            {"emoji and surrogates", "a 😀👍🏽 b 🇨🇳🇯🇵 𠀀𠀁 x"},
            {"lines and sentences", "第一行。 Second line, two words.\r\nThird? Yes.\n\n  fourth  \n"},
            {"spaces only", "   "},
            {"one line break", "\n"},
        };
        for (const auto &[name, text] : texts)
            for (const View kind : {View::Label, View::Preview, View::Markdown, View::LineEdit})
                // A line edit holds one line.
                if (kind != View::LineEdit || !text.contains(QLatin1Char('\n')))
                    QTest::addRow("%s, %s", viewName(kind), name) << kind << text;
    }
    void answersAtEveryOffset()
    {
        QFETCH(View, kind);
        QFETCH(QString, text);
        const auto view = makeView(kind, text, 120, typography.get());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view.get());
        QVERIFY(accessible && accessible->textInterface());
        QAccessibleTextInterface *reader = accessible->textInterface();
        const int length = reader->characterCount();
        if (kind != View::Markdown)
            QCOMPARE(length, int(text.size()));
        // -2 asks at the caret, which a line edit here has at the end.
        if (kind == View::LineEdit)
            for (const QAccessible::TextBoundaryType type : boundaryTypes) {
                const Item caret = ask(reader, &QAccessibleTextInterface::textAtOffset, -2, type);
                const Item end = ask(reader, &QAccessibleTextInterface::textAtOffset, length, type);
                QCOMPARE(std::pair(caret.start, caret.end), std::pair(end.start, end.end));
            }
        // As the view holds it (a label keeps its line breaks as U+2028).
        const QString shown = reader->text(0, length);
        for (const QAccessible::TextBoundaryType type : boundaryTypes) {
            for (int offset = 0; offset <= length; ++offset) {
                const QByteArray place = QByteArray(typeName(type)) + " at " + QByteArray::number(offset);
                const char *where = place.constData();
                const Item here = ask(reader, &QAccessibleTextInterface::textAtOffset, offset, type);
                QVERIFY2(here.start >= 0 && here.start <= here.end && here.end <= length, where);
                if (offset < length)
                    QVERIFY2(here.start <= offset && offset < here.end, where);
                else
                    QVERIFY2(here.end == length, where);
                QCOMPARE(here.text, shown.mid(here.start, here.end - here.start));

                const Item before = ask(reader, &QAccessibleTextInterface::textBeforeOffset, offset, type);
                QVERIFY2(before.start >= 0 && before.start <= before.end && before.end <= here.start, where);
                QVERIFY2(here.start == 0 || before.end == here.start, where);
                QCOMPARE(before.text, shown.mid(before.start, before.end - before.start));

                const Item after = ask(reader, &QAccessibleTextInterface::textAfterOffset, offset, type);
                QVERIFY2(after.start >= here.end && after.start <= after.end && after.end <= length, where);
                QVERIFY2(here.end == length || after.start == here.end, where);
                QCOMPARE(after.text, shown.mid(after.start, after.end - after.start));
            }
            // -1 stands for the end; past it there is nothing.
            const Item end = ask(reader, &QAccessibleTextInterface::textAtOffset, length, type);
            const Item minusOne = ask(reader, &QAccessibleTextInterface::textAtOffset, -1, type);
            QCOMPARE(std::pair(minusOne.start, minusOne.end), std::pair(end.start, end.end));
            for (const Ask question :
                 {&QAccessibleTextInterface::textAtOffset, &QAccessibleTextInterface::textBeforeOffset,
                  &QAccessibleTextInterface::textAfterOffset}) {
                const Item outside = ask(reader, question, length + 1, type);
                QCOMPARE(std::pair(outside.start, outside.end), std::pair(-1, -1));
                QVERIFY(outside.text.isEmpty());
            }
        }
    }

    // Child checks: what a screen reader hears at chosen places, as a reader would split the text.
    void answersAsRead_data()
    {
        if (!qEnvironmentVariableIsSet(childVariable))
            QSKIP("run by everyQuestionIsAnswered");
        QTest::addColumn<View>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        for (const View kind : {View::Label, View::Preview, View::Markdown, View::LineEdit}) {
            const char *view = viewName(kind);
            QTest::addRow("%s: the last word at the end", view)
                << kind << "ab cd" << 5 << int(QAccessible::WordBoundary) << "cd"
                << "ab "
                << "";
            QTest::addRow("%s: a word with the space after it", view)
                << kind << "ab cd" << 1 << int(QAccessible::WordBoundary) << "ab "
                << ""
                << "cd";
            QTest::addRow("%s: the last sentence at the end", view)
                << kind << "One. Two." << 9 << int(QAccessible::SentenceBoundary) << "Two."
                << "One. "
                << "";
            QTest::addRow("%s: nothing at the end by character", view)
                << kind << "ab" << 2 << int(QAccessible::CharBoundary) << ""
                << "b"
                << "";
            QTest::addRow("%s: a Han character is a word", view)
                << kind << "发布流程" << 1 << int(QAccessible::WordBoundary) << "布"
                << "发"
                << "流";
            QTest::addRow("%s: a full stop ends a Chinese sentence", view)
                << kind << "先测试。再打包。" << 5 << int(QAccessible::SentenceBoundary) << "再打包。"
                << "先测试。"
                << "";
            QTest::addRow("%s: an emoji with its modifier is one character", view)
                << kind << "a👍🏽b" << 2 << int(QAccessible::CharBoundary) << "👍🏽"
                << "a"
                << "b";
            QTest::addRow("%s: a flag is one character", view)
                << kind << "🇨🇳🇯🇵" << 4 << int(QAccessible::CharBoundary) << "🇯🇵"
                << "🇨🇳"
                << "";
            if (kind == View::LineEdit)
                continue;
            if (kind == View::Markdown) {
                // A paragraph of markdown is one whatever its line breaks.
                QTest::addRow("%s: a paragraph", view)
                    << kind << "一行\n\n两行" << 1 << int(QAccessible::ParagraphBoundary) << "一行\n"
                    << ""
                    << "两行";
                continue;
            }
            QTest::addRow("%s: a paragraph with its line break", view)
                << kind << "一行\n两行\n"
                << 2 << int(QAccessible::ParagraphBoundary) << "一行\n"
                << ""
                << "两行\n";
            QTest::addRow("%s: an empty line after the last line break", view)
                << kind << "一行\n"
                << 3 << int(QAccessible::LineBoundary) << ""
                << "一行\n"
                << "";
            if (kind == View::Preview)
                QTest::addRow("%s: a CR LF ends one paragraph", view)
                    << kind << "一行\r\n两行" << 3 << int(QAccessible::ParagraphBoundary) << "一行\r\n"
                    << ""
                    << "两行";
            QTest::addRow("%s: the whole text", view)
                << kind << "ab cd" << 2 << int(QAccessible::NoBoundary) << "ab cd"
                << ""
                << "";
        }
    }
    void answersAsRead()
    {
        QFETCH(View, kind);
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(int, type);
        QFETCH(QString, at);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // A label keeps its line breaks as U+2028.
        if (kind == View::Label)
            for (QString *shown : {&text, &at, &before, &after})
                shown->replace(QLatin1Char('\n'), QChar::LineSeparator);
        const auto view = makeView(kind, text, 600, typography.get());
        QAccessibleTextInterface *reader = QAccessible::queryAccessibleInterface(view.get())->textInterface();
        QVERIFY(reader);
        const auto boundary = QAccessible::TextBoundaryType(type);
        QCOMPARE(ask(reader, &QAccessibleTextInterface::textAtOffset, offset, boundary).text, at);
        QCOMPARE(ask(reader, &QAccessibleTextInterface::textBeforeOffset, offset, boundary).text, before);
        QCOMPARE(ask(reader, &QAccessibleTextInterface::textAfterOffset, offset, boundary).text, after);
    }

    // A password field tells nothing of its text, by any item: its value is a star per character.
    void passwordIsNotRead()
    {
        QLineEdit field(QStringLiteral("秘密 pass"));
        field.setEchoMode(QLineEdit::Password);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&field);
        QVERIFY(accessible->state().passwordEdit);
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("*******"));
        QAccessibleTextInterface *reader = accessible->textInterface();
        QVERIFY(reader->text(0, reader->characterCount()).isEmpty());
        for (const QAccessible::TextBoundaryType type : boundaryTypes) {
            const Item item = ask(reader, &QAccessibleTextInterface::textAtOffset, 2, type);
            QCOMPARE(std::pair(item.start, item.end), std::pair(-1, -1));
            QVERIFY(item.text.isEmpty());
        }
    }

    // A field is described by its placeholder only where the placeholder is not its name already,
    // and a description of its own comes first.
    void placeholderDescribesOnlyWhatItDoesNotName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("heard");
        QTest::newRow("named by its placeholder") << "账号"
                                                  << ""
                                                  << "";
        QTest::newRow("named otherwise") << "登录账号"
                                         << ""
                                         << "账号";
        QTest::newRow("no name") << ""
                                 << ""
                                 << "账号";
        QTest::newRow("a description of its own") << "账号"
                                                  << "服务器没有响应"
                                                  << "服务器没有响应";
    }
    void placeholderDescribesOnlyWhatItDoesNotName()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, heard);
        QLineEdit field;
        field.setPlaceholderText(QStringLiteral("账号"));
        field.setAccessibleName(name);
        field.setAccessibleDescription(description);
        QCOMPARE(QAccessible::queryAccessibleInterface(&field)->text(QAccessible::Description), heard);
    }

    // A label's lines are the ones it wrapped its text into.
    void labelLinesAreItsOwn()
    {
        const QString text = "alpha beta gamma delta epsilon zeta eta theta";
        SelectableText label(text);
        label.resize(label.fontMetrics().horizontalAdvance("alpha beta") + 4, 400);
        label.show();
        QVERIFY(label.lineCount(label.width()) > 2);
        QAccessibleTextInterface *reader = QAccessible::queryAccessibleInterface(&label)->textInterface();
        int start = -1;
        int end = -1;
        const QString first = reader->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(std::pair(start, end), label.lineRange(0));
        QVERIFY(end < text.size());
        QCOMPARE(first, text.left(end));
        const QString second = reader->textAfterOffset(0, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(std::pair(start, end), label.lineRange(first.size()));
        QCOMPARE(second, text.mid(start, end - start));
    }
};

QTEST_MAIN(TestAccessibleText)
#include "tst_accessibletext.moc"
