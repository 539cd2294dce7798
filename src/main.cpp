#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("岚驿 AI"));
    window.resize(1180, 760);
    window.show();
    return app.exec();
}
