#ifndef GATEWAYCOMMANDS_H
#define GATEWAYCOMMANDS_H

#include "writetarget.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

class BaseModule;
class Session;

// The commands a client may give a module or one of its channels, in JSON:
// {"Vset": volts}, {"Iset": amperes}, {"on": bool}, {"emergencyOff": bool},
// {"clearEvents": true}; one key per message. Each goes to the module the
// way the window's command goes: through the session's lock, only while
// its target (module, channel, units) still holds, set values within
// 0...nominal, every write's status checked, switch-offs read back by the
// session. The answer comes when what was written has been read back.
class GatewayCommands
{
public:
    // The module a command is for, as the gateway last read it.
    struct Target
    {
        QPointer<BaseModule> module;
        WriteTarget target;   // channel -1: the module as a whole
        int channels = 0;
        bool answering = false;
    };

    // Read-back polls, each after a pause that lets the event loop run: the
    // OPC server hands on a write with its next update.
    static constexpr int ReadBackPolls = 100;
    static constexpr int ReadBackPause = 10;   // ms

    explicit GatewayCommands(Session &session) : m_session(session) {}

    // {"ok": true, ...values read back} or {"ok": false, "error": "..."}.
    QJsonObject run(const Target &target, const QByteArray &payload);

    // {"ok": false, "error": text}
    static QJsonObject refusal(const QString &error);

private:
    Session &m_session;
};

#endif // GATEWAYCOMMANDS_H
