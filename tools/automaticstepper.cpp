#include "automaticstepper.h"

#include "setvaluerule.h"

#include "basemodule.h"
#include "decimalvalue.h"
#include "moduleprofile.h"
#include "session.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace {

QString shortest(double value)
{
    return QString::number(decimalValue(float(value)), 'g', QLocale::FloatingPointShortest);
}

QString now()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

AutomaticStepper::AutomaticStepper(Session *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
}

AutomaticStepper::~AutomaticStepper() = default;

AutomaticStepper::Next AutomaticStepper::nextDemand(double base, bool directionUp, const Settings &settings)
{
    Next next;
    next.directionUp = directionUp;
    if (directionUp) {
        next.demand = base + settings.increment;
        if (next.demand >= settings.upperLimit) {
            next.demand = settings.upperLimit;
            next.directionUp = false;
        }
    } else {
        next.demand = base - settings.increment;
        if (next.demand <= settings.lowerLimit) {
            next.demand = settings.lowerLimit;
            next.directionUp = true;
        }
    }
    return next;
}

int AutomaticStepper::checkDelay(int intervalMs)
{
    return qMax(intervalMs - CheckLead, MinimumCheckDelay);
}

bool AutomaticStepper::deviates(double setValue, double demand)
{
    return std::fabs(setValue - demand) > qMax(DeviationTolerance, RelativeTolerance * std::fabs(demand));
}

bool AutomaticStepper::step(const Settings &settings, int row)
{
    if (settings.lowerLimit > settings.upperLimit) {
        emit logLine(tr("%1: No step: the lower limit (%2 V) is above the upper limit (%3 V).")
                     .arg(now(), shortest(settings.lowerLimit), shortest(settings.upperLimit)));
        return false;
    }
    BaseModule *current = m_session->currentModule();
    if (!current || m_session->modules().isEmpty()) {
        emit logLine(tr("%1: No step: there is no module.").arg(now()));
        return false;
    }
    int channels = 0;
    double base = 0;
    m_session->onModule(current, [&](BaseModule &module) {
        channels = module.channelNumber();
        if (row >= 0 && row < channels)
            base = double(module.channelVoltageSet(row)) * ModuleProfile::voltsPerUnit(&module);
    });
    if (row < 0 || row >= channels) {
        emit logLine(tr("%1: No step: no channel is selected.").arg(now()));
        return false;
    }

    if (!m_logFileTried)
        openLogFile();

    const Next next = nextDemand(base, m_directionUp, settings);
    m_directionUp = next.directionUp;
    m_demand = next.demand;

    QList<QPointer<BaseModule>> targets;
    if (settings.scope == SelectedChannel || settings.scope == SelectedModule) {
        targets.append(current);
    } else {
        const QList<BaseModule *> &modules = m_session->modules();
        const int count = settings.scope == SpecialModules ? qMin(int(modules.size()), int(SpecialModuleCount))
                                                           : int(modules.size());
        for (int i = 0; i < count; ++i)
            targets.append(modules.at(i));
    }

    const double demand = m_demand;
    for (const QPointer<BaseModule> &target : std::as_const(targets)) {
        QString refused;
        m_session->onModule(target, [&](BaseModule &module) {
            // Each module takes the demand in the unit it shows, within its range.
            const double value = demand / ModuleProfile::voltsPerUnit(&module);
            refused = settings.scope == SelectedChannel
                    ? SetValueRule::checkChannel(module, SetQuantity::Voltage, row, value)
                    : SetValueRule::checkAllChannels(module, SetQuantity::Voltage, value);
            if (!refused.isEmpty())
                return;
            if (settings.scope == SelectedChannel)
                module.setChannelVoltageSet(row, float(value));
            else
                module.setAllChannelsVoltageSet(float(value));
        });
        if (!refused.isEmpty())
            emit logLine(tr("%1: No step: %2").arg(now(), refused));
    }
    qDebug() << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd;HH:mm:ss.zzz"))
             << "autoTimer Vset" << demand;

    m_stepped = true;
    m_scope = settings.scope;
    m_row = row;
    m_modules = targets;
    return true;
}

int AutomaticStepper::check()
{
    if (!m_stepped)
        return 0;
    qDebug() << "autoTimerControl Vset" << m_demand;
    int errors = 0;
    for (const QPointer<BaseModule> &target : std::as_const(m_modules)) {
        m_session->onModule(target, [&](BaseModule &module) {
            if (m_scope == SelectedChannel) {
                errors += checkChannel(module, m_row);
            } else {
                const int channels = module.channelNumber();
                if (m_scope == SelectedModule) {
                    for (int ch = 0; ch < channels; ++ch) {
                        if (module.channelCurrentMeasurementRange(ch) != BaseModule::CurrentRangeFixed)
                            continue;
                        emit logLine(QStringLiteral("Channel %1: High Range Imeas = %2, Status = %3 (%4)")
                                     .arg(ch)
                                     .arg(shortest(module.channelCurrentMeasure(ch)))
                                     .arg(module.channelStatus(ch), 4, 16, QLatin1Char('0'))
                                     .arg(now()));
                    }
                }
                for (int ch = 0; ch < channels; ++ch)
                    errors += checkChannel(module, ch);
            }
            writeRecord(module);
        });
    }
    qDebug() << now() << "errors:" << errors;
    return errors;
}

int AutomaticStepper::checkChannel(BaseModule &module, int channel)
{
    const double setValue = double(module.channelVoltageSet(channel)) * ModuleProfile::voltsPerUnit(&module);
    // A module that does not answer is neither logged nor counted.
    if (!deviates(setValue, m_demand) || !module.connected())
        return 0;
    emit logLine(QStringLiteral("%1: %2.%3.VSet = %4 (demand was %5)")
                 .arg(now(), module.address())
                 .arg(channel)
                 .arg(shortest(setValue), shortest(m_demand)));
    return 1;
}

void AutomaticStepper::openLogFile()
{
    m_logFileTried = true;
    m_logFile.setFileName(m_logFileName);
    // Appended to: the records of earlier runs stay.
    if (!m_logFile.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        emit logLine(tr("Can not open the log file '%1': %2").arg(m_logFileName, m_logFile.errorString()));
}

// One line per module and step: time, demand, and per channel the set
// value, the measured voltage and the demand minus the measured voltage.
void AutomaticStepper::writeRecord(BaseModule &module)
{
    if (!m_logFile.isOpen())
        return;
    const double voltsPerUnit = ModuleProfile::voltsPerUnit(&module);
    QString line = QStringLiteral("%1;%L2;")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd;HH:mm:ss.zzz")))
            .arg(m_demand);
    const int channels = module.channelNumber();
    for (int ch = 0; ch < channels; ++ch) {
        const double setValue = decimalValue(module.channelVoltageSet(ch)) * voltsPerUnit;
        const double measured = decimalValue(module.channelVoltageMeasure(ch)) * voltsPerUnit;
        line += QStringLiteral("%L1;%L2;%L3;").arg(setValue).arg(measured).arg(m_demand - measured);
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    if (m_logFile.write(bytes) != bytes.size()) {
        emit logLine(tr("Can not write to the log file '%1': %2").arg(m_logFileName, m_logFile.errorString()));
        m_logFile.close();
    }
}
