/*
 * Runs the crate simulator as a child process inside a temporary folder that holds its socket, its
 * state and, when given as JSON, its crate file. The constructors prepare the crate file and call
 * start. start saves the socket environment variable once, points it at this crate, launches the
 * simulator and waits for it to print "serving". stop ends the process gently, then forcibly, and
 * collects its error output. The destructor stops the process and restores the variable. control
 * runs the control tool against this crate's socket.
 */
#include "simulatorfixture.h"
#include "treepaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

SimulatedCrate::SimulatedCrate()
    : m_crateFile(defaultCrateFile())
{
    // The default crate file is used in place in the source tree, not copied.
    start();
}

SimulatedCrate::SimulatedCrate(const QByteArray &crateJson)
{
    m_crateFile = m_folder.filePath(QStringLiteral("crate.json"));
    QFile file(m_crateFile);
    // If the file cannot be written, start never runs: isRunning stays false and errorString names
    // the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(crateJson) != crateJson.size()) {
        m_error = QStringLiteral("cannot write %1").arg(m_crateFile);
        return;
    }
    file.close();
    start();
}

SimulatedCrate::~SimulatedCrate()
{
    stop();
    // Restores the value saved at the first start, or removes the variable if none was set.
    if (m_hadSocket)
        qputenv("ORVO_CRATE_SIM_SOCKET", m_previousSocket);
    else
        qunsetenv("ORVO_CRATE_SIM_SOCKET");
}

QString SimulatedCrate::simulatorProgram()
{
    return TreePaths::binFolder() + QStringLiteral("/orvo-crate-sim");
}

QString SimulatedCrate::controlProgram()
{
    return TreePaths::binFolder() + QStringLiteral("/orvo-crate-simctl");
}

QString SimulatedCrate::defaultCrateFile()
{
    return TreePaths::sourceFile(QStringLiteral("sim/crates/default.json"));
}

QString SimulatedCrate::socketPath() const
{
    return m_folder.filePath(QStringLiteral("crate.sock"));
}

QString SimulatedCrate::stateFolder() const
{
    return m_folder.filePath(QStringLiteral("state"));
}

bool SimulatedCrate::isRunning() const
{
    // m_error also counts a simulator that started but never reported "serving" as not running.
    return m_process.state() == QProcess::Running && m_error.isEmpty();
}

bool SimulatedCrate::start()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Saved only once, so a restart does not record this crate's own socket as the previous value.
    if (!m_environmentSaved) {
        m_environmentSaved = true;
        m_hadSocket = qEnvironmentVariableIsSet("ORVO_CRATE_SIM_SOCKET");
        m_previousSocket = qgetenv("ORVO_CRATE_SIM_SOCKET");
    }
    qputenv("ORVO_CRATE_SIM_SOCKET", socketPath().toLocal8Bit());

    m_error.clear();
    // A test that dies (or a back-end that ends the program) takes its simulator along.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.setProgram(simulatorProgram());
    m_process.setArguments({ QStringLiteral("--crate"), m_crateFile, QStringLiteral("--socket"), socketPath(),
                             QStringLiteral("--state"), stateFolder() });
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(simulatorProgram(), m_process.errorString());
        return false;
    }
    // The simulator says "serving" once its socket accepts connections.
    QByteArray said;
    const QDeadlineTimer deadline(10000);
    // Polls in 100 ms steps for up to 10 s. Output is gathered because "serving" can arrive split
    // across reads, and the loop stops early if the process exits.
    while (!said.contains("serving") && !deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            break;
        m_process.waitForReadyRead(100);
        said += m_process.readAllStandardOutput();
    }
    if (!said.contains("serving")) {
        // Gives an exiting simulator a second so its error output is complete.
        m_process.waitForFinished(1000);
        m_error = QStringLiteral("the simulator did not come up: %1")
                .arg(QString::fromLocal8Bit(said + m_process.readAllStandardError()));
        return false;
    }
    return true;
}

void SimulatedCrate::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Error output is read before and after ending the process and kept across restarts, so
    // simulatorErrors covers every run.
    m_errors += m_process.readAllStandardError();
    m_process.terminate();
    // SIGTERM first, then a kill if the simulator is still alive after 5 s.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    m_errors += m_process.readAllStandardError();
}

void SimulatedCrate::setSimulatorEnvironment(const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
}

QString SimulatedCrate::simulatorErrors()
{
    m_errors += m_process.readAllStandardError();
    return QString::fromLocal8Bit(m_errors);
}

bool SimulatedCrate::restart()
{
    // The temporary folder, and with it the state folder, survives; start clears the old error.
    stop();
    return start();
}

bool SimulatedCrate::control(const QStringList &arguments, QString *output)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // This crate's simulator, also while another crate of the test holds the variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_CRATE_SIM_SOCKET"), socketPath());
    tool.setProcessEnvironment(environment);
    tool.start(controlProgram(), arguments);
    const bool finished = tool.waitForFinished(10000);
    if (output)
        *output = QString::fromLocal8Bit(tool.readAll());
    // A timeout counts as failure; whatever was printed so far is still returned.
    return finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
