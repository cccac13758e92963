// talvo as the dev preset builds it (AddressSanitizer), with the leak check
// on: what the program keeps on purpose until exit is named in
// cmake/lsan.supp, which the tests' environment hands to LeakSanitizer;
// anything else left allocated at exit fails the run.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

TEST(LauncherUnderSanitizers, ExitsWithoutLeaks)
{
    if (!VESK_SANITIZED)
        GTEST_SKIP() << "built without the sanitizers: there is no leak check to pass";
    struct Run {
        const char *name;
        QString library;
    } runs[] = {
        {"with the App loaded", QStringLiteral(VESK_LIBAPP)},
        {"without an App library", QStringLiteral("/nonexistent/libApp.so")},
    };
    for (const Run &run : runs) {
        QProcess talvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_APP_LIBRARY"), run.library);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:detect_odr_violation=0"));
        talvo.setProcessEnvironment(env);
        talvo.start(QStringLiteral(VESK_TALVO), {QStringLiteral("--exit-after"), QStringLiteral("1500")});
        ASSERT_TRUE(talvo.waitForFinished(120000)) << run.name;
        const QByteArray said = talvo.readAllStandardError();
        EXPECT_EQ(talvo.exitStatus(), QProcess::NormalExit) << run.name;
        EXPECT_EQ(talvo.exitCode(), 0) << run.name << "\n" << said.right(6000).toStdString();
        EXPECT_FALSE(said.contains("LeakSanitizer")) << run.name;
    }
}

} // namespace
