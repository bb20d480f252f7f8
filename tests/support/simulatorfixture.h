#ifndef SIMULATORFIXTURE_H
#define SIMULATORFIXTURE_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private crate simulator for one test.
//
//     SimulatedCrate crate;                    // sim/crates/default.json
//     QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
//     VmUsb controller;                        // finds the crate through the stand-in library
//     crate.control({ "pull", "0x4000" });     // runs orvo-crate-simctl
//
// The simulator gets its own socket and state folder in a temporary folder
// and ORVO_CRATE_SIM_SOCKET points the stand-in libraries (and the control
// tool) at it for as long as the object lives; the destructor stops the
// simulator and restores the variable. Programs come from the build
// tree's bin folder (TreePaths).
class SimulatedCrate
{
public:
    // Starts the default crate.
    SimulatedCrate();
    // Starts the crate described by this JSON text (written to a temporary file).
    explicit SimulatedCrate(const QByteArray &crateJson);
    ~SimulatedCrate();

    SimulatedCrate(const SimulatedCrate &) = delete;
    SimulatedCrate &operator=(const SimulatedCrate &) = delete;

    bool isRunning() const;
    QString errorString() const { return m_error; }
    QString socketPath() const;
    QString stateFolder() const;
    QString crateFile() const { return m_crateFile; }

    // Runs orvo-crate-simctl with these arguments; true when it exits with 0.
    // *output receives what it printed (standard output and error).
    bool control(const QStringList &arguments, QString *output = nullptr);

    // Stops the simulator and starts it again with the same state folder.
    bool restart();
    void stop();

    // The environment of the simulator process from its next start on (the
    // test's own environment until then).
    void setSimulatorEnvironment(const QProcessEnvironment &environment);
    qint64 processId() const { return m_process.processId(); }
    // What the simulator wrote to its error output so far.
    QString simulatorErrors();

    static QString simulatorProgram();
    static QString controlProgram();
    static QString defaultCrateFile();

private:
    bool start();

    QTemporaryDir m_folder;
    QString m_crateFile;
    QProcess m_process;
    QString m_error;
    QByteArray m_previousSocket;
    QByteArray m_errors;
    bool m_hadSocket = false;
    bool m_environmentSaved = false;
};

#endif // SIMULATORFIXTURE_H
