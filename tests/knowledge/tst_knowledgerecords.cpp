/*
 * Checks free functions and one text class on values alone: literals go in, a result comes out,
 * and no service, network or event loop takes part. Most cases are tables: a slot ending in _data
 * fills rows, and the slot of the same name without that ending runs once for each row and fetches
 * the columns by name. JSON literals become records through two small helpers at the top of the
 * class. Text cases turn a file into lines and back and compare the whole string, so a changed
 * line ending fails as surely as a changed word.
 */
#include "knowledge/KnowledgeFileText.h"
#include "knowledge/KnowledgeRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// The library's record rules without a service: which file data is text, how edited lines go
// back into a file without touching what was not edited, the keys of editors and cards, the
// saved selection, the pending notice and the report's result lines.
class TestKnowledgeRecords : public QObject
{
    Q_OBJECT

private:
    // Malformed JSON gives an empty object here rather than an error, so a typing slip in a
    // literal shows up only as a strange comparison further on.
    static QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }
    static QList<QJsonObject> objects(const char *json)
    {
        QList<QJsonObject> list;
        // An entry that is not an object would become an empty record, so list literals here hold
        // objects only.
        for (const QJsonValue &value : QJsonDocument::fromJson(json).array())
            list << value.toObject();
        return list;
    }
    // Standard alphabet with padding, the only form the decoder is expected to accept; the rows
    // that break this form are written out by hand.
    static QString base64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

private Q_SLOTS:
    void textOrBinary_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("text");
        // Compared only when the text column is true; refused rows leave it empty.
        QTest::addColumn<QString>("shown");
        QTest::newRow("utf-8 text") << base64("部署\r\n") << true << "部署\r\n";
        // Empty data is an empty text file: the result must hold a value, an empty string, and not
        // be the "no text" answer.
        QTest::newRow("empty data") << QString() << true << QString();
        // The literal is split in two because a hex escape takes every hex digit that follows:
        // written together, the letter a would become part of the last byte.
        QTest::newRow("byte-order mark kept") << base64("\xef\xbb\xbf"
                                                        "a")
                                              << true << QString(QChar(0xfeff)) + "a";
        // In UTF-8 the byte E9 opens a three-byte sequence, but the letter p follows instead of a
        // continuation byte.
        QTest::newRow("latin-1 bytes") << base64("d\xe9ploiement") << false << QString();
        // E7 BD are the first two bytes of a three-byte character; the complete one before them
        // must not save the file.
        QTest::newRow("cut multibyte sequence") << base64("部\xe7\xbd") << false << QString();
        // ED A0 80 has the shape of a three-byte character but works out to U+D800, half of a
        // surrogate pair, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << base64("\xed\xa0\x80") << false << QString();
        // C0 AF spells U+002F in two bytes where one is enough; UTF-8 allows only the shortest
        // form.
        QTest::newRow("overlong slash") << base64("\xc0\xaf") << false << QString();
        // The length is given because a byte array built from a plain literal would stop at the
        // NUL and hold just "a". NUL is valid UTF-8, so this needs a rule of its own.
        QTest::newRow("NUL character") << base64(QByteArray("a\0b", 3)) << false << QString();
        // Qt's default base64 decoding skips characters outside the alphabet and would read this
        // as "abcdef". The rows from here on demand a strict reading, as encoding again could not
        // give back the same data.
        QTest::newRow("line break in base64") << "YWJj\nZGVm" << false << QString();
        QTest::newRow("space in base64") << "YWJj ZGVm" << false << QString();
        QTest::newRow("url-safe alphabet") << "-_-_" << false << QString();
        // The last character is a full-width digit five, which looks like a base64 digit but lies
        // outside Latin-1.
        QTest::newRow("wide character") << "YWJj５" << false << QString();
        // Two complete groups, each encoding "a"; padding may stand only at the very end.
        QTest::newRow("padding in the middle") << "YQ==YQ==" << false << QString();
        // These three characters carry the two bytes of "ab" and lack the closing "=" that fills
        // the group of four.
        QTest::newRow("missing padding") << "YWI" << false << QString();
        QTest::newRow("missing both padding characters") << "YQ" << false << QString();
    }
    void textOrBinary()
    {
        QFETCH(QString, data);
        QFETCH(bool, text);
        QFETCH(QString, shown);
        const std::optional<QString> decoded = KnowledgeFileText::decode(data);
        // QCOMPARE leaves the function on a mismatch, so past this line decoded holds a value
        // whenever text is true.
        QCOMPARE(decoded.has_value(), text);
        if (text) {
            QCOMPARE(*decoded, shown);
            // Encoding the decoded text gives back the bytes it came from.
            QCOMPARE(QByteArray::fromBase64(KnowledgeFileText::encode(*decoded).toLatin1()),
                     QByteArray::fromBase64(data.toLatin1()));
        }
    }

    void rejoinKeepsWhatWasNotEdited_data()
    {
        QTest::addColumn<QString>("original");
        // Lines carry no endings. A file that ends in a newline has an empty last entry:
        // "a\r\nb\r\n" is "a", "b", "".
        QTest::addColumn<QStringList>("edited");
        QTest::addColumn<QString>("expected");
        const QString nbsp = QString(QChar(0xa0));
        QTest::newRow("unchanged crlf") << "a\r\nb\r\n" << QStringList{"a", "b", ""} << "a\r\nb\r\n";
        QTest::newRow("unchanged without final newline") << "a\nb" << QStringList{"a", "b"} << "a\nb";
        QTest::newRow("non-breaking space stays")
            << "x" + nbsp + "y\n"
            << QStringList{"x" + nbsp + "y!", ""} << "x" + nbsp + "y!\n";
        QTest::newRow("edited crlf line") << "a\r\nb\r\nc\r\n"
                                          << QStringList{"a", "B", "c", ""} << "a\r\nB\r\nc\r\n";
        QTest::newRow("inserted line takes crlf")
            << "a\r\nb" << QStringList{"a", "new", "b"} << "a\r\nnew\r\nb";
        // Three kinds of ending in one file, a lone CR among them. Only the text of the third line
        // changes, and its own CR stays behind it.
        QTest::newRow("mixed endings kept around an edit")
            << "a\r\nb\nc\rd" << QStringList{"a", "b", "C", "d"} << "a\r\nb\nC\rd";
        // The old last line had no ending and now needs one, so it takes the file's CR LF; the new
        // last line gets none.
        QTest::newRow("line added after a last line without newline")
            << "a\r\nb" << QStringList{"a", "b", "c"} << "a\r\nb\r\nc";
        // Leaving out the empty last entry is how an edit removes the final newline.
        QTest::newRow("final newline removed") << "a\nb\n" << QStringList{"a", "b"} << "a\nb";
        // One empty line is what an emptied editor holds; it must give an empty file, not a lone
        // line break.
        QTest::newRow("everything deleted") << "a\r\nb\r\n" << QStringList{""} << "";
        // With no ending in the file to copy, LF is used.
        QTest::newRow("empty file typed into") << "" << QStringList{"第一行", "第二行"} << "第一行\n第二行";
        // The new line gets CR LF while "c" further down keeps its LF: an insertion must not shift
        // the endings of the lines after it.
        QTest::newRow("line inserted among mixed endings")
            << "a\r\nb\r\nc\nd" << QStringList{"a", "x", "b", "c", "d"} << "a\r\nx\r\nb\r\nc\nd";
        QTest::newRow("lone cr file") << "a\rb\r" << QStringList{"a", "x", "b", ""} << "a\rx\rb\r";
    }
    void rejoinKeepsWhatWasNotEdited()
    {
        QFETCH(QString, original);
        QFETCH(QStringList, edited);
        QFETCH(QString, expected);
        const KnowledgeFileText text(original);
        // Runs for every row, so each original must also survive opening and saving without an
        // edit.
        QCOMPARE(text.rejoin(text.lines()), original);
        QCOMPARE(text.rejoin(edited), expected);
    }

    // The editor's document starts a new block at U+2029, U+FDD0 and U+FDD1 as at CR and LF:
    // the file's lines are split the same way, and such a break on a line nobody touched is
    // written back as it was, never as the file's line ending.
    void documentBreaksStayAsTheyWere_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("paragraph separator U+2029") << QString(QChar(0x2029));
        QTest::newRow("frame start U+FDD0") << QString(QChar(0xfdd0));
        QTest::newRow("frame end U+FDD1") << QString(QChar(0xfdd1));
    }
    void documentBreaksStayAsTheyWere()
    {
        QFETCH(QString, separator);
        const QString original = "第一行\r\n第二段" + separator + "续写\r\n第三行\r\n";
        const KnowledgeFileText text(original);
        // The separator splits like a line ending, giving five entries for a text with three CR LF
        // breaks.
        QCOMPARE(text.lines(), QStringList({"第一行", "第二段", "续写", "第三行", ""}));
        QCOMPARE(text.rejoin(text.lines()), original);
        // The first line edited, the break two lines below kept; a new line takes CR LF.
        QCOMPARE(text.rejoin({"改过的第一行", "第二段", "续写", "第三行", ""}),
                 "改过的第一行\r\n第二段" + separator + "续写\r\n第三行\r\n");
        // The new line comes right after the line that follows the separator, yet it takes CR LF:
        // the special break is kept in its place but is not a model for new endings.
        QCOMPARE(text.rejoin({"第一行", "第二段", "续写", "新的一行", "第三行", ""}),
                 "第一行\r\n第二段" + separator + "续写\r\n新的一行\r\n第三行\r\n");
    }

    void filesReadableOnlyWhenEveryEntryIsAFile_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<bool>("readable");
        // A missing list, a null and an empty list all count as readable: there is nothing in them
        // that could be lost.
        QTest::newRow("no files") << object(R"({"id":"a"})") << true;
        QTest::newRow("null files") << object(R"({"files":null})") << true;
        QTest::newRow("empty list") << object(R"({"files":[]})") << true;
        QTest::newRow("two files") << object(R"({"files":[{"path":"a"},{"path":"b","data":""}]})") << true;
        // One entry that is not an object spoils the whole list, since dropping it silently would
        // lose a file when the record is saved.
        QTest::newRow("a number among them") << object(R"({"files":[{"path":"a"},7]})") << false;
        QTest::newRow("a text among them") << object(R"({"files":["SKILL.md"]})") << false;
        QTest::newRow("files an object") << object(R"({"files":{"path":"a"}})") << false;
        QTest::newRow("files a text") << object(R"({"files":"a"})") << false;
    }
    void filesReadableOnlyWhenEveryEntryIsAFile()
    {
        QFETCH(QJsonObject, item);
        QFETCH(bool, readable);
        QCOMPARE(knowledge::filesReadable(item), readable);
    }

    void keysAndSubtitles()
    {
        // The key joins id, revision and previewRevision with colons, so opening another version
        // of the same item gives a different key.
        QCOMPARE(knowledge::editorKey(object(R"({"id":"s1","revision":3,"previewRevision":2})")),
                 QString("s1:3:2"));
        // Each part has the wrong type: a number as id reads as empty, and both 2.5 and the text
        // "1" read as 0.
        QCOMPARE(knowledge::editorKey(object(R"({"id":7,"revision":2.5,"previewRevision":"1"})")),
                 QString(":0:0"));
        QCOMPARE(knowledge::editorKey(knowledge::newContextItem()), QString(":0:0"));
        // 1e300 is a whole number but far beyond any integer type, so it reads as 0 instead of
        // being converted.
        QCOMPARE(knowledge::deviceKey(object(R"({"id":"d1","revision":1e300})")), QString("d1:0"));
        QCOMPARE(knowledge::itemSubtitle(object(R"({"kind":"skill","revision":3,"scope":""})")),
                 QString("技能 · v3 · "));
        // A kind other than "skill" is labelled as context, and a missing revision shows as v0.
        QCOMPARE(knowledge::itemSubtitle(object(R"({"kind":"prompt","scope":"客户端"})")),
                 QString("上下文 · v0 · 客户端"));
        // The new record has no id key at all, and starts with one empty file so that there is
        // something to edit.
        QCOMPARE(knowledge::newContextItem(),
                 object(R"({"kind":"context","name":"","title":"","scope":"","revision":0,
                            "files":[{"path":"context.md","data":""}]})"));
    }

    void previewAndSaveRequest_data()
    {
        QTest::addColumn<QJsonObject>("version");
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QJsonObject>("preview");
        // The version's own revision 1 moves to previewRevision and replaces the 9 there, while
        // revision becomes the item's current 3. Publishing an old version is thus based on the
        // newest state.
        QTest::newRow("both revisions")
            << object(R"({"id":"s","title":"旧","revision":1,"previewRevision":9})")
            << object(R"({"id":"s","revision":3})")
            << object(R"({"id":"s","title":"旧","revision":3,"previewRevision":1})");
        // With no revision to move, the stale previewRevision 9 is removed rather than kept.
        QTest::newRow("version without revision")
            << object(R"({"id":"s","previewRevision":9})") << object(R"({"id":"s","revision":3})")
            << object(R"({"id":"s","revision":3})");
        // The item has no revision, so the result has none either; the version's 1 must not pass
        // for the current one.
        QTest::newRow("item without revision")
            << object(R"({"id":"s","revision":1})") << object(R"({"id":"s"})")
            << object(R"({"id":"s","previewRevision":1})");
    }
    void previewAndSaveRequest()
    {
        QFETCH(QJsonObject, version);
        QFETCH(QJsonObject, item);
        QFETCH(QJsonObject, preview);
        const QJsonObject opened = knowledge::previewOf(version, item);
        QCOMPARE(opened, preview);
        QJsonObject request = opened;
        // Every item row that has a revision has 3. The request is the opened record with its
        // revision repeated as baseRevision, or 0 when it has none.
        request.insert("baseRevision", item.contains("revision") ? 3 : 0);
        QCOMPARE(knowledge::saveRequest(opened), request);
    }

    void selectionToSave_data()
    {
        // A tick is written "id|provider".
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QList<QJsonObject>>("expected");
        QTest::newRow("only claude") << QStringList{"a|claude"}
                                     << objects(R"([{"id":"a","providers":["claude"]}])");
        // The set of ticks has no order, so "codex" before "claude" must come from a fixed
        // provider order.
        QTest::newRow("both in column order") << QStringList{"b|claude", "b|codex"}
                                              << objects(R"([{"id":"b","providers":["codex","claude"]}])");
        // "gone" is not in the library and "gemini" is not a provider offered here, so both ticks
        // vanish; "a" comes before "b" because the items do.
        QTest::newRow("library order, unknown items and providers dropped")
            << QStringList{"b|codex", "gone|codex", "a|gemini", "a|codex"}
            << objects(R"([{"id":"a","providers":["codex"]},{"id":"b","providers":["codex"]}])");
        QTest::newRow("item without id")
            << QStringList{"|codex"} << objects(R"([{"id":"","providers":["codex"]}])");
        QTest::newRow("nothing ticked") << QStringList{} << QList<QJsonObject>{};
    }
    void selectionToSave()
    {
        QFETCH(QStringList, ticked);
        QFETCH(QList<QJsonObject>, expected);
        // The third item has no id and so answers to the ticks that start with "|".
        const QList<QJsonObject> items = objects(R"([{"id":"a"},{"id":"b"},{"title":"未保存"}])");
        QCOMPARE(knowledge::selectionFor(items, QSet<QString>(ticked.begin(), ticked.end())), expected);
    }

    void selectionKeysLoadEveryEntry()
    {
        const QJsonObject device = object(R"({"selection":[{"id":"a","providers":["codex","gemini"]},
                                                           {"providers":["claude"]},{"id":"c"},
                                                           {"id":"d","providers":"codex"}]})");
        // "c" has no providers and "d" has a text instead of a list, so neither adds a key.
        // "gemini" stays here, although selectionFor would drop it when saving.
        QCOMPARE(knowledge::selectionKeys(device), (QSet<QString>{"a|codex", "a|gemini", "|claude"}));
    }

    void pendingNotice_data()
    {
        QTest::addColumn<QJsonObject>("device");
        QTest::addColumn<bool>("pending");
        QTest::newRow("same revision") << object(R"({"revision":2,"status":{"revision":2}})") << false;
        QTest::newRow("older report") << object(R"({"revision":3,"status":{"revision":2}})") << true;
        QTest::newRow("report without revision") << object(R"({"revision":3,"status":{}})") << true;
        // Missing on both sides counts as equal, so no notice appears.
        QTest::newRow("both without revision") << object(R"({"status":{"results":[]}})") << false;
        QTest::newRow("text revision counts as absent") << object(R"({"status":{"revision":"2"}})") << false;
        // Cutting 2.5 down to 2 would make the two equal and hide the notice.
        QTest::newRow("fraction differs") << object(R"({"revision":2,"status":{"revision":2.5}})") << true;
    }
    void pendingNotice()
    {
        QFETCH(QJsonObject, device);
        QFETCH(bool, pending);
        QCOMPARE(knowledge::selectionPending(device), pending);
    }

    void resultLines_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("line");
        // The result's revision 3 equals the item's 3, which makes it current; the empty error
        // adds no dash or tail.
        QTest::newRow("applied at the current revision")
            << object(R"({"id":"a","state":"applied","revision":3,"provider":"codex","error":""})")
            << "部署 · codex：已应用";
        QTest::newRow("applied at an older revision")
            << object(R"({"id":"a","state":"applied","revision":2,"provider":"claude"})")
            << "部署 · claude：待更新";
        // With no item to look up, the id takes the place of the title, and revision 1 has nothing
        // to equal, so it reads as waiting for an update.
        QTest::newRow("unknown item named by its id")
            << object(R"({"id":"gone","state":"applied","revision":1,"provider":"codex"})")
            << "gone · codex：待更新";
        // Neither side has a revision here, which counts as a match.
        QTest::newRow("unknown item applied without revision")
            << object(R"({"id":"gone","state":"applied","provider":"codex"})") << "gone · codex：已应用";
        QTest::newRow("disabled") << object(R"({"id":"a","state":"disabled","provider":"codex"})")
                                  << "部署 · codex：已停用";
        QTest::newRow("blocked") << object(R"({"id":"a","state":"blocked","provider":"codex"})")
                                 << "部署 · codex：应用未启用";
        QTest::newRow("conflict with error")
            << object(R"({"id":"a","state":"conflict","provider":"claude","error":"本机已修改"})")
            << "部署 · claude：冲突，已保留本机内容 — 本机已修改";
        // A state without a known wording is shown as it came, so it stays visible to the user.
        QTest::newRow("other state word")
            << object(R"({"id":"a","state":"queued","provider":"codex"})") << "部署 · codex：queued";
        // The error is added whatever the state is, even after an empty one.
        QTest::newRow("no state, error")
            << object(R"({"id":"a","provider":"codex","error":"磁盘已满"})") << "部署 · codex： — 磁盘已满";
        QTest::newRow("no state") << object(R"({"id":"a","provider":"codex"})") << "部署 · codex：";
    }
    void resultLines()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, line);
        // Two items share the id; the first must win, or the title and the revision 3 would come
        // from the wrong record.
        const QList<QJsonObject> items =
            objects(R"([{"id":"a","title":"部署","revision":3},{"id":"a","title":"重复"}])");
        QCOMPARE(knowledge::resultLine(result, items), line);
    }
};

// Runs with a core application only, so no display is needed. The include after it is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestKnowledgeRecords)
#include "tst_knowledgerecords.moc"
