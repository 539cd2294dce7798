#pragma once
// The appearance sheet "外观与主题" (920 × 730): wallpaper brightness and interface
// transparency, automatic rotation with its range and interval, importing pictures and
// restoring hidden themes, the collection, search and appearance filter, the selected theme's
// panel, the adaptive grid of theme cards, and the footer with status and paging. Every control
// binds to or calls the window's theme store; the sheet keeps only the pending delete and the
// open file dialog, and touches nothing once it is closed.

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class QScrollArea;
class QSlider;
class ClampedLabel;
class LinkButton;
class Spinner;
class ThemeCard;
class ThemeStore;

class ThemeGallery : public QDialog
{
    Q_OBJECT

public:
    static constexpr QSize frame{920, 730};
    static constexpr int columnMinimum = 190;
    static constexpr int columnSpacing = 14;
    static constexpr int rowSpacing = 18;

    explicit ThemeGallery(ThemeStore *themes, QWidget *parent = nullptr);

    // The labels and titles of the delete action for a theme id (see the store's deleteTheme).
    static QString deleteLabel(const QString &id, bool canManage);
    static QString deleteTitle(const QString &id, bool canManage);
    static QString pageLabel(int offset, int rows, int total);

    // Parts for tests.
    QList<ThemeCard *> cards() const { return m_cards; }
    QWidget *panel() const { return m_panel; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *pageText() const { return m_page; }
    QAbstractButton *button(const QString &text) const;
    QSlider *brightnessSlider() const { return m_brightness; }
    QSlider *transparencySlider() const { return m_transparency; }
    QMessageBox *confirmation() const { return m_confirm; }
    // Asks before deleting or hiding `id` (the panel's destructive button).
    void confirmDelete(const QString &id);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildAdjustments();
    QWidget *buildRotation();
    QWidget *buildUpload();
    QWidget *buildBrowsing();
    QWidget *buildPanel();
    QWidget *buildFooter();
    void quick(const QString &term);
    void chooseFiles();
    void syncSettings();
    void syncBrowsing();
    void syncAccess();
    void syncSelection();
    void syncPage();
    void syncStatus();
    void layoutGrid();

    QPointer<ThemeStore> m_themes;
    bool m_shownOnce = false;
    QString m_loadedCollection;
    QString m_loadedFilter;

    QSlider *m_brightness = nullptr;
    QSlider *m_transparency = nullptr;
    QLabel *m_brightnessLabel = nullptr;
    QLabel *m_transparencyLabel = nullptr;
    QCheckBox *m_rotation = nullptr;
    QComboBox *m_group = nullptr;
    QComboBox *m_interval = nullptr;
    QLabel *m_uploadNote = nullptr;
    QLabel *m_libraryError = nullptr;
    QComboBox *m_collection = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_filter = nullptr;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_panel = nullptr;
    QLabel *m_preview = nullptr;
    Spinner *m_previewSpinner = nullptr;
    ClampedLabel *m_name = nullptr;
    ClampedLabel *m_credit = nullptr;
    LinkButton *m_link = nullptr;
    QPushButton *m_use = nullptr;
    QPushButton *m_delete = nullptr;
    QWidget *m_grid = nullptr;
    QList<ThemeCard *> m_cards;

    Spinner *m_busy = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_previous = nullptr;
    QLabel *m_page = nullptr;
    QPushButton *m_next = nullptr;

    QPointer<QMessageBox> m_confirm;
    QString m_pendingDelete;
};
