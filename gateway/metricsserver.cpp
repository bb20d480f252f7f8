/*
 * Serves the single route GET /metrics: every request asks the source for a fresh snapshot and
 * renders it with prometheusText.
 */
#include "metricsserver.h"

#include <QHostAddress>
#include <QHttpServerResponse>

MetricsServer::MetricsServer(Source source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    m_server.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [this]() {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   prometheusText(m_source()));
    });
}

bool MetricsServer::listen(int port, QString *error)
{
    // QHttpServer::listen answers the bound port, or 0 when binding fails.
    if (m_server.listen(QHostAddress::Any, quint16(port)) == 0) {
        *error = QStringLiteral("The metrics port %1 cannot be listened on (in use, or not allowed).").arg(port);
        return false;
    }
    return true;
}
