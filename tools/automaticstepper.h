#ifndef AUTOMATICSTEPPER_H
#define AUTOMATICSTEPPER_H

#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class BaseModule;
class Session;

// Moves the voltage set value up and down between two limits on a timer,
// for the selected channel, the current module, every module or the first
// four, and checks before the next step that the modules hold the demand.
//
// The demand is derived anew at every step from the selected channel's set
// value, so a manual change between steps shifts the sequence; the direction
// is kept for the life of the stepper. A base value that could not be read
// (the module does not answer) stops the stepping with nothing written; a
// base value outside the limits is taken at the nearer limit, so that every
// demand lies between them. Limits, increment and demand are volts whatever
// unit a module shows. Every module call goes through the session. Each
// check writes one record per module into the automatic log file, which is
// appended to and never truncated; a module that does not answer gets a
// record that says so instead of values.
class AutomaticStepper : public QObject
{
    Q_OBJECT

public:
    enum Scope { SelectedChannel = 0, SelectedModule = 1, WholeSystem = 2, SpecialModules = 3 };
    static constexpr int SpecialModuleCount = 4;
    // The check comes this long before the next step, and at least this long after a step.
    static constexpr int CheckLead = 4000;           // ms
    static constexpr int MinimumCheckDelay = 2000;   // ms
    // A set value farther than this from the demand is a deviation (volts);
    // large values allow for single precision.
    static constexpr double DeviationTolerance = 0.001;
    static constexpr double RelativeTolerance = 1e-6;
    static constexpr char DefaultLogFileName[] = "autologfile.csv";

    struct Settings
    {
        double upperLimit = 500;
        double lowerLimit = 300;
        double increment = 1;
        Scope scope = SelectedModule;
    };

    // The next demand from a base value; the direction turns at a limit.
    struct Next
    {
        double demand = 0;
        bool directionUp = true;
    };
    static Next nextDemand(double base, bool directionUp, const Settings &settings);
    // Milliseconds from a step to its check.
    static int checkDelay(int intervalMs);
    static bool deviates(double setValue, double demand);

    explicit AutomaticStepper(Session *session, QObject *parent = nullptr);
    ~AutomaticStepper() override;

    void setLogFileName(const QString &fileName) { m_logFileName = fileName; }
    QString logFileName() const { return m_logFileName; }

    enum class StepResult {
        Stepped,    // the demand was written
        Skipped,    // nothing written this time (a log line says why)
        Stopped     // nothing written, and stepping must stop (stopReason() says why)
    };
    // One step for the channel table's current row.
    StepResult step(const Settings &settings, int row);
    QString stopReason() const { return m_stopReason; }
    // Checks the modules of the last step; answers the number of deviations.
    int check();

    bool directionUp() const { return m_directionUp; }
    double demand() const { return m_demand; }
    bool hasStepped() const { return m_stepped; }

signals:
    void logLine(const QString &message);

private:
    // One module's values as the check reads them, in volts.
    struct ModuleReading
    {
        bool answers = false;   // connected, and no read failed
        QString address;
        QList<double> setValues;
        QList<double> measured;
        // Channels in the fixed (high) current range: channel, current, status.
        struct HighRange
        {
            int channel = 0;
            float current = 0;
            quint32 status = 0;
        };
        QList<HighRange> highRange;
    };
    ModuleReading readModule(BaseModule &module);
    int checkChannel(const ModuleReading &reading, int channel);
    void writeRecord(const ModuleReading &reading);
    void openLogFile();

    Session *m_session;
    bool m_directionUp = true;
    double m_demand = 0;
    bool m_stepped = false;
    QString m_stopReason;
    // What the last step wrote to, for its check.
    Scope m_scope = SelectedModule;
    int m_row = 0;
    QList<QPointer<BaseModule>> m_modules;

    QString m_logFileName = QLatin1String(DefaultLogFileName);
    QFile m_logFile;
    bool m_logFileTried = false;
};

#endif // AUTOMATICSTEPPER_H
