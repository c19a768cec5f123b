/*
 * Turns the command line into a plain result structure and supplies the help text, without needing
 * an application object. The argc/argv form only converts the strings and passes them to the list
 * form, which scans from left to right. The first argument it cannot accept sets the error text
 * and ends the scan, so what was read before it stays in the result. Nothing is printed or acted
 * on here; that is left to the caller.
 */
#include "app/CommandLine.h"

namespace kelvarin {

CommandLine parseCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(arguments);
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // The index is advanced inside the body as well, when an option takes the next argument as its
    // value. If an option is repeated the last one wins: "--config a --config b" gives b.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--headless")) {
            line.headless = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            line.help = true;
        } else if (arg == QLatin1String("--version")) {
            line.version = true;
        } else if (arg == QLatin1String("--config")) {
            // A missing value and an empty one are refused alike, because an empty configPath
            // already means the default place. A value that starts with a dash is taken as the
            // path.
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                line.error = QStringLiteral("--config needs the path of a settings file");
                return line;
            }
            line.configPath = arguments[++i];
        } else if (arg.startsWith(QLatin1String("--config="))) {
            // The prefix "--config=" is 9 characters long, so "--config=/tmp/a.ini" leaves
            // "/tmp/a.ini".
            line.configPath = arg.mid(9);
            if (line.configPath.isEmpty()) {
                line.error = QStringLiteral("--config needs the path of a settings file");
                return line;
            }
        } else if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            line.error = QStringLiteral("unexpected argument '%1'").arg(arg);
            return line;
        }
        // Other options (Qt's own, such as -platform) are left to the application object.
    }
    return line;
}

QString usageText() {
    return QStringLiteral(
        "Usage: kelvarin [--headless] [--config PATH]\n"
        "\n"
        "Switches the weighbridge's four traffic lights, polls the weighing indicator on the\n"
        "serial line and answers the site's software over HTTP.\n"
        "\n"
        "  --headless     run without a window: the operator log goes to standard output,\n"
        "                 errors to standard error, the weight is polled from the start;\n"
        "                 SIGTERM or SIGINT end the program\n"
        "  --config PATH  read and write this settings file (created with defaults when\n"
        "                 missing) instead of config.ini beside the executable, or of\n"
        "                 $XDG_CONFIG_HOME/kelvarin/config.ini (~/.config/...) when the\n"
        "                 executable's folder cannot be written (an installed program)\n"
        "  --help         print this text and exit\n"
        "  --version      print the version and exit\n"
        "\n"
        "The light pictures are read beside the executable, or from ../share/kelvarin when\n"
        "they are not there. The manual: man kelvarin, or \"Справка\" in the window.\n");
}

} // namespace kelvarin
