#include "CliStartup.h"

#include "StartupPlatform.h"

#include "CliCommand.h"
#include "CliLog.h"
#include "CliOutput.h"
#include "TerminationSignals.h"

#include <HEnvironment.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <csignal>

#if defined(__GLIBC__)
#  include <malloc.h>
#endif

// --- start-up --------------------------------------------------------------

namespace {

// The language the window shows: its "language" setting, else the
// environment file's, else the system's ("en" for none or "C").
QString windowLanguage()
{
    // The window's settings (the names HEnvironment::initialize gave).
    const QString chosen[] = {
        QSettings().value(QStringLiteral("language")).toString(),
        // The environment file's option: with no choice option named, the
        // plain one.
        HEnvironment::varChoice(QStringLiteral("language"), QString()).toString(),
        QLocale::system().name(),
    };
    for (const QString &language : chosen) {
        if (!language.isEmpty())
            return language == QLatin1String("C") ? QStringLiteral("en") : language;
    }
    return QStringLiteral("en");
}

// The catalog of `language` ("pt_BR", else "pt"), which holds the page
// texts that the command line prints too; none of another language, and
// not the bare catalog without a language.
void installCatalog(const QString &language)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    QStringList parts = language.split(QLatin1Char('_'));
    for (; !parts.isEmpty(); parts.removeLast()) {
        const QString name = cliApplicationName() + QLatin1Char('_') + parts.join(QLatin1Char('_'));
        if (translator->load(name, QStringLiteral(":/translations"), QStringLiteral("\x01"))) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

// The log the window writes too, in the data folder; empty when that
// cannot be written (it has been said already).
QString sharedLogFilePath()
{
    const QString folder = HEnvironment::dataDirPath();
    if (folder.isEmpty() || !QFileInfo(folder).isWritable())
        return {};
    return folder + QLatin1Char('/') + cliApplicationName() + QStringLiteral(".log");
}

QString commandHelp()
{
    return QStringLiteral(
        "Commands:\n"
        "  list                  each camera of the product: node, USB ids, mode, firmware version\n"
        "  check                 ask the update service; say whether the offer is newer than the camera's\n"
        "  download              fetch, verify and store the offered firmware (the window's store)\n"
        "  update [--file PATH]  flash the stored firmware, or the given file\n"
        "  factory-reset --yes   flash the factory image carried by the program\n");
}

// What is wrong with a parsed command line, or "" when nothing is.
QString misuse(const CliOptions &options, const QStringList &positional, bool fileGiven, bool deviceGiven)
{
    static const QStringList commands{QStringLiteral("list"), QStringLiteral("check"), QStringLiteral("download"),
                                      QStringLiteral("update"), QStringLiteral("factory-reset")};
    if (options.command.isEmpty())
        return QStringLiteral("No command given.");
    if (!commands.contains(options.command))
        return QStringLiteral("Unknown command \"%1\".").arg(options.command);
    if (positional.size() > 1)
        return QStringLiteral("Unexpected argument \"%1\".").arg(positional.at(1));
    if (fileGiven && options.command != QLatin1String("update"))
        return QStringLiteral("--file belongs to the update command.");
    if (options.yes && options.command != QLatin1String("factory-reset"))
        return QStringLiteral("--yes belongs to the factory-reset command.");
    if (fileGiven && options.file.isEmpty())
        return QStringLiteral("--file needs a path.");
    // An unset variable in a script ("--device $CAM") must not fall back to
    // the only camera.
    if (deviceGiven && options.device.isEmpty())
        return QStringLiteral("--device needs a camera node (such as /dev/video0).");
    return {};
}

// The bytes of the last --file value as they came in argv: a name that is
// not valid in the locale's encoding does not survive QString, and the
// command opens such a file by these bytes.
QByteArray rawFileArgument(int argc, char **argv)
{
    QByteArray value;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            break;
        if (arg == "--file" && i + 1 < argc)
            value = argv[++i];
        else if (arg.startsWith("--file="))
            value = arg.mid(7);
    }
    return value;
}

// The exit code once the results are flushed: a result that a script would
// read and that could not be written (a full disk, a closed pipe) is no
// success; a failure keeps its own code.
int finishedExitCode(CliExitCode code)
{
    if (!CliOutput::finishResults() && (code == CliExitCode::Ok || code == CliExitCode::UpdateAvailable)) {
        CliOutput::err(QStringLiteral("The result could not be written to standard output."));
        return int(CliExitCode::Error);
    }
    return int(code);
}

} // namespace

int vfuRunCommandLine(int &argc, char **argv)
{
#if defined(__GLIBC__)
    // A download streams through blocks of a few hundred KiB handed between
    // threads (the network's and the digests'). glibc raises its mmap
    // threshold as such blocks are freed and stops trimming its arenas to
    // match, so each thread's arena keeps what it once held, resident for
    // the rest of the run. A fixed threshold keeps the trimming (freed
    // blocks go back to the system), and at 1 MiB the blocks still come from
    // the arenas, without a page fault per block.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
    CliOutput::reserveStandardOutput();
    // Standard error is for progress and results; the log goes to the log
    // file only, unless asked for. Decided before anything logs.
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || qstrcmp(argv[i], "--verbose") == 0;
    CliLog::install(verbose);
#if defined(SIGPIPE)
    // A closed pipe on standard output is a result that could not be
    // written (finishedExitCode), not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    vfuInitializeProcess();
    QCoreApplication application(argc, argv);
    // The window's names: the same settings, data folder and store.
    HEnvironment::initialize(cliApplicationName(), cliApplicationName(), cliApplicationVersion());
    CliLog::openFile(sharedLogFilePath());
    installCatalog(windowLanguage());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Updates the firmware of the Vistrel camera from a terminal or a script."));
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list, check, download, update or factory-reset"));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
                                          QStringLiteral("The camera (its node, such as /dev/video0) when more than one "
                                                         "is plugged in."),
                                          QStringLiteral("NODE"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object as the result."));
    const QCommandLineOption fileOption(QStringLiteral("file"), QStringLiteral("update: flash this firmware file."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption yesOption(QStringLiteral("yes"), QStringLiteral("factory-reset: confirm the reset."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Also print the log on standard error."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("No progress on standard error (results and errors stay)."));
    // Our own help option: Qt's also lists --help-all, whose Qt options this
    // program has no use for.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    parser.addOptions({deviceOption, jsonOption, fileOption, yesOption, verboseOption, quietOption, helpOption});
    const QCommandLineOption versionOption = parser.addVersionOption();

    const bool parsed = parser.parse(QCoreApplication::arguments());
    if (parsed && parser.isSet(helpOption)) {
        // The program by the name it was started as, not its whole path.
        QString help = parser.helpText();
        const QString invoked = QCoreApplication::arguments().value(0);
        const QString usage = QStringLiteral("Usage: ") + invoked;
        if (help.startsWith(usage))
            help.replace(0, usage.size(), QStringLiteral("Usage: ") + QFileInfo(invoked).fileName());
        CliOutput::out(help + QLatin1Char('\n') + commandHelp() + QLatin1Char('\n') + cliExitCodeHelp());
        return finishedExitCode(CliExitCode::Ok);
    }
    if (parsed && parser.isSet(versionOption)) {
        CliOutput::out(QStringLiteral("vistrel-fwupdate %1").arg(cliApplicationVersion()));
        return finishedExitCode(CliExitCode::Ok);
    }

    CliOptions options;
    options.json = parser.isSet(jsonOption);
    options.device = parser.value(deviceOption);
    options.file = parser.value(fileOption);
    options.fileBytes = rawFileArgument(argc, argv);
    options.yes = parser.isSet(yesOption);
    options.quiet = parser.isSet(quietOption);
    CliOutput::setQuiet(options.quiet);
    const QStringList positional = parser.positionalArguments();
    options.command = positional.value(0);

    const QString usageError =
        parsed ? misuse(options, positional, parser.isSet(fileOption), parser.isSet(deviceOption)) : parser.errorText();
    if (!usageError.isEmpty()) {
        if (options.json) {
            QJsonObject object{{QStringLiteral("command"), options.command},
                               {QStringLiteral("exitCode"), int(CliExitCode::Usage)},
                               {QStringLiteral("result"), cliExitCodeName(CliExitCode::Usage)},
                               {QStringLiteral("message"), usageError}};
            CliOutput::json(object);
        }
        CliOutput::err(usageError + QStringLiteral(" See vistrel-fwupdate --help."));
        return finishedExitCode(CliExitCode::Usage);
    }

    CliExitCode exitCode = CliExitCode::Ok;
    {
        // The command exists: misuse() accepted its name.
        const std::unique_ptr<CliCommand> command = CliCommand::create(options);
        TerminationSignals *signals_ = TerminationSignals::install(command.get());
        QObject::connect(signals_, &TerminationSignals::received, command.get(), &CliCommand::stop);
        exitCode = command->run();
    }
    return finishedExitCode(exitCode);
}
