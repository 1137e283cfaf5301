// The reference of the start-up benchmark: the smallest Qt Widgets program
// that maps a window, one label in it.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel label("Bare Qt label");
    label.setWindowTitle("Bare Qt label");
    label.resize(1280, 820);
    label.show();
    return application.exec();
}
