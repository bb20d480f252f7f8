/*
 * Decides whether a channel's new values are news to subscribers and turns them into the JSON
 * payload. Set and nominal values are compared through SetValueRule::sameValue, and status,
 * control and switch are compared exactly. Measured values count only once they move beyond a
 * deadband relative to the nominal.
 */
#include "channelstate.h"

#include "setvaluerule.h"

#include <cmath>

namespace {

bool movedBeyond(double now, double before, double nominal)
{
    // With a 3000 V nominal the deadband is 0.6 V: a move from 1000.0 to 1000.5 V is not reported,
    // a move to 1000.7 V is. With a zero nominal any move counts.
    return std::fabs(now - before) > ChannelState::MeasuredDeadband * std::fabs(nominal);
}

} // namespace

bool ChannelState::differsFrom(const ChannelState &published) const
{
    using SetValueRule::sameValue;
    return !sameValue(voltageSet, published.voltageSet) || !sameValue(currentSet, published.currentSet)
            || !sameValue(voltageNominal, published.voltageNominal)
            || !sameValue(currentNominal, published.currentNominal)
            || status != published.status || control != published.control || on != published.on
            || movedBeyond(voltageMeasured, published.voltageMeasured, voltageNominal)
            || movedBeyond(currentMeasured, published.currentMeasured, currentNominal);
}

QJsonObject ChannelState::toJson() const
{
    // "answering" is always true here; the not-answering message is a separate payload built by
    // the gateway.
    return QJsonObject {
        { QStringLiteral("answering"), true },
        { QStringLiteral("Vset"), voltageSet },
        { QStringLiteral("Vmeas"), voltageMeasured },
        { QStringLiteral("Iset"), currentSet },
        { QStringLiteral("Imeas"), currentMeasured },
        { QStringLiteral("Vnom"), voltageNominal },
        { QStringLiteral("Inom"), currentNominal },
        { QStringLiteral("status"), qint64(status) },
        { QStringLiteral("control"), qint64(control) },
        { QStringLiteral("on"), on },
    };
}
