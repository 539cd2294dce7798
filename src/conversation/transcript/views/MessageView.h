#pragma once
// One transcript item as a row: its main content chosen by its type (a user's bubble on the
// trailing side in inverted colours, an agent's markdown, or a collapsed disclosure with the
// raw text of any other type), then its images, then its question cards. Links in an agent's
// message go to the store's reference opener for the open thread; a double-clicked image's
// preview is handed on through previewRequested. Row-local state (expansions, replies) lives in
// the row's state so that it survives the row being rebuilt.

#include "model/ChatItem.h"

#include <QImage>
#include <QVariantHash>
#include <QWidget>
#include <memory>

class MessageImage;
class NativeMarkdown;
class QuestionView;
class Store;
class TypographyPreferences;
class UserMessageBody;

class MessageView : public QWidget
{
    Q_OBJECT

public:
    MessageView(Store *store, TypographyPreferences *typography, const ChatItem &item,
                std::shared_ptr<QVariantHash> state = {}, QWidget *parent = nullptr);

    // The label of a tool item's type; a type outside the table is shown as it is.
    static QString toolName(const QString &type);
    // The symbol of a tool item's disclosure.
    static QString toolSymbol(const QString &type);

    const ChatItem &item() const { return m_item; }
    QWidget *content() const { return m_content; }
    UserMessageBody *userBody() const { return m_userBody; }
    QList<MessageImage *> images() const { return m_images; }
    QList<QuestionView *> questions() const { return m_questions; }

    // Takes a newer version of the same item in place when only an agent's text changed (a
    // streaming message grows): the markdown view keeps its widgets and re-lays out what
    // changed. False, with nothing changed, when the row must be built anew.
    bool takeItem(const ChatItem &item);

    // What a link of the agent's text does: open it through the store for the open thread;
    // nothing without a device or thread.
    void openLink(const QString &target);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void previewRequested(const QImage &image);
    // One of its question cards is sending its reply.
    void questionSubmitting(QWidget *card);

private:
    QWidget *buildContent();
    void applyTypography();

    Store *m_store;
    TypographyPreferences *m_typography;
    ChatItem m_item;
    std::shared_ptr<QVariantHash> m_state;
    QWidget *m_content = nullptr;
    UserMessageBody *m_userBody = nullptr;
    NativeMarkdown *m_markdown = nullptr;
    QList<MessageImage *> m_images;
    QList<QuestionView *> m_questions;
};
