#ifndef METRICSSERVER_H
#define METRICSSERVER_H

#include <QHttpServer>
#include <QObject>

#include <functional>

#include "metricstext.h"

// GET /metrics in the Prometheus text format, on every address of the host
// (a Prometheus server scrapes it from elsewhere). Nothing else is served.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    using Source = std::function<MetricsSnapshot()>;

    explicit MetricsServer(Source source, QObject *parent = nullptr);

    // False when the port cannot be listened on; *error says why.
    bool listen(int port, QString *error);

private:
    Source m_source;
    QHttpServer m_server;
};

#endif // METRICSSERVER_H
