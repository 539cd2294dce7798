#pragma once
// One image of a message, given as a data URL: a spinner while its thumbnail decodes on the
// image cache's worker, then the picture scaled to fit 350 × 260 pt with rounded corners, or
// "图片暂时无法显示" when it cannot be shown. A double click, or Return, Enter or Space while it
// has the focus, decodes the large preview (once, however often it is asked for meanwhile) and
// hands it on through previewReady. A late result
// for a widget that is gone or whose source changed is dropped.

#include <QImage>
#include <QWidget>
#include <qcoro/qcorotask.h>

class Spinner;

class MessageImage : public QWidget
{
    Q_OBJECT

public:
    enum class State { Loading, Shown, Failed };

    explicit MessageImage(const QString &source, QWidget *parent = nullptr);

    void setSource(const QString &source);
    QString source() const { return m_source; }
    State state() const { return m_state; }
    QImage thumbnail() const { return m_thumbnail; }
    bool isOpening() const { return m_opening; }
    // Decodes the preview and emits previewReady; ignored while one is being decoded.
    void showPreview();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void previewReady(const QImage &image);
    void stateChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> load(QString source, quint64 token);
    QCoro::Task<> openPreview(QString source);
    QSize pictureSize(int width) const;
    bool opensPreview(const QKeyEvent *event) const;
    void setState(State state);

    QString m_source;
    State m_state = State::Loading;
    QImage m_thumbnail;
    bool m_opening = false;
    quint64 m_token = 0;
    Spinner *m_spinner;
};
