/*
 * Runs a script's ECMAScript text on a worker thread against one module and passes its printed
 * lines back to the owner's thread in rate-limited batches. run() builds a fresh QJSEngine and
 * gives it frozen "mod" and "script" objects whose functions forward to ScriptModuleCalls and
 * ScriptFunctions. It then evaluates the text and queues one end line that describes the outcome.
 * Each module call checks its argument types strictly, refuses out-of-range set values and runs
 * through ModuleAccess. m_lock guards what the script thread and the owner share: the script text,
 * the stop flag, the engine pointer and the pending-line queue.
 */
#include "scriptthread.h"

#include "setvaluerule.h"

#include "basemodule.h"
#include "moduleaccess.h"

#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMetaMethod>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The slots and invokable methods a module offers, without QObject's own
// (deleteLater and the like are not a module's business).
bool isModuleCall(const QMetaMethod &method)
{
    // Methods whose index is below QObject's own method count belong to QObject itself, so the
    // index test removes them without listing names. The access test excludes protected and
    // private slots.
    return method.access() == QMetaMethod::Public
            && (method.methodType() == QMetaMethod::Slot || method.methodType() == QMetaMethod::Method)
            && method.methodIndex() >= QObject::staticMetaObject.methodCount();
}

// Types listed here go through a qlonglong in toParameter and come back to scripts as a double in
// toScript. Bool, float and double are handled separately.
bool isWholeNumberType(int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Gives the bounds toParameter checks before a number is converted. The bounds are doubles, so
// they compare against the script's number without overflow. For example, 2^53 for a ULongLong is
// above highest and is refused rather than rounded.
void wholeNumberRange(QMetaType type, double *lowest, double *highest)
{
    switch (type.id()) {
    case QMetaType::UInt:
        *lowest = 0;
        *highest = std::numeric_limits<quint32>::max();
        return;
    case QMetaType::Short:
        *lowest = std::numeric_limits<qint16>::min();
        *highest = std::numeric_limits<qint16>::max();
        return;
    case QMetaType::UShort:
        *lowest = 0;
        *highest = std::numeric_limits<quint16>::max();
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        *lowest = 0;
        *highest = 9007199254740991.0;     // the largest whole number a script number holds exactly
        return;
    case QMetaType::Long:
    case QMetaType::LongLong:
        *lowest = -9007199254740991.0;
        *highest = 9007199254740991.0;
        return;
    // Reached for Int and for the int-sized enumerations that toParameter lets through.
    default:    // int and enumerations
        *lowest = std::numeric_limits<qint32>::min();
        *highest = std::numeric_limits<qint32>::max();
        return;
    }
}

} // namespace

// What the script's "mod" functions call: one module slot, found by name and
// number of arguments, with arguments that must fit its parameters exactly,
// run as one call through ModuleAccess. A value that does not fit (a text
// for a voltage, -1 for a channel mask, a fraction for a channel) is an error
// in the script, not a value to guess at.
class ScriptModuleCalls : public QObject
{
    Q_OBJECT

public:
    // run() creates this object on its stack next to the engine and the thread, so all three
    // pointers stay valid for every call the script makes.
    ScriptModuleCalls(ScriptThread *thread, BaseModule *module, QJSEngine *engine)
        : m_thread(thread), m_module(module), m_engine(engine)
    {
    }

    // Returns each callable method name once, in metaobject order. Overloads that share a name
    // appear once, and call() picks among them by argument count.
    QStringList names() const
    {
        QStringList names;
        const QMetaObject *meta = m_module->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            if (isModuleCall(method) && !names.contains(name))
                names.append(name);
        }
        return names;
    }

    // Each generated mod.<name> function calls this with its arguments as an array. Errors are
    // raised through fail(), so the script sees an exception it can catch rather than a value.
    Q_INVOKABLE QJSValue call(const QString &name, const QJSValue &arguments)
    {
        // This is checked before any lookup, so once a stop is requested no further module call
        // starts, even if the engine interrupt has not yet reached the running script.
        if (m_thread->stopRequested())
            return fail(QJSValue::GenericError, tr("The script was stopped."));

        // The array length chooses the overload: mod.setX(1, 2) looks for a method named setX with
        // exactly two parameters.
        const int count = arguments.property(QStringLiteral("length")).toInt();
        const QByteArray wanted = name.toLatin1();
        const QMetaObject *meta = m_module->metaObject();
        QMetaMethod method;
        // The most derived declaration first, as a module class redeclares
        // a slot to change what it does.
        for (int i = meta->methodCount() - 1; i >= 0 && !method.isValid(); --i) {
            const QMetaMethod candidate = meta->method(i);
            if (isModuleCall(candidate) && candidate.name() == wanted && candidate.parameterCount() == count)
                method = candidate;
        }
        if (!method.isValid())
            return fail(QJSValue::TypeError, tr("mod.%1 does not take %n argument(s).", nullptr, count).arg(name));

        // values owns the converted arguments and argv points into them, with slot 0 kept for the
        // return value, which is the layout QMetaObject::metacall takes. values is sized once and
        // never resized, so the data pointers stay valid.
        std::vector<QVariant> values(static_cast<size_t>(count));
        std::vector<void *> argv(size_t(count) + 1, nullptr);
        for (int i = 0; i < count; ++i) {
            QString problem;
            // Conversion stops at the first argument that does not fit. problem then names the
            // expected kind, for example "a whole number from 0 to 65535" for a UShort.
            if (!toParameter(arguments.property(quint32(i)), method.parameterMetaType(i), &values[size_t(i)], &problem))
                return fail(QJSValue::TypeError,
                            tr("Argument %1 of mod.%2 (%3) must be %4.")
                                    .arg(i + 1).arg(name, QString::fromLatin1(method.parameterNames().value(i)), problem));
            argv[size_t(i) + 1] = values[size_t(i)].data();
        }
        const QMetaType returnType = method.returnMetaType();
        // A QVariant of the return type gives metacall storage to write the result into. For a
        // void method, argv[0] stays null.
        const bool returnsValue = returnType.isValid() && returnType.id() != QMetaType::Void;
        QVariant result = returnsValue ? QVariant(returnType) : QVariant();
        if (returnsValue)
            argv[0] = result.data();

        // A set value outside the channel's range is refused as the window
        // refuses it, in the same module call as the write would be.
        QString refused;
        bool written = true;
        m_thread->m_access->run(*m_module, [&](BaseModule &module) {
            refused = setValueRefusal(module, wanted, values);
            if (!refused.isEmpty())
                return;
            // Comparing the module's failed-write counter before and after the call detects a
            // write that failed, whatever the slot returns.
            const quint64 failedBefore = module.failedWrites();
            QMetaObject::metacall(&module, QMetaObject::InvokeMetaMethod, method.methodIndex(), argv.data());
            written = module.failedWrites() == failedBefore;
        });
        if (!refused.isEmpty())
            return fail(QJSValue::RangeError, tr("mod.%1: %2").arg(name, refused));
        // A write that did not reach the module is an error the script can catch, never a quiet success.
        if (!written)
            return fail(QJSValue::GenericError, tr("mod.%1 did not go through: the module did not take a write.")
                                                        .arg(name));
        // Void methods give undefined to the script; other results are converted by toScript.
        return returnsValue ? toScript(result, returnType) : QJSValue(QJSValue::UndefinedValue);
    }

private:
    // Only the four set methods are checked, matched by exact name and argument count. The
    // quantity comes from the name, so setChannelCurrentSet checks a current. For a channel
    // setter, values[0] is the channel and values[1] the set value. Any other call gets an empty
    // text and goes ahead.
    static QString setValueRefusal(BaseModule &module, const QByteArray &name, const std::vector<QVariant> &values)
    {
        const bool voltage = name.contains("Voltage");
        const SetQuantity quantity = voltage ? SetQuantity::Voltage : SetQuantity::Current;
        if ((name == "setChannelVoltageSet" || name == "setChannelCurrentSet") && values.size() == 2)
            return SetValueRule::checkChannel(module, quantity, values[0].toInt(), values[1].toDouble());
        if ((name == "setAllChannelsVoltageSet" || name == "setAllChannelsCurrentSet") && values.size() == 1)
            return SetValueRule::checkAllChannels(module, quantity, values[0].toDouble());
        return QString();
    }

    // Raises a script exception of the given type in the running engine. call() returns right
    // after, so nothing past the failure runs.
    QJSValue fail(QJSValue::ErrorType type, const QString &message)
    {
        m_engine->throwError(type, message);
        return QJSValue(QJSValue::UndefinedValue);
    }

    // Converts one script value to the exact parameter type, or returns false with problem filled
    // in for the message. problem is set before each check, so it holds the expected kind either
    // way. No implicit conversion happens: the string "5" is refused for an int, and 2.5 or NaN is
    // refused for any whole-number type.
    static bool toParameter(const QJSValue &value, QMetaType type, QVariant *out, QString *problem)
    {
        const int id = type.id();
        // Enumerations are accepted only when they are int-sized, because their value is copied in
        // and out as an int with memcpy.
        const bool enumeration = type.flags().testFlag(QMetaType::IsEnumeration) && type.sizeOf() == sizeof(int);
        if (id == QMetaType::Bool) {
            *problem = tr("true or false");
            if (!value.isBool())
                return false;
            *out = value.toBool();
            return true;
        }
        if (isWholeNumberType(id) || enumeration) {
            double lowest = 0;
            double highest = 0;
            wholeNumberRange(type, &lowest, &highest);
            *problem = tr("a whole number from %1 to %2").arg(lowest, 0, 'f', 0).arg(highest, 0, 'f', 0);
            const double number = value.toNumber();
            // Example for a UShort: 65536 is above highest and -1 is below lowest, so both are
            // refused. 3.0 passes because it equals its truncation.
            if (!value.isNumber() || !std::isfinite(number) || number != std::trunc(number) || number < lowest
                    || number > highest)
                return false;
            if (enumeration) {
                *out = QVariant(type);
                // The range check has already limited number to the qint32 range, so int(number)
                // is exact. memcpy then stores it in the enumeration's int-sized storage.
                const int whole = int(number);
                std::memcpy(out->data(), &whole, sizeof whole);
                return true;
            }
            *out = QVariant(qlonglong(number));
            // The value is already whole and in range, so converting from qlonglong to a narrower
            // type cannot truncate it.
            return out->convert(type);
        }
        if (id == QMetaType::Float || id == QMetaType::Double) {
            *problem = tr("a finite number");
            const double number = value.toNumber();
            // A float parameter also refuses magnitudes beyond the largest float, such as 1e39,
            // which would otherwise become infinity.
            if (!value.isNumber() || !std::isfinite(number)
                    || (id == QMetaType::Float && std::fabs(number) > double(std::numeric_limits<float>::max())))
                return false;
            *out = QVariant(number);
            return out->convert(type);
        }
        if (id == QMetaType::QString) {
            *problem = tr("a text");
            if (!value.isString())
                return false;
            *out = value.toString();
            return true;
        }
        if (id == QMetaType::QByteArray) {
            *problem = tr("a text of Latin-1 characters");
            const QString text = value.toString();
            // The Latin-1 round trip refuses text with any character outside Latin-1, such as a
            // euro sign, rather than letting toLatin1 replace it.
            if (!value.isString() || QString::fromLatin1(text.toLatin1()) != text)
                return false;
            *out = text.toLatin1();
            return true;
        }
        *problem = tr("of a type scripts cannot give (%1)").arg(QString::fromLatin1(type.name()));
        return false;
    }

    // Converts a method's result for the script: enumerations become their int value, text types
    // become strings, and every numeric type becomes a double, so the script gets an ordinary
    // number. Anything else goes through the engine's generic conversion.
    QJSValue toScript(const QVariant &value, QMetaType type) const
    {
        if (type.flags().testFlag(QMetaType::IsEnumeration) && type.sizeOf() == sizeof(int)) {
            int whole = 0;
            std::memcpy(&whole, value.constData(), sizeof whole);
            return QJSValue(whole);
        }
        switch (type.id()) {
        case QMetaType::Bool:
            return QJSValue(value.toBool());
        case QMetaType::QString:
            return QJSValue(value.toString());
        case QMetaType::QByteArray:
            return QJSValue(QString::fromLatin1(value.toByteArray()));
        default:
            break;
        }
        if (isWholeNumberType(type.id()) || type.id() == QMetaType::Float || type.id() == QMetaType::Double)
            return QJSValue(value.toDouble());
        return m_engine->toScriptValue(value);
    }

    ScriptThread *m_thread;
    BaseModule *m_module;
    QJSEngine *m_engine;
};

// What the script's "script" object calls: delay and print, nothing else of
// the thread.
class ScriptFunctions : public QObject
{
    Q_OBJECT

public:
    explicit ScriptFunctions(ScriptThread *thread) : m_thread(thread) {}

    // A non-finite, zero or negative delay returns at once. A large one is capped at the int
    // maximum before it reaches ScriptThread::delay.
    Q_INVOKABLE void delay(double milliSeconds)
    {
        if (std::isfinite(milliSeconds) && milliSeconds > 0)
            m_thread->delay(int(qMin(milliSeconds, double(std::numeric_limits<int>::max()))));
    }
    // Goes through the rate-limited queue, so the script thread does not wait for the console to
    // take the line.
    Q_INVOKABLE void print(const QString &message) { m_thread->print(message); }

private:
    ScriptThread *m_thread;
};

// The default file is read at construction, so a new thread starts with a script text or reports
// through scriptOutput why it has none.
ScriptThread::ScriptThread(BaseModule *module, ModuleAccess *access)
    : m_access(access)
    , m_module(module)
{
    loadFile(QLatin1String(DefaultFileName));
}

// Stops any running script and waits for it, because run() uses this object's members.
ScriptThread::~ScriptThread()
{
    stop();
}

// While a script runs, the request is dropped; it is not kept for the next run.
void ScriptThread::setModule(BaseModule *module)
{
    if (!isRunning())
        m_module = module;
}

// The file name is kept even when reading fails, so fileName() reports the last file asked for. On
// failure the previous script text stays.
void ScriptThread::loadFile(const QString &fileName)
{
    m_fileName = fileName;
    if (!QFileInfo::exists(fileName)) {
        emit scriptOutput({ tr("Error: Can not find script file %1!").arg(fileName) }, 0);
        return;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        emit scriptOutput({ tr("Error: Can not open script file %1!").arg(fileName) }, 0);
        return;
    }
    // Text mode converts line endings, and the bytes are decoded as UTF-8.
    setScript(QString::fromUtf8(file.readAll()));
}

// The lock is needed because run() reads m_script from the script thread.
void ScriptThread::setScript(const QString &script)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_script = script;
}

QString ScriptThread::script() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_script;
}

// The stop flag is cleared before start(), so a stop left over from the last run does not end the
// new one at once. A stop that arrives before run() publishes its engine is caught by run()'s own
// check of the flag.
bool ScriptThread::startScript()
{
    if (isRunning())
        return false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_stopRequested = false;
    }
    start();
    return true;
}

// The Forget guard in run() clears m_engine under this lock before the engine is destroyed, so
// setInterrupted never reaches a dead engine. notify_all wakes a delay waiting on m_wake.
void ScriptThread::requestStop()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_stopRequested = true;
    if (m_engine)
        m_engine->setInterrupted(true);
    m_wake.notify_all();
}

// Called by the destructor; it returns once run() has finished, including its last queueLine.
void ScriptThread::stop()
{
    requestStop();
    wait();
}

bool ScriptThread::stopRequested() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_stopRequested;
}

// wait_for releases m_lock while it sleeps, so other threads can still print or request a stop.
// The predicate returns at once if a stop was already requested, and it also guards against
// spurious wakeups.
void ScriptThread::delay(int milliSeconds)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, std::chrono::milliseconds(qMax(0, milliSeconds)), [this] { return m_stopRequested; });
}

void ScriptThread::print(const QString &message)
{
    queueLine(message);
}

void ScriptThread::queueLine(const QString &line, bool ended)
{
    bool postHandOver = false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_pending.push_back(line);
        m_pendingCharacters += line.size();
        // The newest line always stays, so the run's end line is never lost.
        while (m_pending.size() > 1
               && (m_pending.size() > size_t(MaximumPendingLines) || m_pendingCharacters > MaximumPendingCharacters)) {
            m_pendingCharacters -= m_pending.front().size();
            m_pending.pop_front();
            ++m_dropped;
        }
        if (ended)
            m_runEnded = true;
        // One hand-over waits in the owner's queue at a time, however fast
        // the script prints, so the owner's event loop is never flooded; the
        // run's end line posts its own so that it arrives without delay.
        postHandOver = ended || !m_handOverQueued;
        m_handOverQueued = true;
    }
    // The post happens outside the lock, and handOver runs in the thread this object lives in.
    if (postHandOver)
        QMetaObject::invokeMethod(this, &ScriptThread::handOver, Qt::QueuedConnection);
}

// Runs on the owner's thread and sends everything waiting at most once per HandOverIntervalMs,
// except the run's end line, which goes at once. The signal is emitted after the lock is released,
// so a connected slot that queues a line does not deadlock.
void ScriptThread::handOver()
{
    QStringList lines;
    qint64 dropped = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // An extra hand-over posted for an end line can find the queue already emptied by an
        // earlier hand-over, and then returns here.
        if (m_pending.empty() && m_dropped == 0)
            return;
        const bool due = m_runEnded || !m_lastHandOver.isValid()
                || m_lastHandOver.hasExpired(HandOverIntervalMs);
        if (!due) {
            // Stays queued: the next batch leaves when the interval is over.
            const int wait = int(HandOverIntervalMs - m_lastHandOver.elapsed());
            QTimer::singleShot(qMax(1, wait), this, &ScriptThread::handOver);
            return;
        }
        lines.reserve(int(m_pending.size()));
        for (QString &line : m_pending)
            lines.append(std::move(line));
        m_pending.clear();
        m_pendingCharacters = 0;
        dropped = m_dropped;
        m_dropped = 0;
        // Clearing these lets the next printed line post a new hand-over.
        m_handOverQueued = false;
        m_runEnded = false;
    }
    // m_lastHandOver is used only on the owner's thread, so it needs no lock.
    m_lastHandOver.start();
    emit scriptOutput(lines, dropped);
}

void ScriptThread::run()
{
    // Every write this thread makes is the script's.
    const WriteOrigin origin(WriteOrigin::scriptSource());
    // A fresh engine for every run: nothing survives from the previous one.
    QJSEngine engine;
    const QString text = script();
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_engine = &engine;
        // Catches a stop requested between startScript and this point, when requestStop found no
        // engine to interrupt.
        if (m_stopRequested)
            engine.setInterrupted(true);
    }
    // Forget is declared after the engine, so it is destroyed first and clears m_engine under the
    // lock before the engine goes away, on every return path.
    struct Forget
    {
        ScriptThread *thread;
        ~Forget()
        {
            const std::lock_guard<std::mutex> hold(thread->m_lock);
            thread->m_engine = nullptr;
        }
    } forget{ this };

    // The QPointer gives null if the module was deleted. The run then ends with an end line, and
    // no script runs.
    BaseModule *module = m_module.data();
    if (!module) {
        queueLine(tr("Error: No module to run the script on! Open the console again once modules are found."), true);
        return;
    }

    // The objects the script reaches stay ours: the engine only sees frozen
    // script objects whose functions call them.
    ScriptModuleCalls calls(this, module, &engine);
    ScriptFunctions functions(this);
    QJSEngine::setObjectOwnership(&calls, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(&functions, QJSEngine::CppOwnership);
    // Each mod function turns its arguments object into a real array with slice, because call()
    // reads length and indexes. delay and print coerce their argument with Number and String
    // before it reaches C++.
    const QJSValue makeGlobals = engine.evaluate(QStringLiteral(
            "(function (calls, names, functions) {\n"
            "    var mod = {};\n"
            "    names.forEach(function (name) {\n"
            "        mod[name] = function () { return calls.call(name, Array.prototype.slice.call(arguments)); };\n"
            "    });\n"
            "    var script = {\n"
            "        delay: function (milliSeconds) { functions.delay(Number(milliSeconds)); },\n"
            "        print: function (message) { functions.print(String(message)); }\n"
            "    };\n"
            "    return { mod: Object.freeze(mod), script: Object.freeze(script) };\n"
            "})"));
    // Only names are passed in; the choice of overload happens per call in
    // ScriptModuleCalls::call.
    const QStringList names = calls.names();
    QJSValue nameArray = engine.newArray(quint32(names.size()));
    for (int i = 0; i < names.size(); ++i)
        nameArray.setProperty(quint32(i), names.at(i));
    const QJSValue globals = makeGlobals.call({ engine.newQObject(&calls), nameArray, engine.newQObject(&functions) });
    engine.globalObject().setProperty(QStringLiteral("mod"), globals.property(QStringLiteral("mod")));
    engine.globalObject().setProperty(QStringLiteral("script"), globals.property(QStringLiteral("script")));

    QStringList trace;
    // trace receives the stack of an uncaught exception and stays empty when the program finishes
    // normally.
    const QJSValue result = engine.evaluate(text, QString(), 1, &trace);
    // A stop is checked first, because an interrupted engine ends with an error that is not the
    // script's own. Each branch passes ended as true, so the end line is handed over at once.
    if (stopRequested()) {
        queueLine(tr("Script stopped."), true);
    } else if (result.isError() && result.errorType() == QJSValue::SyntaxError && trace.size() == 1
               && trace.first().startsWith(QLatin1Char(':'))) {
        // Thrown by the compiler, before the program ran: its one frame
        // belongs to no function (a frame of the running program does).
        queueLine(tr("Error: Script has syntax errors!"), true);
    } else if (!trace.isEmpty()) {
        queueLine(tr("Error: Script threw an uncaught exception: %1").arg(result.toString()), true);
    } else {
        // Reached only without an exception, so result is the value of the script's last
        // statement.
        queueLine(tr("Script exited with result ") + result.toString(), true);
    }
}

#include "scriptthread.moc"
