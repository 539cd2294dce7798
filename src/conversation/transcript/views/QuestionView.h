#pragma once
// The card of a question an agent put to the user: its title, then one of three states, decided
// from the question and the store's pending replies: answered ("已回答：" and the answer),
// submitted (waiting for the computer to confirm) or open (the suggested answers, a free reply
// and "提交回复"). Picking an option writes its text into the reply; an option shows as chosen
// while the reply is exactly its text. The reply lives in the row's state, so it survives the
// card being rebuilt. The whole card is disabled while the store is not writable. The reply field
// is named for screen readers by its placeholder.

#include "model/ChatItem.h"

#include <QFrame>
#include <QVariantHash>
#include <memory>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Store;

class QuestionView : public QFrame
{
    Q_OBJECT

public:
    enum class Mode { Open, Submitted, Answered };

    QuestionView(Store *store, const ChatQuestion &question, std::shared_ptr<QVariantHash> state,
                 QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    QString answer() const;
    void setAnswer(const QString &answer);
    void submit();

    QLineEdit *replyField() const { return m_field; }
    QPushButton *submitButton() const { return m_submit; }
    QList<QAbstractButton *> optionButtons() const { return m_options; }

Q_SIGNALS:
    // The reply is being sent (the card turns to "submitted"): whoever keeps the keyboard's place
    // moves the focus on first.
    void submitting();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void rebuild(Mode mode);
    QString pendingKey() const;
    QString stateKey() const;

    Store *m_store;
    ChatQuestion m_question;
    std::shared_ptr<QVariantHash> m_state;
    Mode m_mode = Mode::Open;
    bool m_built = false;
    QVBoxLayout *m_layout;
    QWidget *m_body = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_submit = nullptr;
    QList<QAbstractButton *> m_options;
};
