// The yardstick for the start-up benchmark: the least a Qt 6 program does to
// show a window of Tarvek's size, place and caption with one line of text in
// it (the first text measured and drawn costs any window the same), and
// nothing more.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QString(63, u' ') + QStringLiteral("Тарвек"));
    window.setFixedSize(572, 458);
    window.move(232, 114);
    QLabel label(QStringLiteral("Название файла"), &window);
    label.move(72, 352);
    window.show();
    return application.exec();
}
