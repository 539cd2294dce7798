#pragma once
// The conversation screen of the selected, unlocked computer: the empty state or the open
// thread's transcript, then the notice banner, the composer and the footer with the status line
// and "跟随最新". It owns the view state that the transcript, the composer and its sheets share
// (following, the previewed image, the full-access confirmation and the folder picker) and
// presents the image and reference previews, the folder picker and the confirmation. Everything
// shown derives from the store's state; store operations it starts report in the store's notice.
// GUI thread only.

#include <QImage>
#include <QPointer>
#include <QWidget>

class ComposerPanel;
class QCheckBox;
class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class RemoteDirectoryPicker;
class Store;
class TranscriptView;
class TypographyPreferences;

class ChatView : public QWidget
{
    Q_OBJECT

public:
    explicit ChatView(Store *store, TypographyPreferences *typography = nullptr, QWidget *parent = nullptr);
    ~ChatView() override;

    ComposerPanel *composer() const { return m_composer; }
    TranscriptView *transcript() const { return m_transcript; }

    // Whether the transcript follows the newest content ("跟随最新").
    bool follow() const { return m_follow; }
    void setFollow(bool follow);

    // The image shown in the image preview sheet; a null image closes it. A second image
    // replaces the first in the open sheet.
    QImage preview() const { return m_preview; }
    void setPreview(const QImage &image);

    // The sheets while they are shown (null otherwise).
    QDialog *imagePreviewSheet() const;
    QDialog *referenceSheet() const;
    RemoteDirectoryPicker *directoryPicker() const;
    QMessageBox *fullAccessPrompt() const;

    // Opens the folder picker for the selected computer ("" when none is selected).
    void showDirectoryPrompt();
    // Asks to enable full access on the open thread.
    void showFullAccessPrompt();

Q_SIGNALS:
    void followChanged(bool follow);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void refreshNotice();
    void refreshReference();
    void closeSheets();
    void applyColours();

    Store *m_store;
    TypographyPreferences *m_typography;
    bool m_follow = true;
    QImage m_preview;

    QStackedWidget *m_content;
    QWidget *m_empty;
    QLabel *m_emptySymbol;
    QLabel *m_subtitle;
    QPushButton *m_newChat;
    TranscriptView *m_transcript = nullptr;

    QWidget *m_notice;
    QLabel *m_noticeIcon;
    QLabel *m_noticeText;
    QToolButton *m_noticeClose;
    ComposerPanel *m_composer;
    QLabel *m_footerText;
    QCheckBox *m_followToggle = nullptr;

    QPointer<QDialog> m_imageSheet;
    QPointer<QLabel> m_imageLabel;
    QPointer<QDialog> m_referenceSheet;
    QPointer<RemoteDirectoryPicker> m_directoryPicker;
    QPointer<QMessageBox> m_fullAccessPrompt;
};
