// vitalon: monitor and test a serial ECG acquisition module.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "MainWindow.h"
#include "ModuleTestCommandLine.h"
#include "PortChoice.h"
#include "PulseProbe.h"
#include "RecordingControl.h"
#include "RecordingOptions.h"
#include "ResultsCommandLine.h"
#include "RunConditions.h"
#include "SerialDeviceIdentity.h"
#include "SqlResultsStore.h"
#include "Station.h"
#ifdef Q_OS_UNIX
#include "ServedModule.h"
#include "TerminationSignals.h"
#endif

int main(int argc, char** argv) {
#ifdef Q_OS_UNIX
    vitalon::ignoreFileSizeSignal();  // a file-size limit ends a write, not the program
#endif
    if (vitalon::asksForRepair(argc, argv)) {
        return vitalon::runRepair(argc, argv);  // no window, so no display needed
    }
    // The module test on the command line, the help and the version show no
    // window: no widgets, and the offscreen platform chosen here, which
    // outranks the environment's, so they need no display (over ssh, in a
    // package check) and no set-up by the user. The report's PDF needs fonts,
    // so a Gui application all the same.
    // The module test's own options never open the window either: without
    // --module-test they are refused.
    bool windowless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const auto named = [arg](std::string_view option) {
            return arg == option || (arg.starts_with(option) && arg.size() > option.size() &&
                                     arg[option.size()] == '=');
        };
        windowless = windowless || arg == "--help" || arg == "-h" || arg == "-?" ||
                     arg == "--help-all" || arg == "--version" || arg == "-v" ||
                     named("--module-test") || named("--serial") || named("--operator") ||
                     named("--limits") || named("--report-dir") || named("--demonstration") ||
                     named("--production") || named("--retest-reason") || named("--results") ||
                     named("--results-sync") || named("--results-db") || named("--since") ||
                     named("--until") || named("--check") || named("--format") ||
                     named("--station");
    }
    std::vector<char*> qtArgs(argv, argv + argc);
    char platformOption[] = "-platform";
    char offscreen[] = "offscreen";
    std::unique_ptr<QGuiApplication> application;
    if (windowless) {
        qtArgs.insert(qtArgs.begin() + 1, {platformOption, offscreen});
        argc = static_cast<int>(qtArgs.size());
        application = std::make_unique<QGuiApplication>(argc, qtArgs.data());
    } else {
        application = std::make_unique<QApplication>(argc, argv);
    }
    QGuiApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("vitalon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VITALON_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Monitor and test a TR71000/TR71010 ECG acquisition module on a serial port."));
    parser.addHelpOption();
    // Our own version option: it also names the Qt library the program runs on.
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Displays version information."));
    parser.addOption(versionOption);
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Map port number n (1-8) to a serial device, e.g. COM3=/dev/ttyUSB0. "
                       "Repeatable; when given, unnamed numbers have no device."),
        QStringLiteral("COMn=DEVICE"));
    parser.addOption(portOption);
    const QCommandLineOption simulateOption(
        QStringLiteral("simulate"),
        QStringLiteral("Start with a simulated module on COM1 (through a pseudo-terminal); "
                       "other numbers have a device only if --port names one."));
    parser.addOption(simulateOption);
    const QCommandLineOption noReconnectOption(
        QStringLiteral("no-reconnect"),
        QStringLiteral("Do not reopen a lost port by itself when its device comes back. For "
                       "this run only: the remembered choice of \"Reconnect Automatically\" "
                       "in the Port menu stays as it is."));
    parser.addOption(noReconnectOption);
    QCommandLineOption exitOnPulseOption(
        QStringLiteral("exit-on-pulse"),
        QStringLiteral("Print the first pulse rate above 0 shown, then quit."));
    exitOnPulseOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(exitOnPulseOption);
    const vitalon::RecordingOptions recordingOptions;
    recordingOptions.addTo(parser);
    const QCommandLineOption moduleTestOption(
        QStringLiteral("module-test"),
        QStringLiteral(
            "Run the module acceptance test without a window, report into the report "
            "folder and exit: 0 pass, 1 fail, 2 incomplete or could not run, 130 cancelled."));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
                                          QStringLiteral("The tested module's serial number."),
                                          QStringLiteral("SN"));
    const QCommandLineOption operatorOption(QStringLiteral("operator"),
                                            QStringLiteral("Who runs the module test."),
                                            QStringLiteral("NAME"));
    const QCommandLineOption limitsOption(
        QStringLiteral("limits"),
        QStringLiteral("The module test's limits file (default: the built-in limits)."),
        QStringLiteral("FILE"));
    const QCommandLineOption reportDirOption(
        QStringLiteral("report-dir"),
        QStringLiteral("Where the module test's report goes (default: the current directory)."),
        QStringLiteral("DIR"));
    const QCommandLineOption demonstrationOption(
        QStringLiteral("demonstration"),
        QStringLiteral("Let the module test run on --simulate or --replay; its report says "
                       "\"simulated module, not a module result\"."));
    const QCommandLineOption productionOption(
        QStringLiteral("production"),
        QStringLiteral("A production module test: needs --limits and a module on a port; "
                       "refuses --simulate, --replay and --demonstration."));
    const QCommandLineOption retestReasonOption(
        QStringLiteral("retest-reason"),
        QStringLiteral("Why a serial number that passed before is tested again; needed then, "
                       "and filed with the run."),
        QStringLiteral("TEXT"));
    const QCommandLineOption stationOption(
        QStringLiteral("station"),
        QStringLiteral("The test station's name in the module test's report (default: the "
                       "setting station/name, else the host name); with --results, only "
                       "that station's runs."),
        QStringLiteral("NAME"));
    parser.addOptions({moduleTestOption, serialOption, operatorOption, limitsOption,
                       reportDirOption, stationOption, demonstrationOption, productionOption,
                       retestReasonOption});
    const QCommandLineOption resultsOption(
        QStringLiteral("results"),
        QStringLiteral("Print the stored module tests and their checks (with --check, that "
                       "check's statistics) from this computer's results store, or from the "
                       "server given with --results-db, and exit: 0 printed, 2 could not."));
    const QCommandLineOption sinceOption(
        QStringLiteral("since"),
        QStringLiteral("With --results: runs started on or after DATE (2026-12-08 or "
                       "2026-12-08T14:30)."),
        QStringLiteral("DATE"));
    const QCommandLineOption untilOption(
        QStringLiteral("until"),
        QStringLiteral("With --results: runs started before the end of DATE (or before that "
                       "time)."),
        QStringLiteral("DATE"));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("With --results: the statistics of the check with this identifier, "
                       "per limits revision."),
        QStringLiteral("ID"));
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          QStringLiteral("With --results: csv (default) or json."),
                                          QStringLiteral("csv|json"));
    const QCommandLineOption resultsSyncOption(
        QStringLiteral("results-sync"),
        QStringLiteral("Send the runs queued for the results server and exit: 0 all sent, 1 "
                       "some still queued, 2 could not run."));
    const QCommandLineOption resultsDbOption(
        QStringLiteral("results-db"),
        QStringLiteral("The shared results server, postgresql://USER[:PASSWORD]@HOST[:PORT]/DB "
                       "(remembered; empty: none). Runs are always kept on this computer "
                       "first."),
        QStringLiteral("URL"));
    parser.addOptions({resultsOption, sinceOption, untilOption, checkOption, formatOption,
                       resultsSyncOption, resultsDbOption});
    parser.process(app);
    if (parser.isSet(versionOption)) {
        std::printf("vitalon %s (Qt %s)\n", VITALON_VERSION, qVersion());
        return 0;
    }
    const bool moduleTest = parser.isSet(moduleTestOption);
    const bool resultsQuery = parser.isSet(resultsOption);
    const bool resultsSync = parser.isSet(resultsSyncOption);
    if (int(moduleTest) + int(resultsQuery) + int(resultsSync) > 1) {
        std::fprintf(stderr, "vitalon: give one of --module-test, --results and --results-sync\n");
        return 2;
    }
    for (const QCommandLineOption& option :
         {operatorOption, limitsOption, reportDirOption, demonstrationOption, productionOption,
          retestReasonOption}) {
        if (!moduleTest && parser.isSet(option)) {
            std::fprintf(stderr, "vitalon: --%s needs --module-test\n",
                         qPrintable(option.names().constFirst()));
            return 2;
        }
    }
    // A serial number and a station name say what a test files, or which
    // filed runs to print.
    for (const QCommandLineOption& option : {serialOption, stationOption}) {
        if (!moduleTest && !resultsQuery && parser.isSet(option)) {
            std::fprintf(stderr, "vitalon: --%s needs --module-test or --results\n",
                         qPrintable(option.names().constFirst()));
            return 2;
        }
    }
    for (const QCommandLineOption& option : {sinceOption, untilOption, checkOption, formatOption}) {
        if (!resultsQuery && parser.isSet(option)) {
            std::fprintf(stderr, "vitalon: --%s needs --results\n",
                         qPrintable(option.names().constFirst()));
            return 2;
        }
    }
    std::optional<QString> givenServer;
    if (parser.isSet(resultsDbOption)) {
        givenServer = parser.value(resultsDbOption);
    }
    if (resultsQuery || resultsSync || (givenServer && !moduleTest)) {
        vitalon::ResultsCommand command;
        command.query = resultsQuery;
        command.sync = resultsSync;
        command.server = givenServer;
        command.filter.serialNumber = parser.value(serialOption);
        command.filter.since = parser.value(sinceOption);
        command.filter.until = parser.value(untilOption);
        command.filter.station = parser.value(stationOption);
        command.filter.checkId = parser.value(checkOption);
        if (parser.isSet(formatOption)) {
            command.filter.format = parser.value(formatOption);
        }
        return vitalon::runResultsCommand(command);
    }

    std::optional<vitalon::PortDevice> com1;  // the module this program serves itself
    const bool replay = parser.isSet(recordingOptions.replay);
    const bool simulate = parser.isSet(simulateOption) || replay;
    vitalon::analysis::RunConditions runConditions;
    runConditions.simulatedModule = simulate;
    runConditions.demonstration = parser.isSet(demonstrationOption);
    runConditions.production = parser.isSet(productionOption);
    runConditions.builtInLimits = !parser.isSet(limitsOption);
    if (moduleTest) {
        // Before a simulated module or a replay is started for nothing.
        if (const std::string problem = vitalon::analysis::commandLineRunProblem(runConditions);
            !problem.empty()) {
            std::fprintf(stderr, "vitalon: %s\n", problem.c_str());
            return 2;
        }
    }
#ifdef Q_OS_UNIX
    std::unique_ptr<vitalon::ServedModule> served;
    if (replay && parser.isSet(simulateOption)) {
        std::fprintf(stderr, "vitalon: --replay and --simulate both serve COM1; give one\n");
        return 2;
    }
    if (simulate) {
        try {
            std::vector<std::string> notes;
            served = replay ? vitalon::ServedModule::replay(
                                  parser.value(recordingOptions.replay).toStdString(), notes)
                            : vitalon::ServedModule::simulation();
            for (const std::string& note : notes) {
                std::fprintf(stderr, "vitalon: %s\n", note.c_str());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vitalon: %s\n", e.what());
            return 1;
        }
        com1 = served->device();
    }
#else
    if (simulate) {
        std::fprintf(stderr,
                     "vitalon: --simulate and --replay need pseudo-terminals, which this system "
                     "lacks\n");
        return 1;
    }
#endif
    std::vector<std::string> portOptions;
    for (const QString& value : parser.values(portOption)) {
        portOptions.push_back(value.toStdString());
    }
    vitalon::PortAssignment ports;
    try {
        ports = vitalon::choosePorts(portOptions, com1);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vitalon: %s\n", e.what());
        return 2;
    }
    const bool followsPortList = vitalon::numbersFollowTheSystem(portOptions, com1);
    if (moduleTest) {
        vitalon::Station station(std::make_unique<vitalon::QtSerialLink>(),
                                 std::make_unique<vitalon::SerialDeviceIdentityProvider>(),
                                 std::move(ports));
        station.reconnect().setFollowsPortList(followsPortList);
        if (parser.isSet(noReconnectOption)) {
            station.reconnect().disableForThisRun();
        }
        if (com1) {
            station.setSimulatedDevice(com1->path);  // a test on it judges no module
        }
        // Every run is filed here before its verdict is printed: a store that
        // cannot take it refuses the run before the module is tested.
        vitalon::results::SqlResultsStore::Opened local =
            vitalon::results::SqlResultsStore::openLocal(vitalon::results::defaultLocalStorePath());
        if (!local.store || !local.store->writable()) {
            std::fprintf(stderr, "vitalon: the local results store cannot take runs: %s\n",
                         (local.store ? local.store->problem() : local.error).c_str());
            return 2;
        }
        const vitalon::ServerChoice server = vitalon::chooseResultsServer(givenServer);
        if (!server.error.empty()) {
            std::fprintf(stderr, "vitalon: --results-db: %s\n", server.error.c_str());
            return 2;
        }
        vitalon::results::SqlResultsStore* store = local.store.get();
        station.setResultsStore([store] { return store; });
        vitalon::ModuleTestOptions options{parser.value(serialOption), parser.value(operatorOption),
                                           parser.value(limitsOption),
                                           parser.value(reportDirOption), runConditions};
        options.retestReason = parser.value(retestReasonOption);
        options.station = parser.value(stationOption);
        options.resultsStore = store;
        const int exitCode = vitalon::runModuleTestFromCommandLine(station, options);
        // Sent after the verdict: a server that is slow or down costs the
        // test nothing, and the queue's length is said.
        if (server.address) {
            vitalon::printed(
                vitalon::sendResultsQueue(*store, *server.address, vitalon::kServerConnectSeconds));
        }
        return exitCode;
    }

    vitalon::MainWindow window(std::move(ports));
    vitalon::Station& station = window.station();
    station.reconnect().setFollowsPortList(followsPortList);
    if (parser.isSet(noReconnectOption)) {
        station.reconnect().disableForThisRun();
    }
#ifdef Q_OS_UNIX
    if (served) {
        served->serve(station);
        if (served->isReplay()) {
            window.recording().setReplay(
                QFileInfo(parser.value(recordingOptions.replay)).fileName(), served->replayRate());
        }
    }
    const vitalon::TerminationSignals terminationSignals([&window] { window.quit(); });
#endif
    std::unique_ptr<vitalon::PulseProbe> pulseProbe;
    if (parser.isSet(exitOnPulseOption)) {
        pulseProbe = std::make_unique<vitalon::PulseProbe>(window.layout().pulseLabel,
                                                           [&window] { window.quit(); });
    }
    window.start();
    if (parser.isSet(recordingOptions.record)) {
        station.recordFromStartUp(
            QFileInfo(parser.value(recordingOptions.record)).absoluteFilePath().toStdString());
    }
    window.show();
    return QCoreApplication::exec();
}
