// The yardstick for the start-up benchmark: the least a Qt 6 program does to
// show a window of Tarvek's size, place and caption, and nothing more.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QString(63, u' ') + QStringLiteral("Тарвек"));
    window.setFixedSize(572, 458);
    window.move(232, 114);
    window.show();
    return application.exec();
}
