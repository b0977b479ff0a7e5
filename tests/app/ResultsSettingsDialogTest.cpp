#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include "MainWindow.h"
#include "ResultsControl.h"
#include "ResultsSettingsDialog.h"
#include "ResultsWindow.h"

namespace vitalon {
namespace {

class ResultsSettingsDialogTest : public ::testing::Test {
protected:
    ResultsSettingsDialogTest() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    QLineEdit* edit(ResultsSettingsDialog& dialog, const char* name) {
        auto* found = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Every value the settings file holds, as one text.
    QString settingsText() {
        QSettings settings(QStringLiteral("vitalon"), QStringLiteral("vitalon"));
        QStringList all;
        for (const QString& key : settings.allKeys()) {
            all << key + QChar('=') + settings.value(key).toString();
        }
        return all.join(QChar('\n'));
    }

    QTemporaryDir settingsDir_;
};

// The password is kept apart from the address and never shown again, not
// even when it was typed into the address.
TEST_F(ResultsSettingsDialogTest, APasswordIsRememberedButNeverShownBack) {
    {
        ResultsSettingsDialog dialog(QStringLiteral("/data/results.sqlite"));
        edit(dialog, "serverUrl")
            ->setText(QStringLiteral("postgresql://ann:s3cr%40t@db.plant:5433/results"));
        edit(dialog, "stationName")->setText(QStringLiteral("line-a"));
        ASSERT_TRUE(dialog.save()) << dialog.message().toStdString();
        EXPECT_EQ(edit(dialog, "serverUrl")->text(), "postgresql://ann@db.plant:5433/results");
        EXPECT_TRUE(edit(dialog, "serverPassword")->text().isEmpty());
    }
    const ResultsSettings saved = ResultsSettings::load();
    EXPECT_EQ(saved.serverUrl, "postgresql://ann@db.plant:5433/results");
    EXPECT_EQ(saved.serverPassword, "s3cr@t");
    EXPECT_EQ(saved.stationName, "line-a");
    EXPECT_EQ(saved.connectionString(), "postgresql://ann:s3cr%40t@db.plant:5433/results");

    ResultsSettingsDialog again(QStringLiteral("/data/results.sqlite"));
    for (QLineEdit* field : again.findChildren<QLineEdit*>()) {
        EXPECT_FALSE(field->text().contains(QStringLiteral("s3cr")))
            << field->objectName().toStdString();
    }
    EXPECT_EQ(edit(again, "serverPassword")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(
        edit(again, "serverPassword")->placeholderText().contains(QStringLiteral("unchanged")));
    // Left empty, the password stays; a new one replaces it.
    edit(again, "serialPattern")->setText(QStringLiteral("SN-\\d+"));
    ASSERT_TRUE(again.save());
    EXPECT_EQ(ResultsSettings::load().serverPassword, "s3cr@t");
    edit(again, "serverPassword")->setText(QStringLiteral("n3w"));
    ASSERT_TRUE(again.save());
    EXPECT_EQ(ResultsSettings::load().serverPassword, "n3w");
    EXPECT_EQ(ResultsSettings::load().serialPattern, "SN-\\d+");

    // No server: no password kept either.
    edit(again, "serverUrl")->clear();
    ASSERT_TRUE(again.save());
    EXPECT_FALSE(settingsText().contains(QStringLiteral("n3w"))) << settingsText().toStdString();
}

TEST_F(ResultsSettingsDialogTest, ABadPatternOrAddressIsRefusedWithItsReason) {
    ResultsSettingsDialog dialog(QStringLiteral("/data/results.sqlite"));
    edit(dialog, "serialPattern")->setText(QStringLiteral("SN-[0-9"));
    EXPECT_FALSE(dialog.save());
    EXPECT_TRUE(dialog.message().contains(QStringLiteral("not a valid regular expression")))
        << dialog.message().toStdString();
    edit(dialog, "serialPattern")->setText(QStringLiteral("SN-[0-9]+"));

    edit(dialog, "serverUrl")->setText(QStringLiteral("mysql://ann@db/results"));
    edit(dialog, "serverPassword")->setText(QStringLiteral("hunter22"));
    EXPECT_FALSE(dialog.save());
    EXPECT_TRUE(dialog.message().contains(QStringLiteral("postgresql://")))
        << dialog.message().toStdString();
    EXPECT_FALSE(dialog.message().contains(QStringLiteral("hunter22")));
    // Nothing of a refused dialog is saved.
    EXPECT_TRUE(ResultsSettings::load().serialPattern.isEmpty());
    EXPECT_FALSE(settingsText().contains(QStringLiteral("hunter22")));
}

// The Test menu opens both windows; with no server set the status bar shows no queue.
TEST_F(ResultsSettingsDialogTest, TheTestMenuOpensTheResultsAndTheirSettings) {
    const QTemporaryDir data;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", oldData); });
    MainWindow window({});
    ResultsControl& results = window.results();
    EXPECT_TRUE(results.queuePanel()->isHidden());
    results.resultsAction()->trigger();
    ASSERT_NE(results.resultsWindow(), nullptr) << results.storeError().toStdString();
    EXPECT_TRUE(results.resultsWindow()->isVisible());
    EXPECT_EQ(results.resultsWindow()->message(), "0 runs");
    results.settingsAction()->trigger();
    ASSERT_NE(results.settingsDialog(), nullptr);
    EXPECT_TRUE(results.settingsDialog()->isVisible());
    EXPECT_TRUE(results.settingsDialog()
                    ->findChild<QLabel*>(QStringLiteral("localStore"))
                    ->text()
                    .startsWith(data.path()));
}

}  // namespace
}  // namespace vitalon
