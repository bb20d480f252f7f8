#ifndef GATEWAYOPTIONS_H
#define GATEWAYOPTIONS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The gateway's command line, checked: what it connects to, what it calls
// its crate, and how it treats commands.
struct GatewayOptions
{
    // The process's exit codes, one per kind of failure at start.
    enum ExitCode {
        Success = 0,
        UsageError = 2,            // an option is missing, unknown or malformed
        ControllerUnusable = 3,    // the back-end's vendor library is missing or broken
        BrokerUnreachable = 4,     // no broker answers at the address
        CredentialsRefused = 5,    // the broker refused the user name or password
        BrokerError = 6,           // TLS files, or another error of the broker connection
        MetricsUnavailable = 7     // the metrics port cannot be listened on
    };

    QString brokerHost = QStringLiteral("localhost");
    int brokerPort = 1883;
    bool tls = false;
    QString site = QStringLiteral("lab");
    QString crate;                 // the host name unless given
    QString username;
    QString passwordFile;
    QByteArray password;           // the first line of the password file
    QString tlsCaFile;
    double rate = 5.0;             // messages per value per second, at most
    bool readOnly = false;
    int metricsPort = 0;           // 0: no metrics
    QString controller;            // VM-USB, V1718, OPC or SNMP; empty: the settings decide

    // "orvo/SITE/CRATE"
    QString topicRoot() const { return QStringLiteral("orvo/%1/%2").arg(site, crate); }

    // Parses the arguments (the program name first). Answers false with
    // *error saying why; *exitNow is set (and true answered) for --help and
    // --version, whose text is in *error.
    static bool parse(const QStringList &arguments, GatewayOptions *options, QString *error, bool *exitNow);
    static QString usage();
};

#endif // GATEWAYOPTIONS_H
