#ifndef ORVO_SIM_WRITEJOURNAL_H
#define ORVO_SIM_WRITEJOURNAL_H

#include <QString>
#include <QtGlobal>

#include <deque>

// Every write that reached the crate, oldest first: the D16 write cycles of
// the bridge and of the control tool's second bus master, and the values the
// OPC server and the MPOD crate were sent. Users and tests read it to see
// exactly what the program did to the hardware.
//
// It keeps the newest `capacity` writes and counts those it dropped to make
// room, so a simulator that runs for days stays small.
class WriteJournal
{
public:
    enum class Source { Bridge, ControlTool, OpcClient, MpodClient };

    static constexpr int DefaultCapacity = 100000;

    explicit WriteJournal(double start, int capacity = DefaultCapacity);

    // One D16 write cycle. `base` is the base address of the module whose
    // window holds the address (offset relative to it); without one, base is
    // negative and `offset` the whole address. `answered` is false when the
    // cycle ended in a bus error.
    void busWrite(double now, Source source, qint32 base, quint32 offset, quint16 value, bool answered);
    // A value written by name (an OPC item, an MPOD function and its index).
    void namedWrite(double now, Source source, const QString &name, const QString &value, bool answered);

    // The listing, one write a line:
    //     TIME SOURCE BASE OFFSET VALUE RESULT
    //     12.004711 bridge 0x4000 0x0066 0x2008 ok
    //     12.100000 opc can0.m05.ch07.VSet = 1.2 ok
    // TIME in seconds since the simulator started; RESULT is ok, bus-error
    // (no module took the cycle) or refused (a named write the server or
    // crate did not take). A first line starting with '#' says how many older
    // writes were dropped.
    QString text() const;
    void clear();

    // The listing, at most maximumBytes long (UTF-8; negative: no limit).
    // Writes that do not fit stay for the next listing, and a last line
    // starting with '#' says how many; `take` removes what was listed.
    QString listing(int maximumBytes, bool take);

    int size() const { return int(m_entries.size()); }
    qint64 dropped() const { return m_dropped; }

private:
    struct Entry
    {
        double time;
        Source source;
        bool answered;
        qint32 base;        // -1: no module there; -2: a named write
        quint32 offset;
        quint16 value;
        QString name;       // named writes: what was written, and its value
        QString text;
    };

    void append(Entry entry);
    QString line(const Entry &entry) const;
    // The listing within maximumBytes (negative: all); *listed: how many writes it holds.
    QString render(qint64 maximumBytes, size_t *listed) const;

    double m_start;
    int m_capacity;
    std::deque<Entry> m_entries;
    qint64 m_dropped = 0;
};

#endif // ORVO_SIM_WRITEJOURNAL_H
