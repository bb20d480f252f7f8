/*
 * Turns each supervision pass into alarms, one per module address, fault name and channel, with -1
 * standing for a fault of the whole module. A new fault is raised at the front of m_alarms, and a
 * fault no longer reported is cleared. Every raise, clear and acknowledgement is written as a
 * journal row through recordRow. An alarm stays listed until it is both cleared and acknowledged,
 * when dropFinished removes it. restore() rebuilds the list from the journal's unacknowledged
 * rows.
 */
#include "alarmlist.h"

#include "journal.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace {

QString alarmKey(const QString &address, const QString &fault, int channel)
{
    // The control character U+001F joins the three parts, so address A, fault F and channel 3 give
    // A, F and 3 with that separator between each.
    return address + QLatin1Char('\x1f') + fault + QLatin1Char('\x1f') + QString::number(channel);
}

} // namespace

QString AlarmList::supervisionSource()
{
    return QStringLiteral("supervision");
}

AlarmList::AlarmList(Journal *journal, QObject *parent)
    : QObject(parent)
    , m_journal(journal)
{
}

// Rows are taken in the journal's order, and each raised alarm is prepended, so later rows end up
// nearer the front. A repeated alarm id is taken once. A cleared row marks only alarms already
// listed, so it takes effect only after its raised row. The error text is not passed on.
void AlarmList::restore()
{
    QString error;
    const QList<JournalEntry> rows = m_journal->unacknowledgedAlarmRows(&error);
    QHash<QString, int> byId;
    for (const JournalEntry &row : rows) {
        if (row.kind == JournalEntry::Kind::AlarmRaised) {
            if (byId.contains(row.alarmId))
                continue;
            Alarm alarm;
            alarm.id = row.alarmId;
            alarm.serialNumber = row.serialNumber;
            alarm.address = row.address;
            alarm.channel = row.channel;
            alarm.fault = row.quantity;
            alarm.text = row.text;
            alarm.raisedMs = row.timeMs;
            m_alarms.prepend(alarm);
            byId.insert(alarm.id, 0);
        } else if (row.kind == JournalEntry::Kind::AlarmCleared) {
            for (Alarm &alarm : m_alarms) {
                if (alarm.id == row.alarmId)
                    alarm.clearedMs = row.timeMs;
            }
        }
    }
    if (!m_alarms.isEmpty())
        emit changed();
}

void AlarmList::supervise(const QList<Session::ModuleFaults> &modules)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool anyChange = false;
    for (const Session::ModuleFaults &module : modules) {
        // Modules with an empty address are skipped, and modules absent from the list keep their
        // alarms untouched.
        if (module.address.isEmpty())
            continue;
        bool notConnected = false;
        QSet<QString> present;
        for (const Session::FaultReport &report : module.faults) {
            const QString fault = Session::faultName(report.fault);
            notConnected = notConnected || report.fault == Session::Fault::NotConnected;
            // A report without channels is one alarm for the whole module, keyed with channel -1.
            if (report.channels.isEmpty()) {
                present.insert(alarmKey(module.address, fault, -1));
            } else {
                for (int channel : report.channels)
                    present.insert(alarmKey(module.address, fault, channel));
            }
        }
        const QString notConnectedName = Session::faultName(Session::Fault::NotConnected);
        QSet<QString> known;
        // known collects every active alarm of this module, including those kept standing, so the
        // loop below raises only faults with no active alarm yet. For example, with active alarms
        // on channels 2 and 7 and a report naming channels 2 and 5, channel 7 is cleared and only
        // channel 5 is raised.
        for (int i = 0; i < m_alarms.size(); ++i) {
            Alarm &alarm = m_alarms[i];
            if (alarm.address != module.address || !alarm.active())
                continue;
            const QString key = alarmKey(alarm.address, alarm.fault, alarm.channel);
            known.insert(key);
            // A module that does not answer shows no channel: its other alarms stand.
            if (notConnected && alarm.fault != notConnectedName)
                continue;
            if (!present.contains(key)) {
                // clear() works by index and leaves the alarm in the list, so i stays valid within
                // this loop.
                clear(i, now);
                anyChange = true;
            }
        }
        for (const Session::FaultReport &report : module.faults) {
            const QString fault = Session::faultName(report.fault);
            const QList<int> channels = report.channels.isEmpty() ? QList<int>{ -1 } : report.channels;
            for (int channel : channels) {
                if (known.contains(alarmKey(module.address, fault, channel)))
                    continue;
                raise(module, report, channel);
                anyChange = true;
            }
        }
    }
    // Finished alarms are dropped and changed is emitted once per pass, not once per alarm.
    if (anyChange) {
        dropFinished();
        emit changed();
    }
}

void AlarmList::raise(const Session::ModuleFaults &module, const Session::FaultReport &report, int channel)
{
    Alarm alarm;
    alarm.id = JournalEntry::newId();
    alarm.serialNumber = module.serialNumber;
    alarm.address = module.address;
    alarm.channel = channel;
    alarm.fault = Session::faultName(report.fault);
    // The report is narrowed to this one channel, or to none for -1, so the text is made for this
    // alarm alone.
    Session::FaultReport single = report;
    single.channels = channel >= 0 ? QList<int>{ channel } : QList<int>{};
    alarm.text = Session::faultText(single);
    alarm.raisedMs = QDateTime::currentMSecsSinceEpoch();
    m_alarms.prepend(alarm);
    recordRow(alarm, int(JournalEntry::Kind::AlarmRaised), alarm.raisedMs);
}

void AlarmList::clear(int index, qint64 nowMs)
{
    Alarm &alarm = m_alarms[index];
    // The alarm stays in the list as cleared until it is acknowledged.
    alarm.clearedMs = nowMs;
    recordRow(alarm, int(JournalEntry::Kind::AlarmCleared), nowMs);
}

void AlarmList::recordRow(const Alarm &alarm, int kind, qint64 timeMs)
{
    JournalEntry entry;
    entry.kind = JournalEntry::Kind(kind);
    entry.timeMs = timeMs;
    entry.source = supervisionSource();
    entry.serialNumber = alarm.serialNumber;
    entry.address = alarm.address;
    entry.channel = alarm.channel;
    entry.quantity = alarm.fault;
    entry.alarmId = alarm.id;
    entry.text = alarm.text;
    m_journal->record(entry);
}

int AlarmList::unacknowledgedCount() const
{
    int count = 0;
    for (const Alarm &alarm : m_alarms) {
        if (!alarm.acknowledged())
            ++count;
    }
    return count;
}

// Only the first listed alarm with that id that is not yet acknowledged is taken; dropFinished
// then removes it if it had already cleared.
bool AlarmList::acknowledge(const QString &id)
{
    for (Alarm &alarm : m_alarms) {
        if (alarm.id != id || alarm.acknowledged())
            continue;
        alarm.acknowledgedMs = QDateTime::currentMSecsSinceEpoch();
        alarm.acknowledgedBy = m_journal->settings().user;
        recordRow(alarm, int(JournalEntry::Kind::AlarmAcknowledged), alarm.acknowledgedMs);
        dropFinished();
        emit changed();
        return true;
    }
    return false;
}

int AlarmList::acknowledgeAll()
{
    // The ids are gathered first because each acknowledge() may erase entries from m_alarms, which
    // would upset a loop over it.
    QStringList ids;
    for (const Alarm &alarm : std::as_const(m_alarms)) {
        if (!alarm.acknowledged())
            ids.append(alarm.id);
    }
    int count = 0;
    for (const QString &id : std::as_const(ids))
        count += acknowledge(id) ? 1 : 0;
    return count;
}

void AlarmList::dropFinished()
{
    // Erase-remove keeps the remaining alarms in their newest-first order.
    m_alarms.erase(std::remove_if(m_alarms.begin(), m_alarms.end(),
                                  [](const Alarm &alarm) { return !alarm.active() && alarm.acknowledged(); }),
                   m_alarms.end());
}
