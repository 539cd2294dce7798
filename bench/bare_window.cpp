// The reference of bench/first-paint.sh: a bare Qt Widgets window built with the same compiler
// and flags as the client, linking Qt Widgets alone. With ORVANE_EXIT_AFTER_FIRST_PAINT set it
// reports its first paint and peak memory on standard output, as the client does, and quits.
// With --text it shows what any first screen in Chinese costs on top: a headline in a heavier
// weight, two lines of text and a line edit, in the desktop's own font, laid out by Qt alone.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {
QByteArray peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).simplified();
    return "? kB";
}

class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (m_reported || !qEnvironmentVariableIsSet("ORVANE_EXIT_AFTER_FIRST_PAINT"))
            return;
        m_reported = true;
        QTimer::singleShot(0, qApp, [] {
            std::printf("first-paint %s\n", peakMemory().constData());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }

private:
    bool m_reported = false;
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1460, 900);
    if (app.arguments().contains(QStringLiteral("--text"))) {
        auto *layout = new QVBoxLayout(&window);
        auto *headline = new QLabel(QStringLiteral("岚驿 AI，让智能体在你的电脑上随时待命"));
        QFont font = headline->font();
        font.setPointSizeF(font.pointSizeF() * 2);
        font.setWeight(QFont::DemiBold);
        headline->setFont(font);
        layout->addStretch();
        layout->addWidget(headline, 0, Qt::AlignHCenter);
        layout->addWidget(new QLabel(QStringLiteral("登录岚驿 AI，连接你的电脑与会话")), 0, Qt::AlignHCenter);
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(QStringLiteral("用户名"));
        edit->setFixedWidth(360);
        layout->addWidget(edit, 0, Qt::AlignHCenter);
        layout->addWidget(new QLabel(QStringLiteral("岚驿 AI  /  Linux")), 0, Qt::AlignHCenter);
        layout->addStretch();
    }
    window.show();
    return app.exec();
}
