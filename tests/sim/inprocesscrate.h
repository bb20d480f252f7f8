#ifndef INPROCESSCRATE_H
#define INPROCESSCRATE_H

#include "cratefile.h"
#include "simclock.h"
#include "simcrate.h"
#include "treepaths.h"
#include "vmecontroller.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A clock that moves only when the test steps it.
class SteppedClock : public SimClock
{
public:
    double now() const override { return m_now; }
    void step(double seconds) { m_now += seconds; }

private:
    double m_now = 1000;
};

// The simulated crate in the test's own process, on a stepped clock, behind
// the program's VmeController interface: the program's module classes drive
// it cycle by cycle as they drive hardware, and physics that takes seconds on
// the wall clock takes as long as the test's steps.
//
//     InProcessCrate crate;                        // sim/crates/default.json
//     VmeModule module(&crate, 0x4000);
//     module.setChannelOn(3);
//     QVERIFY(crate.stepUntil([&] { return ...; }, 3.0) >= 0);
//
// Control-tool commands go to the same crate; the state folder is private.
class InProcessCrate : public VmeController
{
public:
    InProcessCrate() { load(TreePaths::sourceFile(QStringLiteral("sim/crates/default.json"))); }

    explicit InProcessCrate(const QByteArray &crateJson)
    {
        const QString path = m_folder.filePath(QStringLiteral("crate.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(crateJson) != crateJson.size()) {
            m_error = QStringLiteral("cannot write %1").arg(path);
            return;
        }
        file.close();
        load(path);
    }

    bool isValid() const { return m_crate != nullptr; }
    QString stateFolder() const { return m_folder.filePath(QStringLiteral("state")); }
    SimCrate *crate() const { return m_crate.get(); }

    double now() const { return m_clock.now(); }

    // Lets time pass; the crate's physics follows as the simulator's timer makes it.
    void step(double seconds)
    {
        const double end = m_clock.now() + seconds;
        while (m_clock.now() + Tick < end) {
            m_clock.step(Tick);
            m_crate->advance(m_clock.now());
        }
        m_clock.step(end - m_clock.now());
        m_crate->advance(m_clock.now());
    }

    // Steps until the condition holds; the time that took, or -1 after the limit.
    double stepUntil(const std::function<bool()> &condition, double limit)
    {
        const double start = m_clock.now();
        while (!condition()) {
            if (m_clock.now() - start > limit)
                return -1;
            step(Tick);
        }
        return m_clock.now() - start;
    }

    // A control-tool command; *reply is the tool's answer.
    bool control(const QStringList &arguments, QString *reply = nullptr)
    {
        QString text;
        const bool done = m_crate->control(arguments, m_clock.now(), &text);
        if (reply)
            *reply = text;
        return done;
    }

    // A new simulator on the same state folder: only the modules'
    // non-volatile memory is left of the old one.
    void restart()
    {
        m_crate.reset();
        m_crate = std::make_unique<SimCrate>(m_description, stateFolder(), m_clock.now());
    }

    // VmeController
    QString errorString() override { return m_error; }
    QString connectionInfo() override { return QStringLiteral("in-process simulated crate"); }
    QStringList moduleList() override { return {}; }
    bool connected() override { return isValid(); }
    void systemReset(int *status) override
    {
        m_crate->systemReset(m_clock.now());
        if (status)
            *status = 0;
    }
    int write16(quint32 address, int addressModifier, quint16 data, int *status) override
    {
        const bool done = m_crate->write16(address, addressModifier, data, m_clock.now());
        if (status)
            *status = done ? 0 : -1;
        return done ? 0 : -1;
    }
    quint16 read16(quint32 address, int addressModifier, int *status) override
    {
        quint16 datum = 0;
        const bool done = m_crate->read16(address, addressModifier, &datum, m_clock.now());
        if (status)
            *status = done ? 0 : -1;
        return datum;
    }

private:
    static constexpr double Tick = 0.01;

    void load(const QString &path)
    {
        if (!CrateFile::read(path, &m_description, &m_error))
            return;
        m_crate = std::make_unique<SimCrate>(m_description, stateFolder(), m_clock.now());
    }

    QTemporaryDir m_folder;
    CrateDescription m_description;
    SteppedClock m_clock;
    std::unique_ptr<SimCrate> m_crate;
    QString m_error;
};

#endif // INPROCESSCRATE_H
