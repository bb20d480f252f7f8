#ifndef MODULEWRITELOG_H
#define MODULEWRITELOG_H

#include <QHash>
#include <QPair>
#include <QString>

#include <atomic>

// One write the program made to a module (or refused to make), as the
// module saw it: the register's quantity and the value in the register's own
// unit (volts, amperes, volts per second; a word as its number).
struct ModuleWrite
{
    enum class Result { Done, Refused, Failed };

    qint64 timeMs = 0;         // UTC, milliseconds since the epoch
    QString source;            // who asked for it (see WriteOrigin)
    int serialNumber = 0;      // as the program last read it (0: never read)
    QString address;
    int channel = -1;          // -1: the module as a whole
    QString quantity;
    double value = 0;
    bool previousKnown = false;
    double previous = 0;       // the value the program last read of the same register
    QString text;              // what the write does, where a word's bits say it ("Off")
    Result result = Result::Done;
};

// Receives every write of the modules it is given to. Called under the
// module access lock, on whichever thread wrote: it must only queue the record.
class ModuleWriteObserver
{
public:
    virtual ~ModuleWriteObserver() = default;
    virtual void moduleWritten(const ModuleWrite &write) = 0;
};

// The source of the writes this thread makes while the scope lives: the
// operator's table, a script, a profile file, stepping, a service procedure
// or a remote client ("remote client 17"). Scopes nest; the innermost holds.
// Writes made outside every scope are the operator's.
class WriteOrigin
{
public:
    explicit WriteOrigin(const QString &source);
    ~WriteOrigin();
    WriteOrigin(const WriteOrigin &) = delete;
    WriteOrigin &operator=(const WriteOrigin &) = delete;

    static QString current();

    // The sources the program itself names.
    static QString operatorSource();
    static QString scriptSource();
    static QString profileSource(const QString &fileName);
    static QString steppingSource();
    static QString factoryResetSource();
    static QString firmwareUpdateSource();
    static QString baseAddressSource();
    static QString remoteClientSource(const QString &clientId);

    // While it lives (a procedure waits with events processed, or asks the
    // operator), writes made meanwhile on this thread are nobody's procedure:
    // they are the operator's.
    class Pause
    {
    public:
        Pause();
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        const QString *m_paused;
    };

private:
    const QString *m_outer;
    QString m_source;
};

// What a module keeps for its writes' records: the values the program last
// read of each register (no bus cycle is made to know the value before a
// write), and the observer the records go to. Used under the module access
// lock, as the module itself is.
class ModuleWriteLog
{
public:
    void setObserver(ModuleWriteObserver *observer) { m_observer.store(observer); }
    ModuleWriteObserver *observer() const { return m_observer.load(); }

    void noteRead(int channel, const QString &quantity, double value);
    // A read of it failed: its value is not known any more.
    void forget(int channel, const QString &quantity);
    bool lastRead(int channel, const QString &quantity, double *value) const;
    // The serial number as last read (0 before the first read).
    int serialNumber() const;

    // A write that was made (done: the bus took every cycle of it).
    void written(const QString &address, int channel, const QString &quantity, double value, bool done,
                 const QString &text = QString());
    // A write the program did not make: refused (the value is outside what the
    // channel may take) or failed before any cycle (the word it changes could
    // not be read).
    void notMade(const QString &address, int channel, const QString &quantity, double value,
                 ModuleWrite::Result result, const QString &text = QString());

    static QString serialNumberQuantity();

private:
    void report(const QString &address, int channel, const QString &quantity, double value,
                ModuleWrite::Result result, const QString &text);

    std::atomic<ModuleWriteObserver *> m_observer { nullptr };
    QHash<QPair<int, QString>, double> m_lastRead;
};

#endif // MODULEWRITELOG_H
