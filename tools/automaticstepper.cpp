/*
 * Moves a voltage demand between two limits and checks it afterwards. step() reads the selected
 * channel's set value as the base, derives the next demand with nextDemand, and writes it to the
 * modules its scope picks, one module at a time and only where SetValueRule allows. It then
 * remembers the scope, row and targets. A later check() reads those same modules back through
 * readModule, counts deviations with checkChannel and deviates, and appends one record per module
 * with writeRecord. check() does nothing until a step has returned Stepped, and every module
 * access goes through the session's onModule or command.
 */
#include "automaticstepper.h"

#include "setvaluerule.h"
#include "toolslogging.h"

#include "basemodule.h"
#include "channelmask.h"
#include "decimalvalue.h"
#include "moduleprofile.h"
#include "session.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace {

// Passes the value through float and decimalValue, then prints the fewest digits that read back to
// the same value.
QString shortest(double value)
{
    return QString::number(decimalValue(float(value)), 'g', QLocale::FloatingPointShortest);
}

// Wall-clock prefix for every log line.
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

// Reaching a limit exactly also turns the direction. Example: base 499.5, increment 1, going up,
// upper limit 500 gives 500.5, which is clamped to 500 with direction down. A base of 600 is first
// bounded to 500, so it gives the same result. step() rejects lower above upper before this runs,
// so qBound always gets ordered limits.
AutomaticStepper::Next AutomaticStepper::nextDemand(double base, bool directionUp, const Settings &settings)
{
    // A base outside the limits (set by hand, or before the limits changed)
    // counts as the nearer limit: no demand leaves them.
    base = qBound(settings.lowerLimit, base, settings.upperLimit);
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

// Example: a 10000 ms interval checks after 6000 ms; a 5000 ms interval would give 1000 ms, which
// is raised to 2000 ms.
int AutomaticStepper::checkDelay(int intervalMs)
{
    return qMax(intervalMs - CheckLead, MinimumCheckDelay);
}

// The allowed gap is the larger of 0.001 V and one millionth of the demand: 0.001 V at 500 V,
// 0.002 V at 2000 V.
bool AutomaticStepper::deviates(double setValue, double demand)
{
    return std::fabs(setValue - demand) > qMax(DeviationTolerance, RelativeTolerance * std::fabs(demand));
}

AutomaticStepper::StepResult AutomaticStepper::step(const Settings &settings, int row)
{
    // Constructed first so that it spans every write this call makes.
    const WriteOrigin origin(WriteOrigin::steppingSource());
    m_stopReason.clear();
    if (settings.lowerLimit > settings.upperLimit) {
        emit logLine(tr("%1: No step: the lower limit (%2 V) is above the upper limit (%3 V).")
                     .arg(now(), shortest(settings.lowerLimit), shortest(settings.upperLimit)));
        return StepResult::Skipped;
    }
    BaseModule *current = m_session->currentModule();
    if (!current || m_session->modules().isEmpty()) {
        emit logLine(tr("%1: No step: there is no module.").arg(now()));
        return StepResult::Skipped;
    }
    if (row < 0) {
        emit logLine(tr("%1: No step: no channel is selected.").arg(now()));
        return StepResult::Skipped;
    }
    int channels = 0;
    double base = 0;
    bool answers = false;
    bool readFailed = false;
    QString address;
    // All base reads happen in one module call. A rise in the failed-read counter during it marks
    // the base as unreadable even when the module reports connected.
    m_session->onModule(current, [&](BaseModule &module) {
        const quint64 failedBefore = module.failedReads();
        answers = module.connected();
        channels = module.channelNumber();
        if (answers && row < channels)
            base = decimalValue(module.channelVoltageSet(row)) * ModuleProfile::voltsPerUnit(&module);
        readFailed = module.failedReads() != failedBefore;
        address = module.address();
    });
    // A failed read answers 0: stepping from it would write the increment
    // to every module of the scope.
    if (!answers || readFailed) {
        m_stopReason = tr("the set value of channel %1 of %2 could not be read (the module does not answer). "
                          "Nothing was written; automatic stepping stopped.").arg(row).arg(address);
        emit logLine(tr("%1: No step: %2").arg(now(), m_stopReason));
        return StepResult::Stopped;
    }
    // The channel count is known only after a successful read, so this bound is checked here
    // rather than with row < 0.
    if (row >= channels) {
        emit logLine(tr("%1: No step: no channel is selected.").arg(now()));
        return StepResult::Skipped;
    }
    // Opened at most once: the flag is set even when opening fails, so later steps do not retry.
    if (!m_logFileTried)
        openLogFile();

    // The demand comes from the base just read, not from m_demand. The new direction is stored
    // before any write.
    const Next next = nextDemand(base, m_directionUp, settings);
    m_directionUp = next.directionUp;
    m_demand = next.demand;

    QList<QPointer<BaseModule>> targets;
    if (settings.scope == SelectedChannel || settings.scope == SelectedModule) {
        targets.append(current);
    } else {
        const QList<BaseModule *> &modules = m_session->modules();
        // Example: with three modules in the session, SpecialModules steps all three; with six,
        // only the first four in session order.
        const int count = settings.scope == SpecialModules ? qMin(int(modules.size()), int(SpecialModuleCount))
                                                           : int(modules.size());
        for (int i = 0; i < count; ++i)
            targets.append(modules.at(i));
    }

    const double demand = m_demand;
    // A step that does not reach a module is said at once; the check after it reads back.
    const quint32 stepped = settings.scope != SelectedChannel ? ChannelMask::AllChannels : ChannelMask::of(row);
    for (const QPointer<BaseModule> &target : std::as_const(targets)) {
        QString refused;
        m_session->onModule(target, [&](BaseModule &shown) {
            // Each module takes the demand in the unit it shows, within its range.
            const double value = demand / ModuleProfile::voltsPerUnit(&shown);
            // A refusal skips only this module. The others are still written, and the step still
            // returns Stepped.
            refused = settings.scope == SelectedChannel
                    ? SetValueRule::checkChannel(shown, SetQuantity::Voltage, row, value)
                    : SetValueRule::checkAllChannels(shown, SetQuantity::Voltage, value);
            if (!refused.isEmpty())
                return;
            m_session->command(&shown, tr("Automatic Voltage Step"), stepped, [&](BaseModule &module) {
                if (settings.scope == SelectedChannel)
                    module.setChannelVoltageSet(row, float(value));
                else
                    module.setAllChannelsVoltageSet(float(value));
            });
        });
        if (!refused.isEmpty())
            emit logLine(tr("%1: No step: %2").arg(now(), refused));
    }
    qCDebug(lcTools) << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd;HH:mm:ss.zzz"))
             << "autoTimer Vset" << demand;

    // Set even when every module refused, so the check still reads them back and records them.
    m_stepped = true;
    m_scope = settings.scope;
    m_row = row;
    m_modules = targets;
    return StepResult::Stepped;
}

int AutomaticStepper::check()
{
    if (!m_stepped)
        return 0;
    qCDebug(lcTools) << "autoTimerControl Vset" << m_demand;
    int errors = 0;
    for (const QPointer<BaseModule> &target : std::as_const(m_modules)) {
        ModuleReading reading;
        // A module the session does not give access to is skipped without a log line or a record.
        if (!m_session->onModule(target, [&](BaseModule &module) { reading = readModule(module); }))
            continue;
        if (!reading.answers) {
            // Its readings are none: no deviation is made of them.
            emit logLine(tr("%1: %2 does not answer: its set values were not checked.").arg(now(), reading.address));
        } else if (m_scope == SelectedChannel) {
            errors += checkChannel(reading, m_row);
        } else {
            // readModule fills this list only when the last scope was SelectedModule, so other
            // module-wide scopes list nothing here. The status is printed as four zero-padded hex
            // digits.
            for (const ModuleReading::HighRange &channel : std::as_const(reading.highRange))
                emit logLine(QStringLiteral("Channel %1: High Range Imeas = %2, Status = %3 (%4)")
                             .arg(channel.channel)
                             .arg(shortest(channel.current))
                             .arg(channel.status, 4, 16, QLatin1Char('0'))
                             .arg(now()));
            // One error per deviating channel of each answering module.
            for (int ch = 0; ch < reading.setValues.size(); ++ch)
                errors += checkChannel(reading, ch);
        }
        writeRecord(reading);
    }
    qCDebug(lcTools) << now() << "errors:" << errors;
    return errors;
}

// Everything the check and the record need, in one module call; a read that
// failed on the way makes the whole reading none.
AutomaticStepper::ModuleReading AutomaticStepper::readModule(BaseModule &module)
{
    ModuleReading reading;
    const quint64 failedBefore = module.failedReads();
    reading.address = module.address();
    const bool connected = module.connected();
    const double voltsPerUnit = ModuleProfile::voltsPerUnit(&module);
    // A disconnected module reads no channels, so its lists stay empty.
    const int channels = connected ? module.channelNumber() : 0;
    for (int ch = 0; ch < channels; ++ch) {
        reading.setValues.append(decimalValue(module.channelVoltageSet(ch)) * voltsPerUnit);
        reading.measured.append(decimalValue(module.channelVoltageMeasure(ch)) * voltsPerUnit);
        // Depends on m_scope, which the previous step set.
        if (m_scope == SelectedModule && module.channelCurrentMeasurementRange(ch) == BaseModule::CurrentRangeFixed)
            reading.highRange.append({ ch, module.channelCurrentMeasure(ch), module.channelStatus(ch) });
    }
    // Any failed read during this call makes the whole reading not answer, even when the module is
    // connected.
    reading.answers = connected && module.failedReads() == failedBefore;
    return reading;
}

int AutomaticStepper::checkChannel(const ModuleReading &reading, int channel)
{
    // Counts nothing when the row is past the channels read, for example after the module reports
    // fewer channels than at the step.
    if (channel < 0 || channel >= reading.setValues.size())
        return 0;
    const double setValue = reading.setValues.at(channel);
    if (!deviates(setValue, m_demand))
        return 0;
    emit logLine(QStringLiteral("%1: %2.%3.VSet = %4 (demand was %5)")
                 .arg(now(), reading.address)
                 .arg(channel)
                 .arg(shortest(setValue), shortest(m_demand)));
    return 1;
}

void AutomaticStepper::openLogFile()
{
    // Set before opening, so a failure is reported only once.
    m_logFileTried = true;
    m_logFile.setFileName(m_logFileName);
    // Appended to: the records of earlier runs stay.
    if (!m_logFile.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        emit logLine(tr("Can not open the log file '%1': %2").arg(m_logFileName, m_logFile.errorString()));
}

// One line per module and step: time, demand, and per channel the set
// value, the measured voltage and the demand minus the measured voltage. A
// module that does not answer gets the time, the demand and a note instead.
void AutomaticStepper::writeRecord(const ModuleReading &reading)
{
    if (!m_logFile.isOpen())
        return;
    // The operator's decimal separator, but no group separator: "1,270.06"
    // would be two fields to a reader that splits at the locale's separator.
    QLocale locale;
    // Example: 1270.06 in a comma-decimal locale becomes "1270,06;" rather than splitting at a
    // group separator.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const auto number = [&locale](double value) { return locale.toString(value) + QLatin1Char(';'); };
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd;HH:mm:ss.zzz;"))
            + number(m_demand);
    if (!reading.answers) {
        line += tr("%1 does not answer;").arg(reading.address);
    } else {
        // Each channel adds three fields: set value, measured value, and demand minus measured.
        for (int ch = 0; ch < reading.setValues.size(); ++ch) {
            const double setValue = reading.setValues.at(ch);
            const double measured = reading.measured.at(ch);
            line += number(setValue) + number(measured) + number(m_demand - measured);
        }
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    // After a short write the file is closed. Later records then return at the isOpen test, and
    // since m_logFileTried stays true, the file is not reopened.
    if (m_logFile.write(bytes) != bytes.size()) {
        emit logLine(tr("Can not write to the log file '%1': %2").arg(m_logFileName, m_logFile.errorString()));
        m_logFile.close();
    }
}
