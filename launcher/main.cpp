// talvo: opens the window, hosts libApp and registers the native plug-ins.

#include "launcher/main_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvo"));
    QApplication::setOrganizationName(QStringLiteral("Vesk"));
    QApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
    // Closing the one window ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Desktop chat client. Settings come from the file named by VESK_CONFIG "
        "(default ~/.config/vesk/config.json); VESK_APP_LIBRARY names libApp when it is not beside the program."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption exitAfter(QStringLiteral("exit-after"),
                                 QStringLiteral("Close the window after <ms> milliseconds (scripted checks, screenshots)."),
                                 QStringLiteral("ms"));
    parser.addOption(exitAfter);
    parser.process(app);

    vesk::MainWindow window;
    window.awakeFromNib();
    window.show();
    if (parser.isSet(exitAfter))
        QTimer::singleShot(parser.value(exitAfter).toInt(), &window, &QWidget::close);
    return QApplication::exec();
}
