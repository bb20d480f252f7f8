#ifndef METRICSTEXT_H
#define METRICSTEXT_H

#include "channelstate.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What the gateway knows at one moment, for Prometheus.
struct MetricsSnapshot
{
    struct Channel
    {
        QString module;    // the serial number (the topic level)
        int channel = 0;
        ChannelState state;
    };
    struct Module
    {
        QString module;
        bool answering = false;
        bool wordsRead = false;   // status words and temperature are a reading
        quint32 status = 0;
        quint32 eventStatus = 0;
        double temperature = 0;
    };

    QString site;
    QString crate;
    QList<Channel> channels;   // of the modules that answer
    QList<Module> modules;
    quint64 refreshPasses = 0;
    quint64 failedReads = 0;
    qint64 busCycles = -1;     // -1: no VME bus (OPC, MPOD): not shown
    quint64 published = 0;
    quint64 dropped = 0;
    int queued = 0;
    quint64 commandsTaken = 0;
    quint64 commandsRefused = 0;
    bool brokerConnected = false;
};

// The snapshot in the Prometheus text exposition format (version 0.0.4).
QByteArray prometheusText(const MetricsSnapshot &snapshot);

#endif // METRICSTEXT_H
