// talvo: opens the window, hosts libApp and registers the native plug-ins.

#include "launcher/main_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Resident memory of this process in MiB, from /proc (Linux only).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Reports, once, when the window first reaches the screen; the benchmark
// probe reads this line.
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(QElapsedTimer clock, QObject *parent) : QObject(parent), clock_(clock) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            const qint64 ms = clock_.elapsed();
            QTimer::singleShot(0, this, [this, ms] {
                std::fprintf(stderr, "startup: first frame after %lld ms, resident %.1f MiB\n", static_cast<long long>(ms), residentMiB());
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    bool reported_ = false;
};

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Talvo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
}

// --help and --version only print: they must work where no window can open
// (a server over SSH), so they are answered before the window toolkit starts.
QString printingOption(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-?" || arg == "-v" || arg == "--version")
            return QString::fromLatin1(arg);
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    const QString printing = printingOption(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (!printing.isEmpty())
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    nameTheProgram();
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
    QCommandLineOption reportStartup(QStringLiteral("report-startup"),
                                     QStringLiteral("Print the time to the first painted frame and the resident memory."));
    parser.addOption(reportStartup);
    // Prints and exits for --help, --version and unknown options.
    // Toolkit options such as -platform mean nothing to a program that only prints.
    if (!printing.isEmpty())
        parser.process(QStringList{QCoreApplication::arguments().value(0), printing});
    parser.process(*app);

    vesk::MainWindow window;
    window.awakeFromNib();
    if (parser.isSet(reportStartup))
        window.installEventFilter(new FirstFrameProbe(clock, &window));
    window.show();
    if (parser.isSet(exitAfter))
        QTimer::singleShot(parser.value(exitAfter).toInt(), &window, &QWidget::close);
    return QApplication::exec();
}
