#pragma once
// The "字体与间距" sheet: a slider and a stepper per typography value, a live preview and
// "恢复默认". Every movement goes through the preferences' setters, so each step is written at
// once; opening the sheet writes nothing (a stored 13.5 stays 13.5 until the user moves it).
// "完成" and Escape close it.

#include <QDialog>

class QLabel;
class QSlider;
class QToolButton;
class TypographyPreferences;

class TypographySettingsView : public QDialog
{
    Q_OBJECT

public:
    // The command that opens the sheet, in the window menu and the account menu.
    static inline const QString openCommand = QStringLiteral("字体与间距…");

    explicit TypographySettingsView(TypographyPreferences *preferences, QWidget *parent = nullptr);

    // One row's controls, in row order: 正文, 输入框, 侧栏, 额外行距.
    QSlider *slider(int row) const;
    QLabel *numberLabel(int row) const;
    QToolButton *stepUp(int row) const;
    QToolButton *stepDown(int row) const;
    QWidget *restoreButton() const { return m_restore; }

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Row
    {
        int value; // TypographyPreferences::Value
        QSlider *slider;
        QLabel *number;
        QToolButton *up;
        QToolButton *down;
    };
    void refresh();
    void tintSteppers();

    TypographyPreferences *m_preferences;
    QList<Row> m_rows;
    QLabel *m_sidebarPreview;
    QWidget *m_bodyPreview;
    QLabel *m_inputPreview;
    QWidget *m_restore;
};
