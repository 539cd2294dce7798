/*
 * Edits one library item: its title, name and scope, and its files one at a time in a single text
 * field. m_item keeps the record as it was opened, m_files collects the edited files, and m_value
 * becomes the record to publish. Text moves from the field to m_files only in flushFile, which has
 * to run before another file is shown and before publishing. Publishing, cancelling and previewing
 * an earlier version all go through the store, which holds the record being edited.
 */
#include "knowledge/views/KnowledgeEditor.h"

#include "knowledge/KnowledgeRecords.h"
#include "knowledge/KnowledgeStore.h"
#include "model/Json.h"
#include "ui/Fonts.h"
#include "ui/ProminentButton.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

const QString keyData = QStringLiteral("data");
const QString binaryPlaceholder = QStringLiteral("二进制文件：原样保留");

constexpr int editorMinimumWidth = 480;

// The text editor's frame: one point in the primary colour at 12 % opacity.
class TextFrame : public QWidget
{
public:
    explicit TextFrame(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor line = Theme::primary(palette());
        line.setAlphaF(0.12);
        painter.setPen(line);
        // drawRect with a one-pixel pen covers one pixel more than the given size. For a 100 by 50
        // widget the rectangle is 99 by 49, so the right and bottom lines fall on the last visible
        // pixels.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Labels an executable file "run.sh · 可执行" and any other by its bare path. The label is for
// display only; files are found by their index.
QString fileLabel(const QJsonObject &file)
{
    QString label = json::string(file, QStringLiteral("path"));
    if (json::flag(file, QStringLiteral("executable")))
        label += QStringLiteral(" · 可执行");
    return label;
}

} // namespace

// m_value and m_files are initialised from m_item, so the class must declare m_item ahead of them:
// members are initialised in the order of declaration.
KnowledgeEditor::KnowledgeEditor(KnowledgeStore *library, QJsonObject item, QWidget *parent)
    : QWidget(parent), m_library(library), m_item(std::move(item)), m_value(m_item),
      m_files(json::rows(m_item, QStringLiteral("files"))), m_title(new QLineEdit(this)),
      m_name(new QLineEdit(this)), m_scope(new QLineEdit(this)), m_picker(new QComboBox(this)),
      m_history(new QPushButton(QStringLiteral("历史版本"), this)), m_previewNote(new QLabel(this)),
      m_text(new QPlainTextEdit(this)), m_status(new QLabel(this)),
      m_cancel(new QPushButton(QStringLiteral("取消"), this)),
      m_publish(new ProminentButton(QStringLiteral("发布新版本"), this))
{
    setObjectName(QStringLiteral("knowledge.editor"));
    setMinimumWidth(editorMinimumWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    m_title->setObjectName(QStringLiteral("editor.title"));
    m_title->setPlaceholderText(QStringLiteral("标题"));
    m_title->setAccessibleName(QStringLiteral("标题"));
    m_title->setText(json::string(m_item, QStringLiteral("title")));
    m_name->setObjectName(QStringLiteral("editor.name"));
    m_name->setPlaceholderText(QStringLiteral("固定名称"));
    m_name->setAccessibleName(QStringLiteral("固定名称"));
    m_name->setText(json::string(m_item, QStringLiteral("name")));
    // The name can be typed only while the item has no id, that is, before it exists in the
    // library. Afterwards it is shown but fixed.
    m_name->setEnabled(json::string(m_item, QStringLiteral("id")).isEmpty());
    auto *names = new QHBoxLayout;
    names->addWidget(m_title);
    names->addWidget(m_name);
    column->addLayout(names);

    m_scope->setObjectName(QStringLiteral("editor.scope"));
    m_scope->setPlaceholderText(QStringLiteral("项目 / 适用范围（空为通用）"));
    m_scope->setAccessibleName(QStringLiteral("项目 / 适用范围（空为通用）"));
    m_scope->setText(json::string(m_item, QStringLiteral("scope")));
    column->addWidget(m_scope);

    auto *fileRow = new QHBoxLayout;
    auto *fileLabelText = new QLabel(QStringLiteral("文件"), this);
    fileLabelText->setBuddy(m_picker);
    m_picker->setObjectName(QStringLiteral("editor.files"));
    m_picker->setAccessibleName(QStringLiteral("文件"));
    m_picker->setMinimumContentsLength(16);
    m_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_picker->setMaxVisibleItems(20);
    for (const QJsonObject &file : std::as_const(m_files))
        m_picker->addItem(fileLabel(file));
    m_history->setObjectName(QStringLiteral("editor.history"));
    m_history->setAutoDefault(false);
    // The button owns the menu. It starts empty, and updateHistory fetches it from the button to
    // fill it.
    m_history->setMenu(new QMenu(m_history));
    fileRow->addWidget(fileLabelText);
    fileRow->addWidget(m_picker, 1);
    fileRow->addWidget(m_history);
    column->addLayout(fileRow);

    m_previewNote->setObjectName(QStringLiteral("editor.previewNote"));
    m_previewNote->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_previewNote, Theme::Role::Secondary);
    // Only a record with a previewRevision gets the note; with 3 it names v3. For other records
    // the text stays empty and the label is hidden.
    if (const std::optional<qint64> preview =
            knowledge::optionalInteger(m_item, QStringLiteral("previewRevision")))
        m_previewNote->setText(QStringLiteral("正在预览历史 v%1，发布会创建新版本。").arg(*preview));
    m_previewNote->setVisible(!m_previewNote->text().isEmpty());
    column->addWidget(m_previewNote);

    auto *frame = new TextFrame(this);
    auto *frameLayout = new QVBoxLayout(frame);
    // Leaves the outermost pixel free, where TextFrame draws its line; the text field would cover
    // it otherwise.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    m_text->setObjectName(QStringLiteral("editor.text"));
    m_text->setAccessibleName(QStringLiteral("文件内容"));
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(Fonts::monospaced(12));
    // Tab types a tab character into the file instead of moving the focus.
    m_text->setTabChangesFocus(false);
    frameLayout->addWidget(m_text);
    column->addWidget(frame, 1);

    auto *footer = new QHBoxLayout;
    m_status->setObjectName(QStringLiteral("editor.status"));
    m_status->setFont(Fonts::font(Fonts::Caption));
    Theme::setForeground(m_status, Theme::Role::Secondary);
    m_cancel->setObjectName(QStringLiteral("editor.cancel"));
    m_cancel->setAutoDefault(false);
    m_publish->setObjectName(QStringLiteral("editor.publish"));
    m_publish->setAutoDefault(false);
    footer->addWidget(m_status);
    footer->addStretch(1);
    footer->addWidget(m_cancel);
    footer->addWidget(m_publish);
    column->addLayout(footer);

    // Opening: the skill's own file first, when there is one.
    for (int i = 0; i < m_files.size(); ++i) {
        if (m_files.at(i).value(QStringLiteral("path")) == QLatin1String("SKILL.md")) {
            m_fileIndex = i;
            break;
        }
    }
    // The picker's entries are in the order of m_files, so one index serves both. With no files,
    // -1 leaves the picker without a choice.
    m_picker->setCurrentIndex(m_files.isEmpty() ? -1 : m_fileIndex);
    showFile();

    // activated fires for the user's choices only, not for setCurrentIndex, which is why the
    // constructor calls showFile itself. It also fires when the same entry is picked again; the
    // file is then flushed and reloaded, and its edits are kept.
    connect(m_picker, &QComboBox::activated, this, &KnowledgeEditor::chooseFile);
    connect(m_title, &QLineEdit::textChanged, this, &KnowledgeEditor::updatePublish);
    connect(m_name, &QLineEdit::textChanged, this, &KnowledgeEditor::updatePublish);
    connect(m_cancel, &QPushButton::clicked, this, &KnowledgeEditor::cancel);
    connect(m_publish, &QPushButton::clicked, this, &KnowledgeEditor::publish);
    connect(m_library, &KnowledgeStore::busyChanged, this, &KnowledgeEditor::updatePublish);
    connect(m_library, &KnowledgeStore::versionsChanged, this, &KnowledgeEditor::updateHistory);
    updatePublish();
    updateHistory();
}

void KnowledgeEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The text was loaded while the editor still had its initial, tiny size; the scroll area
    // keeps the bars it showed then until it lays its children out again, which setting the
    // (unchanged) policies does.
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void KnowledgeEditor::showFile()
{
    // m_shown belongs to the previous file. Clearing it first means that a file that can't be
    // decoded never leaves another file's line endings behind.
    m_shown.reset();
    std::optional<QString> text;
    if (m_fileIndex >= 0 && m_fileIndex < m_files.size())
        text = KnowledgeFileText::decode(json::string(m_files.at(m_fileIndex), keyData));
    // An index outside the list ends up here as well as data that does not decode: either way
    // there is no text to edit.
    m_binary = !text;
    if (text) {
        m_shown.emplace(*text);
        // The document holds each line as one block; line endings come back from m_shown.
        m_text->setPlainText(m_shown->lines().join(QLatin1Char('\n')));
    } else {
        m_text->setPlainText(binaryPlaceholder);
    }
    m_text->setReadOnly(m_binary);
    m_text->setEnabled(!m_binary);
    // From here on the modified flag stands for the user's own edits, which is what flushFile goes
    // by.
    m_text->document()->setModified(false);
    m_text->moveCursor(QTextCursor::Start);
    updateStatus();
}

// Writes the shown text back into its record in m_files. It returns early for a binary file, so
// the placeholder text can never replace the real data.
void KnowledgeEditor::flushFile()
{
    if (m_fileIndex < 0 || m_fileIndex >= m_files.size() || m_binary || !m_shown)
        return;
    // A file the user did not edit keeps its record exactly as it came.
    if (!m_text->document()->isModified())
        return;
    QStringList lines;
    const QTextDocument *document = m_text->document();
    lines.reserve(document->blockCount());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    // Replaces the data alone; the path, the executable flag and whatever else the record carries
    // stay. The modified flag is not cleared, so a later flush encodes the whole text again, which
    // does no harm.
    m_files[m_fileIndex].insert(keyData, KnowledgeFileText::encode(m_shown->rejoin(lines)));
}

void KnowledgeEditor::chooseFile(int index)
{
    // Must come before the index changes. When going from file 0 to file 2, a later flush would
    // store the text of file 0 in the record of file 2.
    flushFile();
    m_fileIndex = index;
    showFile();
}

void KnowledgeEditor::publish()
{
    // Brings in the file on screen, whose edits are not in m_files yet.
    flushFile();
    // m_value began as a copy of m_item, so the id and the other keys go along unchanged. The
    // fields are written at each attempt, so publishing again after a failure sends the latest
    // input.
    m_value.insert(QStringLiteral("name"), m_name->text());
    m_value.insert(QStringLiteral("title"), m_title->text());
    m_value.insert(QStringLiteral("scope"), m_scope->text());
    // Files that could not all be read stay as they came, and the store refuses to publish them.
    if (knowledge::filesReadable(m_item)) {
        // The array is rebuilt from all files in their original order, edited or not, since the
        // record holds them as one value.
        QJsonArray files;
        for (const QJsonObject &file : std::as_const(m_files))
            files.append(file);
        m_value.insert(QStringLiteral("files"), files);
    }
    m_library->publish(m_value);
}

void KnowledgeEditor::cancel()
{
    // Nothing is flushed or sent: clearing the store's open record is all that cancelling does,
    // and the edits made here are not kept.
    m_library->setEditing(std::nullopt);
}

void KnowledgeEditor::updateStatus()
{
    // With three text files this reads "3 个文件 · UTF-8". The count covers the whole item, while the
    // second half describes the shown file only.
    m_status->setText(QStringLiteral("%1 个文件").arg(m_files.size()) +
                      (m_binary ? QStringLiteral(" · 二进制文件原样保留") : QStringLiteral(" · UTF-8")));
}

void KnowledgeEditor::updatePublish()
{
    // Called for title and name edits and for busy changes, the three things it depends on. An
    // empty scope does not block publishing, as it stands for general use.
    m_publish->setEnabled(!m_library->busy() && !m_title->text().isEmpty() && !m_name->text().isEmpty());
}

void KnowledgeEditor::updateHistory()
{
    QMenu *menu = m_history->menu();
    // Also deletes the actions that the menu owns, and their connections with them, so entries
    // don't pile up when the versions change.
    menu->clear();
    const QList<QJsonObject> versions = m_library->versions();
    for (const QJsonObject &version : versions) {
        QAction *action = menu->addAction(
            QStringLiteral("预览 v%1").arg(knowledge::integer(version, QStringLiteral("revision"))));
        // The version is captured by value because the list ends with this method while the action
        // lives on in the menu. Choosing it replaces the store's open record with the preview;
        // edits made here are not flushed first.
        connect(action, &QAction::triggered, this,
                [this, version] { m_library->setEditing(knowledge::previewOf(version, m_item)); });
    }
    // An item without loaded versions shows no history button rather than one that opens an empty
    // menu.
    m_history->setVisible(!versions.isEmpty());
}
