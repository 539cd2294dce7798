// The reference of bench/first-paint.sh: a bare Qt Widgets window built with the same compiler
// and flags as the client, linking Qt Widgets alone. With ORVANE_EXIT_AFTER_FIRST_PAINT set it
// reports its first paint and peak memory on standard output, as the client does, and quits.

#include <QApplication>
#include <QFile>
#include <QPaintEvent>
#include <QTimer>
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
    window.show();
    return app.exec();
}
