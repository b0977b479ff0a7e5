#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "DialogPlacement.h"
#include "EventLoopWait.h"
#include "GraphWidget.h"
#include "MainWindow.h"
#include "MemoryResultsStore.h"
#include "ModuleTestControl.h"
#include "ModuleTestDialog.h"
#include "ResultsSettings.h"
#include "SimulatedModule.h"

namespace vitalon {
namespace {

using testing::waitFor;

// The dialog's entries before a run: the serial number as a scanner or a
// hand types it, the pattern it must match, the report folder's default, and
// where the dialog opens.
class ModuleTestDialogEntryTest : public ::testing::Test {
protected:
    ModuleTestDialogEntryTest() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
        PortAssignment ports;
        ports[0] = PortDevice{module_.devicePath(), "simulated module"};
        window_ = std::make_unique<MainWindow>(std::move(ports));
        window_->moduleTest().setResultsStore([this] { return &store_; });
        window_->start();
    }
    ~ModuleTestDialogEntryTest() override {
        if (window_->moduleTest().dialog() != nullptr && dialog().running()) {
            dialog().cancel();
            waitFor([&] { return !dialog().running(); }, 10000);
        }
    }

    ModuleTestDialog& dialog() { return *window_->moduleTest().dialog(); }
    QLineEdit* edit(const char* name) {
        return dialog().findChild<QLineEdit*>(QString::fromLatin1(name));
    }

    void openAndFill(const QString& serial) {
        window_->moduleTest().moduleTestAction()->trigger();
        ASSERT_NE(window_->moduleTest().dialog(), nullptr);
        edit("serialNumber")->setText(serial);
        edit("operatorName")->setText(QStringLiteral("Jane Doe"));
        edit("limitsFile")->clear();
        edit("reportFolder")->setText(reports_.path());
    }

    void usePattern(const QString& pattern) {
        ResultsSettings settings = ResultsSettings::load();
        settings.serialPattern = pattern;
        settings.save();
    }

    void cancelRun() {
        dialog().cancel();
        ASSERT_TRUE(waitFor([&] { return !dialog().running(); }, 10000));
    }

    QTemporaryDir settingsDir_, reports_;
    results::MemoryResultsStore store_;
    SimulatedModule module_{sim::Scenario{}};
    std::unique_ptr<MainWindow> window_;
};

TEST(SerialPattern, TheWholeNumberMustMatchAndABadPatternIsNamed) {
    const QString pattern = QStringLiteral("TR7\\d{4}-[0-9]{6}");
    EXPECT_TRUE(serialNumberProblem(pattern, QStringLiteral("TR71010-000123")).isEmpty());
    EXPECT_TRUE(serialNumberProblem({}, QStringLiteral("anything at all")).isEmpty());
    // A number that only contains a valid one is a typo too.
    for (const char* typo : {"TR71010-00012", "TR71010-0001234", "xTR71010-000123",
                             "TR71O10-000123", "TR71010-000123 "}) {
        const QString problem = serialNumberProblem(pattern, QString::fromLatin1(typo));
        EXPECT_TRUE(problem.contains(QString::fromLatin1(typo))) << typo;
        EXPECT_TRUE(problem.contains(pattern)) << problem.toStdString();
    }
    // Alternatives bind inside the anchors: "A|B" does not accept "Ax".
    EXPECT_FALSE(serialNumberProblem(QStringLiteral("A1|B2"), QStringLiteral("A1x")).isEmpty());

    const QString broken = serialPatternProblem(QStringLiteral("TR7(\\d+"));
    EXPECT_TRUE(broken.contains(QStringLiteral("not a valid regular expression")))
        << broken.toStdString();
    EXPECT_FALSE(serialNumberProblem(QStringLiteral("TR7(\\d+"), QStringLiteral("TR71")).isEmpty());
}

TEST(SerialPattern, PasswordsAreMaskedInConnectionStrings) {
    EXPECT_EQ(maskedConnection(QStringLiteral("postgresql://ann:s3cret@db.plant/results")),
              "postgresql://ann:*****@db.plant/results");
    EXPECT_EQ(maskedConnection(QStringLiteral("postgresql://ann@db.plant/results")),
              "postgresql://ann@db.plant/results");
    // Not a URL Qt accepts, yet the password still does not show.
    const QString odd = maskedConnection(QStringLiteral("postgresql://ann:p@ss w%rd@db/results"));
    EXPECT_FALSE(odd.contains(QStringLiteral("ss w"))) << odd.toStdString();

    ResultsSettings settings;
    settings.serverUrl = QStringLiteral("postgresql://ann@db.plant:5433/results");
    settings.serverPassword = QStringLiteral("s3cret");
    EXPECT_EQ(settings.connectionString(), "postgresql://ann:s3cret@db.plant:5433/results");
}

TEST_F(ModuleTestDialogEntryTest, ASerialNumberOutsideThePatternIsRefusedBeforeTheRun) {
    usePattern(QStringLiteral("SN-\\d{4}"));
    openAndFill(QStringLiteral("SN-12345"));
    EXPECT_FALSE(dialog().run());
    EXPECT_TRUE(dialog().message().contains(QStringLiteral("\"SN-12345\" is not a valid serial")))
        << dialog().message().toStdString();
    EXPECT_EQ(dialog().session(), nullptr);
    EXPECT_TRUE(QDir(reports_.path()).isEmpty());

    usePattern(QStringLiteral("SN-(\\d{4}"));
    EXPECT_FALSE(dialog().run());
    EXPECT_TRUE(dialog().message().contains(QStringLiteral("Results Database")))
        << dialog().message().toStdString();

    usePattern(QStringLiteral("SN-\\d{4}"));
    edit("serialNumber")->setText(QStringLiteral("SN-1234"));
    ASSERT_TRUE(dialog().run()) << dialog().message().toStdString();
    cancelRun();
}

// A barcode scanner ends the number with Enter: that checks the number and
// never starts the run, which Enter elsewhere in the dialog still does.
TEST_F(ModuleTestDialogEntryTest, EnterInTheSerialNumberDoesNotStartTheRun) {
    usePattern(QStringLiteral("SN-\\d{4}"));
    openAndFill(QStringLiteral("SN-12"));
    QTest::keyClick(edit("serialNumber"), Qt::Key_Return);
    EXPECT_EQ(dialog().session(), nullptr);
    EXPECT_TRUE(dialog().message().contains(QStringLiteral("not a valid serial")));

    edit("serialNumber")->setText(QStringLiteral("SN-1234"));
    QTest::keyClick(edit("serialNumber"), Qt::Key_Enter);
    QTest::keyClick(edit("serialNumber"), Qt::Key_Return);
    EXPECT_EQ(dialog().session(), nullptr);
    EXPECT_TRUE(dialog().message().isEmpty()) << dialog().message().toStdString();

    QTest::keyClick(edit("operatorName"), Qt::Key_Return);
    ASSERT_NE(dialog().session(), nullptr) << dialog().message().toStdString();
    cancelRun();
}

// With nothing remembered the reports go to "Vitalon Reports" in the
// documents folder, made by the first run; a folder the user picked is never made.
TEST_F(ModuleTestDialogEntryTest, ReportsDefaultToAFolderInTheDocumentsMadeWhenNeeded) {
    const QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    const QString expected =
        QDir(home.path()).filePath(QStringLiteral("Documents/Vitalon Reports"));
    EXPECT_EQ(ModuleTestDialog::defaultReportFolder(), expected);

    window_->moduleTest().moduleTestAction()->trigger();
    EXPECT_EQ(edit("reportFolder")->text(), expected);
    edit("serialNumber")->setText(QStringLiteral("SN-1"));
    edit("operatorName")->setText(QStringLiteral("Jane Doe"));
    EXPECT_FALSE(QDir(expected).exists());
    const bool started = dialog().run();
    EXPECT_TRUE(started) << dialog().message().toStdString();
    EXPECT_TRUE(QDir(expected).exists());
    if (started) {
        cancelRun();
        EXPECT_FALSE(QDir(expected).entryList({QStringLiteral("SN-1-*.pdf")}).isEmpty());
    }

    edit("reportFolder")->setText(QDir(home.path()).filePath(QStringLiteral("elsewhere")));
    EXPECT_FALSE(dialog().run());
    EXPECT_FALSE(QDir(home.path()).exists(QStringLiteral("elsewhere")));
    qputenv("HOME", oldHome);
    if (!oldConfig.isEmpty()) {
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
}

// The dialog opens where the placement puts it: beside the window, clear of
// the trace whenever the screen has room for both.
TEST_F(ModuleTestDialogEntryTest, TheDialogOpensBesideTheWindowAndLeavesTheTraceInView) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    const QRect screen = window_->screen()->availableGeometry();
    window_->moduleTest().moduleTestAction()->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog()));
    const QRect placed = dialog().frameGeometry();
    const QRect graph(window_->layout().graph->mapToGlobal(QPoint(0, 0)),
                      window_->layout().graph->size());
    EXPECT_TRUE(screen.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    if (screen.width() >= window_->frameGeometry().width() + dialog().minimumSizeHint().width()) {
        EXPECT_FALSE(placed.intersects(graph));
        EXPECT_FALSE(placed.intersects(window_->frameGeometry()));
    }
    // Shown again while open, it stays where the user may have moved it.
    dialog().move(placed.topLeft() + QPoint(0, 5));
    window_->moduleTest().moduleTestAction()->trigger();
    EXPECT_EQ(dialog().pos(), placed.topLeft() + QPoint(0, 5));
}

results::RunRecord earlierRun(const char* uuid, const char* serial, int day, const char* outcome,
                              int attempt) {
    results::RunRecord run;
    run.uuid = uuid;
    run.serialNumber = serial;
    run.startedAt = QDateTime(QDate(2026, 11, day), QTime(14, 30), QTimeZone(3600));
    run.station = "line-b";
    run.outcome = outcome;
    run.attempt = attempt;
    if (std::string(outcome) == "fail") {
        run.checks = {{"rate.s1", "sample rate", 104.0, "/s", 97.0, 103.0, "fail", false},
                      {"cal.a1.height", "height", 40.0, "counts", 38.0, 42.0, "pass", false},
                      {"leads.ratio", "lead ratio", 2.0, "", 0.5, 1.5, "fail", false}};
    }
    return run;
}

// Enter after a scanned number shows its earlier tests, newest first, with
// the failed checks; a number never tested says so.
TEST_F(ModuleTestDialogEntryTest, EnterShowsTheSerialNumbersEarlierTests) {
    store_.store(earlierRun("a1", "SN-7", 2, "fail", 1));
    store_.store(earlierRun("a2", "SN-7", 3, "incomplete", 2));
    openAndFill(QStringLiteral("SN-7"));
    auto* table = dialog().findChild<QTableWidget*>(QStringLiteral("serialHistory"));
    auto* label = dialog().findChild<QLabel*>(QStringLiteral("historyLabel"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(label, nullptr);
    QTest::keyClick(edit("serialNumber"), Qt::Key_Return);
    EXPECT_EQ(dialog().session(), nullptr);
    ASSERT_EQ(dialog().history().size(), 2u);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(table->isHidden());
    EXPECT_EQ(table->item(0, 0)->text(), "2026-11-03 14:30");
    EXPECT_EQ(table->item(0, 2)->text(), "INCOMPLETE");
    EXPECT_EQ(table->item(0, 3)->text(), "2");
    EXPECT_EQ(table->item(1, 1)->text(), "line-b");
    EXPECT_EQ(table->item(1, 2)->text(), "FAIL");
    EXPECT_EQ(table->item(1, 4)->text(), "rate.s1, leads.ratio");
    EXPECT_TRUE(label->text().contains(QStringLiteral("tested 2 times")))
        << label->text().toStdString();

    edit("serialNumber")->setText(QStringLiteral("SN-8"));
    QTest::keyClick(edit("serialNumber"), Qt::Key_Enter);
    EXPECT_TRUE(dialog().history().empty());
    EXPECT_TRUE(table->isHidden());
    EXPECT_EQ(label->text(), "SN-8 has not been tested before.");

    // A store that cannot answer costs the history only, never the run.
    store_.failWith("database is locked");
    edit("serialNumber")->setText(QStringLiteral("SN-7"));
    QTest::keyClick(edit("serialNumber"), Qt::Key_Return);
    EXPECT_TRUE(label->text().contains(QStringLiteral("database is locked")));
    ASSERT_TRUE(dialog().run()) << dialog().message().toStdString();
    cancelRun();
}

// A number that already passed runs again only with a reason, which goes
// with the run; no reason or a blank one leaves the module untouched.
TEST_F(ModuleTestDialogEntryTest, ASerialNumberThatPassedNeedsAReasonToBeTestedAgain) {
    store_.store(earlierRun("p1", "SN-9", 2, "fail", 1));
    store_.store(earlierRun("p2", "SN-9", 4, "pass", 2));
    openAndFill(QStringLiteral("SN-9"));
    QStringList asked;
    std::optional<QString> answer;
    dialog().askRetestReason = [&](const QString& serial, const QString& passedAt) {
        asked << serial + QChar(' ') + passedAt;
        return answer;
    };
    EXPECT_FALSE(dialog().run());
    EXPECT_EQ(asked, QStringList{QStringLiteral("SN-9 2026-11-04 14:30")});
    EXPECT_TRUE(dialog().message().contains(QStringLiteral("needs a reason")))
        << dialog().message().toStdString();
    EXPECT_EQ(dialog().session(), nullptr);
    answer = QStringLiteral("   ");
    EXPECT_FALSE(dialog().run());
    EXPECT_EQ(dialog().session(), nullptr);
    EXPECT_TRUE(QDir(reports_.path()).isEmpty());

    answer = QStringLiteral(" returned by the customer ");
    ASSERT_TRUE(dialog().run()) << dialog().message().toStdString();
    EXPECT_EQ(dialog().retestReason(), "returned by the customer");
    EXPECT_EQ(dialog().session()->setup().retestReason, "returned by the customer");
    cancelRun();

    // A number that never passed is not asked about, nor one that passed
    // only as a demonstration, which proves nothing about a module.
    asked.clear();
    results::RunRecord demonstration = earlierRun("p3", "SN-11", 5, "pass", 1);
    demonstration.demonstration = true;
    store_.store(demonstration);
    edit("serialNumber")->setText(QStringLiteral("SN-11"));
    ASSERT_TRUE(dialog().run()) << dialog().message().toStdString();
    EXPECT_TRUE(asked.isEmpty());
    cancelRun();
    edit("serialNumber")->setText(QStringLiteral("SN-10"));
    ASSERT_TRUE(dialog().run()) << dialog().message().toStdString();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(dialog().session()->setup().retestReason.empty());
    cancelRun();
}

}  // namespace
}  // namespace vitalon
