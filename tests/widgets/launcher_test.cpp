// The launcher's promises: plug-ins in their fixed order, a clear message
// (not a crash) when libApp cannot be loaded, and the program's options.

#include "platform/host/app_loader.h"
#include "platform/plugins/plugins.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Checks the launcher at two levels: some slots call the plug-in and library-loading code in this
// process, others start the built talvo, or nm, as a child process and judge it by exit status and
// output. A talvo child gets a copy of the system environment with a few variables changed, so
// this process keeps its own. The slots share no state and need no order among themselves; a slot
// ending in _data fills the rows for the slot named without that ending.
class LauncherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pluginsRegisterInFixedOrder()
    {
        vesk::host::PluginRegistry registry;
        vesk::registerNativePlugins(registry);
        // Whole lists are compared, so order and count matter as much as the names: a plug-in
        // added, dropped or moved fails here until this list changes with it.
        const QStringList expected{QStringLiteral("FirebaseAuthPlugin"), QStringLiteral("FirebaseCorePlugin"),
                                   QStringLiteral("SecureStoragePlugin"), QStringLiteral("PackageInfoPlugin"),
                                   QStringLiteral("PathProviderPlugin"), QStringLiteral("PreferencesPlugin"),
                                   QStringLiteral("SqlitePlugin"), QStringLiteral("UrlLauncherPlugin")};
        QCOMPARE(registry.registeredPlugins(), expected);
        // A name in the list does not prove that a channel can be reached, so two are also looked
        // up by type and channel name.
        QVERIFY(registry.channel<vesk::plugins::UrlOpener>(QString::fromLatin1(vesk::plugins::kUrlOpenerChannel)));
        QVERIFY(registry.channel<vesk::plugins::PreferencesStore>(QString::fromLatin1(vesk::plugins::kPreferencesChannel)));
    }

    void urlOpenerRefusesOtherSchemes()
    {
        vesk::plugins::UrlOpener opener;
        QList<QUrl> opened;
        // Records what gets through and reports success, so open() returning false can only come
        // from the opener itself.
        opener.setHandler([&](const QUrl &url) { opened << url; return true; });
        QVERIFY(opener.open(QUrl(QStringLiteral("https://pay.example/pay/form?x=1"))));
        QVERIFY(!opener.open(QUrl(QStringLiteral("file:///etc/passwd"))));
        QVERIFY(!opener.open(QUrl(QStringLiteral("javascript:alert(1)"))));
        // Three URLs go in and one is recorded. An opener that called the handler first and
        // refused afterwards would pass both checks above but give 3 here.
        QCOMPARE(opened.size(), 1);
    }

    void unloadableLibraryIsAClearError_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Empty content means that no file is written, so the path leads nowhere; the other row
        // puts a file there that no loader accepts.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a library") << QByteArray("garbage");
    }
    void unloadableLibraryIsAClearError()
    {
        QFETCH(QByteArray, content);
        // Removed with its contents at the end of each row, so a libApp.so written by one row
        // cannot be found by another.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libApp.so"));
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        vesk::host::HostContext context;
        const auto result = vesk::host::loadAndRunApp({path}, &context);
        QVERIFY(!result.ok);
        // Fixes the opening words alone, which leaves the rest free to differ by cause; on a
        // mismatch the full message is printed.
        QVERIFY2(result.error.startsWith(QStringLiteral("The application library could not be loaded")), qPrintable(result.error));
    }

    void programShowsErrorAndQuitsWhenWindowCloses()
    {
        QProcess talvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_APP_LIBRARY"), QStringLiteral("/nonexistent/libApp.so"));
        // The offscreen platform lets the child build windows on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        talvo.setProcessEnvironment(env);
        talvo.start(QStringLiteral(VESK_TALVO), {QStringLiteral("--exit-after"), QStringLiteral("300")});
        QVERIFY(talvo.waitForFinished(60000));
        // Status comes before code, because the exit code means nothing after a crash. A failed
        // load still has to end with 0.
        QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(talvo.exitCode(), 0);
        QVERIFY(talvo.readAllStandardError().contains("could not be loaded"));
    }

    // libApp is called through its entry alone; everything else stays inside.
    void libAppExportsItsEntryAlone()
    {
        QProcess nm;
        // -D reads the dynamic symbol table and --defined-only drops what the library imports,
        // leaving what it offers to others.
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(VESK_LIBAPP)});
        QVERIFY(nm.waitForFinished(60000));
        QCOMPARE(nm.exitCode(), 0);
        QStringList exported;
        for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
            // A symbol line such as "0000000000001139 T vesk_app_entry" gives three fields: value,
            // type, name. The empty piece after the last newline gives one field and is passed
            // over.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Absolute symbols (A) are the linker's own section marks, not code or data.
            if (fields.size() == 3 && fields[1] != "A")
                exported << QString::fromLatin1(fields[2]);
        }
        QCOMPARE(exported, QStringList{QStringLiteral("vesk_app_entry")});
    }

    void versionAndHelpPrintWithoutADisplay_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QByteArray>("printed");
        // The version literal is joined to the name at compile time, so the expected text follows
        // the build.
        QTest::newRow("--version") << QStringLiteral("--version") << QByteArray("Talvo " VESK_VERSION);
        QTest::newRow("-v") << QStringLiteral("-v") << QByteArray("Talvo " VESK_VERSION);
        QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("--report-startup");
        QTest::newRow("-h") << QStringLiteral("-h") << QByteArray("--exit-after");
    }
    void versionAndHelpPrintWithoutADisplay()
    {
        QFETCH(QString, arg);
        QFETCH(QByteArray, printed);
        // As on a server over SSH: no display of any kind, no platform chosen.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        QProcess talvo;
        talvo.setProcessEnvironment(env);
        talvo.start(QStringLiteral(VESK_TALVO), {arg});
        QVERIFY(talvo.waitForFinished(60000));
        const QByteArray err = talvo.readAllStandardError();
        QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
        QVERIFY2(talvo.exitCode() == 0, err.constData());
        QVERIFY2(talvo.readAllStandardOutput().contains(printed), err.constData());
    }

    void versionNeedsNoDisplay()
    {
        QProcess talvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Starting the xcb platform without an X server aborts a Qt program, so an exit code of 0
        // shows that the option is answered before that point.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        talvo.setProcessEnvironment(env);
        talvo.start(QStringLiteral(VESK_TALVO), {QStringLiteral("--version")});
        QVERIFY(talvo.waitForFinished(60000));
        QCOMPARE(talvo.exitCode(), 0);
        QCOMPARE(talvo.readAllStandardOutput().trimmed(), QByteArray("Talvo " VESK_VERSION));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(LauncherTest)
#include "launcher_test.moc"
