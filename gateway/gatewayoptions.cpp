/*
 * Turns the gateway's command line into a checked GatewayOptions. parse walks the arguments once,
 * keeping each option's text in a local result, and only after the loop checks the broker address,
 * the topic levels, the rate, the metrics port, the controller name and the password file, in that
 * order. The caller's options are assigned only when every check passes, so a refusal leaves them
 * untouched. usage gives the text that --help returns.
 */
#include "gatewayoptions.h"

#include <QFile>
#include <QHostInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// The text of --help; its defaults and exit codes have to agree with GatewayOptions and the checks
// in parse.
const char UsageText[] =
    "Usage: orvo-hv-gateway [OPTION]...\n"
    "\n"
    "Puts one crate of HV modules on an MQTT broker: every channel of every module\n"
    "published, commands taken from the clients the broker lets publish them.\n"
    "\n"
    "  --broker URL           mqtt://HOST:PORT or mqtts://HOST:PORT (default mqtt://localhost:1883)\n"
    "  --site NAME            the site in the topics (default lab)\n"
    "  --crate NAME           the crate in the topics (default the host name)\n"
    "  --username NAME        the user name at the broker\n"
    "  --password-file FILE   the password at the broker: the first line of FILE\n"
    "  --tls-ca FILE          the certificate authority of an mqtts:// broker\n"
    "                         (default the system's)\n"
    "  --rate HZ              at most this many messages per value and second (default 5)\n"
    "  --read-only            refuse every command\n"
    "  --metrics-port PORT    answer GET /metrics for Prometheus on this port (0: off, default)\n"
    "  --controller NAME      VM-USB, V1718, OPC or SNMP (default: the settings file's)\n"
    "  --help                 show this text and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Topics under orvo/SITE/CRATE: status, modules, alarms, SERIAL/state, SERIAL/CH/state;\n"
    "commands on SERIAL/set and SERIAL/CH/set (MQTT 5 response topic and correlation data).\n"
    "Settings: ~/.config/Orvotronik/orvocontrol.ini\n"
    "Exit codes: 2 usage, 3 controller library, 4 broker unreachable, 5 credentials refused,\n"
    "6 other broker error, 7 metrics port.\n";

// A topic level must be neither empty nor hold a level separator or a wildcard.
bool isTopicLevel(const QString &name)
{
    // A NUL character is refused too, since MQTT does not allow it in topic names.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('+'))
            && !name.contains(QLatin1Char('#')) && !name.contains(QChar(0));
}

// The spellings --controller is matched against, ignoring case; parse replaces the user's spelling
// with the one listed here, so main can compare exactly against "OPC" and "SNMP".
const QStringList Controllers = { QStringLiteral("VM-USB"), QStringLiteral("V1718"), QStringLiteral("OPC"),
                                  QStringLiteral("SNMP") };

} // namespace

QString GatewayOptions::usage()
{
    return QString::fromLatin1(UsageText);
}

bool GatewayOptions::parse(const QStringList &arguments, GatewayOptions *options, QString *error, bool *exitNow)
{
    *exitNow = false;
    // Starts at the struct's defaults; options that are not given keep them.
    GatewayOptions result;
    // Kept as text until the loop ends, so a later --broker replaces an earlier one and only the
    // last is checked.
    QString broker = QStringLiteral("mqtt://localhost:1883");
    // Rate and metrics port are also converted after the loop; empty text means the option was not
    // given and the default stays.
    QString rate;
    QString metricsPort;
    // Tells an explicit --crate, even an empty one, from none: "--crate=" is then refused by the
    // topic-level check instead of being replaced by the host name.
    bool crateGiven = false;

    // Starts at 1 because the first argument is the program name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // --help and --version answer at once, so the arguments after them are not checked at all.
        if (argument == QLatin1String("--help")) {
            *error = usage();
            *exitNow = true;
            return true;
        }
        if (argument == QLatin1String("--version")) {
            *error = QStringLiteral("orvo-hv-gateway %1\n").arg(QLatin1String(ORVO_VERSION));
            *exitNow = true;
            return true;
        }
        if (argument == QLatin1String("--read-only")) {
            result.readOnly = true;
            continue;
        }
        // Every other option takes a value, as "--name value" or "--name=value".
        QString name = argument;
        QString value;
        const int equals = argument.indexOf(QLatin1Char('='));
        // "--rate=2.5" splits into name "--rate" and value "2.5"; "--rate 2.5" takes the next
        // argument as the value and skips it. The next argument is taken even when it begins with
        // "--", and a bare word also takes the next argument but then matches no option and is
        // refused as unknown.
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("%1 needs a value.").arg(argument);
            return false;
        }
        if (name == QLatin1String("--broker"))
            broker = value;
        else if (name == QLatin1String("--site"))
            result.site = value;
        else if (name == QLatin1String("--crate")) {
            result.crate = value;
            crateGiven = true;
        } else if (name == QLatin1String("--username"))
            result.username = value;
        else if (name == QLatin1String("--password-file"))
            result.passwordFile = value;
        else if (name == QLatin1String("--tls-ca"))
            result.tlsCaFile = value;
        else if (name == QLatin1String("--rate"))
            rate = value;
        else if (name == QLatin1String("--metrics-port"))
            metricsPort = value;
        else if (name == QLatin1String("--controller"))
            result.controller = value;
        else if (name == QLatin1String("--password")) {
            *error = QStringLiteral("A password is not taken on the command line (other users see it in the "
                                    "process list): give it in a file with --password-file.");
            return false;
        } else {
            *error = QStringLiteral("Unknown option %1 (see --help).").arg(argument);
            return false;
        }
    }

    // StrictMode makes malformed text invalid rather than corrected. Besides the scheme and a
    // host, the address may have no path beyond a single slash and no user info, so credentials
    // can come only from --username and --password-file.
    const QUrl url(broker, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
            || url.host().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/"))
            || !url.userInfo().isEmpty()) {
        *error = QStringLiteral("--broker %1 is no broker address: give mqtt://HOST:PORT or mqtts://HOST:PORT.")
                .arg(broker);
        return false;
    }
    result.tls = scheme == QLatin1String("mqtts");
    result.brokerHost = url.host();
    result.brokerPort = url.port(result.tls ? 8883 : 1883);
    if (result.brokerPort <= 0 || result.brokerPort > 65535) {
        *error = QStringLiteral("--broker %1: the port is outside 1...65535.").arg(broker);
        return false;
    }
    // A certificate authority only makes sense for a TLS connection.
    if (!result.tlsCaFile.isEmpty() && !result.tls) {
        *error = QStringLiteral("--tls-ca is for an mqtts:// broker.");
        return false;
    }

    if (!crateGiven)
        result.crate = QHostInfo::localHostName();
    // The host name is checked as well, since it becomes a topic level.
    if (!isTopicLevel(result.site) || !isTopicLevel(result.crate)) {
        *error = QStringLiteral("--site and --crate are one topic level each: not empty, and without '/', '+' or '#'.");
        return false;
    }

    if (!rate.isEmpty()) {
        bool ok = false;
        // Any non-finite value is refused, as are 0 and values above 1000; "0.5" allows one
        // message per value every 2 s.
        result.rate = rate.toDouble(&ok);
        if (!ok || !std::isfinite(result.rate) || result.rate <= 0 || result.rate > 1000) {
            *error = QStringLiteral("--rate %1 is no rate: give messages per second, above 0 and at most 1000.")
                    .arg(rate);
            return false;
        }
    }
    if (!metricsPort.isEmpty()) {
        bool ok = false;
        // 0 is accepted and means no metrics server, the same as leaving the option out.
        result.metricsPort = metricsPort.toInt(&ok);
        if (!ok || result.metricsPort < 0 || result.metricsPort > 65535) {
            *error = QStringLiteral("--metrics-port %1 is no port (0 to 65535).").arg(metricsPort);
            return false;
        }
    }
    if (!result.controller.isEmpty()) {
        const auto known = std::find_if(Controllers.begin(), Controllers.end(), [&](const QString &controller) {
            return controller.compare(result.controller, Qt::CaseInsensitive) == 0;
        });
        if (known == Controllers.end()) {
            *error = QStringLiteral("--controller %1 is none of VM-USB, V1718, OPC, SNMP.").arg(result.controller);
            return false;
        }
        // "v1718" is stored as "V1718".
        result.controller = *known;
    }

    // The file is read here, at parse time, so an unreadable or empty file is a usage error. Only
    // a bounded first line is taken: trailing CR and LF are stripped, so a file with Windows line
    // endings gives the same password, while spaces and tabs stay part of it.
    if (!result.passwordFile.isEmpty()) {
        if (result.username.isEmpty()) {
            *error = QStringLiteral("--password-file needs --username.");
            return false;
        }
        QFile file(result.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("The password file %1 cannot be read: %2.").arg(result.passwordFile, file.errorString());
            return false;
        }
        QByteArray line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            *error = QStringLiteral("The password file %1 holds no password on its first line.").arg(result.passwordFile);
            return false;
        }
        // Kept as raw bytes, without decoding.
        result.password = line;
    }
    *options = result;
    return true;
}
