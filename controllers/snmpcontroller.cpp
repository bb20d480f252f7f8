/*
 * Binds a crate controller to a shared SNMP library loaded at run time. The constructor resolves
 * each library function into a pointer field, logs which ones exist, then initialises the library,
 * and connectToHost opens the one session that every later call needs. Each accessor takes m_mutex
 * and checks both the session and its function pointer before calling the library, so a missing
 * function or session yields 0, an empty text or no action. Block reads and writes move many
 * channels at once through count-headed buffers whose layout is checked at compile time.
 * connected() asks the crate for its serial number rather than trusting the session pointer.
 */
#include "snmpcontroller.h"

#include "controllerslogging.h"

#include <QDebug>
#include <QLibrary>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cstddef>
#include <cstring>
#include <type_traits>

// The block copies below read and write at offsetof(..., value). If padding ever moved the values,
// the build stops here instead of the copies touching the wrong bytes.
static_assert(offsetof(SnmpController::RealBlock, value) == 8, "doubles start at byte 8 of a real block");
static_assert(offsetof(SnmpController::IntBlock, value) == sizeof(int), "ints follow the count");

namespace {

// QLibrary adds the platform's prefix and suffix to this base name when it searches for the file.
const char libraryName[] = "WIENER_SNMP";

// Functions the library offers that this program does not use; they are
// looked up only so that the start-up log shows which library version is there.
const char *const unusedFunctions[] = {
    "snmpCleanup", "getMainStatus", "getIpStaticAddress", "getPsAuxCurrent", "getOutputNumber",
    "getOutputGroups", "getOutputGroup", "getChannelStatus", "getOutputSenseMeasurement",
    "getOutputTerminalMeasurement", "getCurrentMeasurement", "getHighVoltageGroupsSwitch",
    "setLowVoltageGroupsSwitch", "getLowVoltageGroupsSwitch", "getTemperatureMeasurement", "getChannelSwitch",
    "getOutputVoltage", "getOutputCurrent", "getOutputRiseRate", "setOutputRiseRate", "getOutputFallRate",
    "setOutputFallRate", "getOutputCurrentRiseRate", "setOutputCurrentRiseRate", "getOutputCurrentFallRate",
    "setOutputCurrentFallRate", "getOutputSupervisionBehavior", "getOutputSupervisionMinSenseVoltage",
    "setOutputSupervisionMinSenseVoltage", "getOutputSupervisionMaxSenseVoltage",
    "setOutputSupervisionMaxSenseVoltage", "getOutputSupervisionMaxTerminalVoltage",
    "setOutputSupervisionMaxTerminalVoltage", "getOutputSupervisionMaxCurrent", "setOutputSupervisionMaxCurrent",
    "getOutputSupervisionMaxPower", "getOutputConfigMaxSenseVoltage", "getOutputConfigMaxTerminalVoltage",
    "getOutputConfigMaxCurrent", "getOutputTripTimeMaxCurrent", "setModuleDoClear", "setMultipleOutputSwitches",
};

// The order must follow IntQuantity, because multipleInts indexes m_getMultipleInts by
// int(quantity). ChannelStatuses, value 0, reaches getMultipleChannelStatuses.
const char *const multipleIntFunctions[] = {
    "getMultipleChannelStatuses", "getMultipleOutputSwitches", "getMultipleOutputSupervisionBehaviors",
    "getMultipleOutputTripTimeMaxCurrents",
};

// The order must follow RealQuantity in the same way. For example, MeasurementCurrents is value 3
// and reaches getMultipleMeasurementCurrents.
const char *const multipleRealFunctions[] = {
    "getMultipleOutputVoltages", "getMultipleOutputCurrents", "getMultipleMeasurementTerminalVoltages",
    "getMultipleMeasurementCurrents", "getMultipleOutputConfigMaxTerminalVoltages",
    "getMultipleOutputConfigMaxCurrents",
};

// The count at the head of a block the library returned.
int blockCount(const void *block)
{
    // Copying the leading int with memcpy reads it without assuming any alignment of the pointer
    // the library gave back.
    int count = 0;
    std::memcpy(&count, block, sizeof count);
    return count;
}

} // namespace

// Construction ends early at every fatal error and leaves m_snmpOpen null, so connectToHost
// refuses and no session can ever exist.
SnmpController::SnmpController()
{
    QLibrary library(QString::fromLatin1(libraryName));
    if (!library.load()) {
        qCDebug(lcControllers) << library.errorString();
        setFatalError(tr("Error while loading shared library '%1' or one of it's dependencies!\n\n"
                         "Program will be terminated.").arg(library.fileName()));
        return;
    }
    m_libraryFileName = library.fileName();
    qCDebug(lcControllers) << m_libraryFileName << "loaded succesfully";

    QStringList report;
    // The lambda takes the field by reference, so each resolved address is cast to that field's
    // own pointer type. It also appends "symbol true" or "symbol false" to the start-up report.
    auto resolve = [&](auto &field, const char *symbol) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(library.resolve(symbol));
        report << QStringLiteral("%1 %2").arg(QLatin1String(symbol), QLatin1String(field ? "true" : "false"));
    };
    resolve(m_snmpInit, "snmpInit");
    resolve(m_snmpOpen, "snmpOpen");
    resolve(m_snmpClose, "snmpClose");
    resolve(m_getMainSwitch, "getMainSwitch");
    resolve(m_setMainSwitch, "setMainSwitch");
    resolve(m_setIpStaticAddress, "setIpStaticAddress");
    resolve(m_getPsSerialNumber, "getPsSerialNumber");
    resolve(m_getSysDescr, "getSysDescr");
    resolve(m_getPsAuxVoltage, "getPsAuxVoltage");
    resolve(m_getFanNominalSpeed, "getFanNominalSpeed");
    resolve(m_setFanNominalSpeed, "setFanNominalSpeed");
    resolve(m_getModuleDescription, "getModuleDescription");
    resolve(m_getModuleSupply5, "getModuleSupply5");
    resolve(m_getModuleSupply24, "getModuleSupply24");
    resolve(m_getModuleAuxTemperature, "getModuleAuxTemperature");
    resolve(m_getModuleHardwareLimitVoltage, "getModuleHardwareLimitVoltage");
    resolve(m_getModuleHardwareLimitCurrent, "getModuleHardwareLimitCurrent");
    resolve(m_getModuleRampSpeedVoltage, "getModuleRampSpeedVoltage");
    resolve(m_getModuleRampSpeedCurrent, "getModuleRampSpeedCurrent");
    resolve(m_setModuleRampSpeedVoltage, "setModuleRampSpeedVoltage");
    resolve(m_setModuleRampSpeedCurrent, "setModuleRampSpeedCurrent");
    resolve(m_getModuleStatus, "getModuleStatus");
    resolve(m_getModuleEventStatus, "getModuleEventStatus");
    resolve(m_setHighVoltageGroupsSwitch, "setHighVoltageGroupsSwitch");
    resolve(m_setChannelSwitch, "setChannelSwitch");
    resolve(m_setOutputVoltage, "setOutputVoltage");
    resolve(m_setOutputCurrent, "setOutputCurrent");
    resolve(m_setOutputSupervisionBehavior, "setOutputSupervisionBehavior");
    resolve(m_setOutputTripTimeMaxCurrent, "setOutputTripTimeMaxCurrent");
    // The loop bounds match the array sizes: 4 for m_getMultipleInts and multipleIntFunctions, 6
    // for m_getMultipleReals and multipleRealFunctions.
    for (int i = 0; i < 4; ++i)
        resolve(m_getMultipleInts[i], multipleIntFunctions[i]);
    for (int i = 0; i < 6; ++i)
        resolve(m_getMultipleReals[i], multipleRealFunctions[i]);
    resolve(m_setMultipleOutputVoltages, "setMultipleOutputVoltages");
    resolve(m_setMultipleOutputCurrents, "setMultipleOutputCurrents");
    resolve(m_setMultipleOutputSupervisionBehaviors, "setMultipleOutputSupervisionBehaviors");
    resolve(m_setMultipleOutputTripTimeMaxCurrents, "setMultipleOutputTripTimeMaxCurrents");
    // These lookups only feed the report; their addresses are not kept.
    for (const char *symbol : unusedFunctions) {
        const bool found = library.resolve(symbol) != nullptr;
        report << QStringLiteral("%1 %2").arg(QLatin1String(symbol), QLatin1String(found ? "true" : "false"));
    }
    qCDebug(lcControllers).noquote() << report.join(QLatin1String(", "));

    // Without these two the library cannot be used at all.
    if (!m_snmpInit || !m_snmpOpen) {
        setFatalError(tr("Error while loading shared library '%1' or one of it's dependencies!\n\n"
                         "Program will be terminated.").arg(m_libraryFileName));
        // Clearing the open function is what disables the controller from here on: connectToHost
        // returns false and every accessor finds no session.
        m_snmpOpen = nullptr;
        return;
    }

    m_session = nullptr;
    // A zero answer from the library's initialisation is treated as failure.
    if (m_snmpInit() == 0) {
        setFatalError(tr("Error while initializing SNMP!\n"
                         "Most likely the WIENER-CRATE-MIB.txt is missing in /usr/share/snmp/mibs.\n\n"
                         "Program will be terminated."));
        m_snmpOpen = nullptr;
    }
}

SnmpController::~SnmpController()
{
    // A session is closed only when one was opened and the library can close it. The pointer is
    // cleared afterwards either way.
    if (m_session && m_snmpClose)
        m_snmpClose(m_session);
    m_session = nullptr;
}

QString SnmpController::text(const char *latin1) const
{
    // A null text from the library becomes an empty QString, which connected() reads as no answer.
    return latin1 ? QString::fromLatin1(latin1) : QString();
}

bool SnmpController::connectToHost(QString host)
{
    {
        QMutexLocker locker(&m_mutex);
        // A library that could not be set up opens nothing.
        if (!m_snmpOpen)
            return false;
        // A second open replaces the session: the first one is closed, not leaked.
        if (m_session && m_snmpClose)
            m_snmpClose(m_session);
        // The address is stored even when the open fails, so connectionInfo can name the host that
        // did not answer.
        m_address = host;
        const QByteArray address = host.toLatin1();
        // The host text goes to the library as Latin-1 bytes. The QByteArray stays alive until the
        // call returns.
        m_session = m_snmpOpen(address.constData());
    }
    // The lock is already released here on purpose. connected() reaches powerSupplySerialNumber,
    // which takes the same non-recursive mutex again.
    return connected();
}

QString SnmpController::hostAddress()
{
    return m_address;
}

bool SnmpController::parseIpV4(const QString &text, quint8 octets[4])
{
    // Each part is limited to one to three digits, so toInt cannot overflow and only the range
    // check remains. Leading zeros are accepted: "010" reads as 10.
    static const QRegularExpression dotted(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch match = dotted.match(text);
    if (!match.hasMatch())
        return false;
    quint8 parsed[4];
    for (int i = 0; i < 4; ++i) {
        const int value = match.captured(i + 1).toInt();
        if (value > 255)
            return false;
        parsed[i] = quint8(value);
    }
    std::memcpy(octets, parsed, sizeof parsed);
    return true;
}

bool SnmpController::setStaticIpAddress(QString address)
{
    QMutexLocker locker(&m_mutex);
    // The checks run in order: session, text, then library function. Each failure returns false
    // with nothing sent. True only says the call was made, since the library's answer is not read.
    if (!m_session)
        return false;
    quint8 octets[4];
    if (!parseIpV4(address, octets)) {
        qCDebug(lcControllers).noquote() << "not an IPv4 address, nothing sent:" << address;
        return false;
    }
    if (!m_setIpStaticAddress)
        return false;
    // The crate takes the four octets in written order in memory (network order).
    quint32 word = 0;
    std::memcpy(&word, octets, sizeof word);
    m_setIpStaticAddress(m_session, word);
    return true;
}

// A crate that does not answer at all (network, address) is told apart from
// one whose own controller answers with its main switch off.
QString SnmpController::busStatus()
{
    // connected() makes its own serial-number query; this call and mainSwitch each lock the mutex
    // separately.
    if (!connected())
        return tr("<font color=\"red\">MPOD does not answer!");
    // mainSwitch also answers 0 when the library lacks getMainSwitch, so that case is reported as
    // powered off too.
    if (mainSwitch() == 0)
        return tr("<font color=\"red\">MPOD is powered off!");
    return tr("Bus status: OK");
}

QString SnmpController::errorString()
{
    return QString();
}

QString SnmpController::name()
{
    return QStringLiteral("SnmpController");
}

QString SnmpController::connectionInfo()
{
    // The address comes from the settings file and ends up in a rich-text label.
    const QString address = m_address.toHtmlEscaped();
    // When the crate answers, the text adds busStatus, which asks the crate for its serial number
    // a second time.
    if (!connected())
        return tr("<font color=\"red\">No answer from the MPOD crate at %1!").arg(address);
    return tr("Connected to %1. %2").arg(address, busStatus());
}

QStringList SnmpController::moduleList()
{
    return m_moduleList;
}

bool SnmpController::connected()
{
    // An open session alone does not show the crate is reachable, so each call asks for the power
    // supply serial number. A missing function, a null text or an empty one all count as not
    // connected.
    return !powerSupplySerialNumber().isEmpty();
}

// ---- Crate ---------------------------------------------------------------

int SnmpController::mainSwitch()
{
    // Each accessor holds m_mutex across its library call and calls nothing else of this class
    // while holding it, since the mutex is not recursive.
    QMutexLocker locker(&m_mutex);
    // A missing session or function answers 0, which callers cannot tell apart from a real reading
    // of 0.
    return m_session && m_getMainSwitch ? m_getMainSwitch(m_session) : 0;
}

void SnmpController::setMainSwitch(bool on)
{
    QMutexLocker locker(&m_mutex);
    // The switch is sent as 1 or 0; the library's return value is dropped.
    if (m_session && m_setMainSwitch)
        m_setMainSwitch(m_session, on ? 1 : 0);
}

QString SnmpController::systemDescription()
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getSysDescr ? text(m_getSysDescr(m_session)) : QString();
}

QString SnmpController::powerSupplySerialNumber()
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getPsSerialNumber ? text(m_getPsSerialNumber(m_session)) : QString();
}

double SnmpController::powerSupplyAuxVoltage(int index)
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getPsAuxVoltage ? m_getPsAuxVoltage(m_session, index) : 0.0;
}

int SnmpController::fanNominalSpeed()
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getFanNominalSpeed ? m_getFanNominalSpeed(m_session) : 0;
}

void SnmpController::setFanNominalSpeed(int rpm)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setFanNominalSpeed)
        m_setFanNominalSpeed(m_session, rpm);
}

void SnmpController::setHighVoltageGroupsSwitch(int command)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setHighVoltageGroupsSwitch)
        m_setHighVoltageGroupsSwitch(m_session, command);
}

// ---- Modules -------------------------------------------------------------

QString SnmpController::moduleDescription(int slot)
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getModuleDescription ? text(m_getModuleDescription(m_session, slot)) : QString();
}

// Stamps out the six slot getters that share one shape: lock, check session and function, then
// call with the slot or answer 0.0. The #undef keeps the macro name local to this file.
#define ORVO_SLOT_REAL(method, field)                                   \
    double SnmpController::method(int slot)                             \
    {                                                                   \
        QMutexLocker locker(&m_mutex);                                  \
        return m_session && field ? field(m_session, slot) : 0.0;       \
    }

ORVO_SLOT_REAL(moduleSupply5, m_getModuleSupply5)
ORVO_SLOT_REAL(moduleSupply24, m_getModuleSupply24)
ORVO_SLOT_REAL(moduleHardwareLimitVoltage, m_getModuleHardwareLimitVoltage)
ORVO_SLOT_REAL(moduleHardwareLimitCurrent, m_getModuleHardwareLimitCurrent)
ORVO_SLOT_REAL(moduleRampSpeedVoltage, m_getModuleRampSpeedVoltage)
ORVO_SLOT_REAL(moduleRampSpeedCurrent, m_getModuleRampSpeedCurrent)

#undef ORVO_SLOT_REAL

double SnmpController::moduleAuxTemperature(int slot, int sensor)
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getModuleAuxTemperature ? m_getModuleAuxTemperature(m_session, slot, sensor) : 0.0;
}

void SnmpController::setModuleRampSpeedVoltage(int slot, double value)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setModuleRampSpeedVoltage)
        m_setModuleRampSpeedVoltage(m_session, slot, value);
}

void SnmpController::setModuleRampSpeedCurrent(int slot, double value)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setModuleRampSpeedCurrent)
        m_setModuleRampSpeedCurrent(m_session, slot, value);
}

int SnmpController::moduleStatus(int slot)
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getModuleStatus ? m_getModuleStatus(m_session, slot) : 0;
}

int SnmpController::moduleEventStatus(int slot)
{
    QMutexLocker locker(&m_mutex);
    return m_session && m_getModuleEventStatus ? m_getModuleEventStatus(m_session, slot) : 0;
}

// ---- Channels ------------------------------------------------------------

void SnmpController::setChannelSwitch(int index, int command)
{
    // The setters return nothing, so the caller sees neither a missing session or function nor the
    // library's own result.
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setChannelSwitch)
        m_setChannelSwitch(m_session, index, command);
}

void SnmpController::setOutputVoltage(int index, double volts)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setOutputVoltage)
        m_setOutputVoltage(m_session, index, volts);
}

void SnmpController::setOutputCurrent(int index, double amperes)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setOutputCurrent)
        m_setOutputCurrent(m_session, index, amperes);
}

void SnmpController::setOutputSupervisionBehavior(int index, int behavior)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setOutputSupervisionBehavior)
        m_setOutputSupervisionBehavior(m_session, index, behavior);
}

void SnmpController::setOutputTripTimeMaxCurrent(int index, int delay)
{
    QMutexLocker locker(&m_mutex);
    if (m_session && m_setOutputTripTimeMaxCurrent)
        m_setOutputTripTimeMaxCurrent(m_session, index, delay);
}

QVector<int> SnmpController::multipleInts(IntQuantity quantity, int firstIndex, int count)
{
    QVector<int> values;
    QMutexLocker locker(&m_mutex);
    const GetBlock function = m_getMultipleInts[int(quantity)];
    // A zero or negative count returns empty without calling the library.
    if (!m_session || !function || count <= 0)
        return values;
    // The returned block is not freed here. Its values are copied out while the lock is still
    // held.
    const void *block = function(m_session, firstIndex, count);
    if (!block)
        return values;
    // The library's count is not trusted beyond what was asked for.
    const int answered = qMin(blockCount(block), count);
    // Example: asking for 8 values when the block claims 12 copies 8. A claim of 0 or less gives
    // an empty vector.
    if (answered < 1)
        return values;
    values.resize(answered);
    // The values start at offsetof(IntBlock, value), right after the count, and are copied as raw
    // ints.
    std::memcpy(values.data(), static_cast<const char *>(block) + offsetof(IntBlock, value),
                sizeof(int) * size_t(answered));
    return values;
}

QVector<double> SnmpController::multipleReals(RealQuantity quantity, int firstIndex, int count)
{
    QVector<double> values;
    QMutexLocker locker(&m_mutex);
    const GetBlock function = m_getMultipleReals[int(quantity)];
    if (!m_session || !function || count <= 0)
        return values;
    const void *block = function(m_session, firstIndex, count);
    if (!block)
        return values;
    // This uses the same bound as multipleInts: the smaller of the block's claimed count and the
    // request.
    const int answered = qMin(blockCount(block), count);
    if (answered < 1)
        return values;
    values.resize(answered);
    // The doubles start at byte 8, past the count and the padding that alignas(8) places after it.
    std::memcpy(values.data(), static_cast<const char *>(block) + offsetof(RealBlock, value),
                sizeof(double) * size_t(answered));
    return values;
}

void SnmpController::setMultipleReals(RealQuantity quantity, int firstIndex, const QVector<double> &values)
{
    // Only voltages and currents map to a write function. Any other quantity selects nullptr, and
    // the library call at the end is skipped.
    const SetBlock function = quantity == RealQuantity::OutputVoltages ? m_setMultipleOutputVoltages
            : quantity == RealQuantity::OutputCurrents                 ? m_setMultipleOutputCurrents
                                                                       : nullptr;
    // The block holds at most MaximumBlockValues doubles. An empty vector or one of 33 or more
    // values sends nothing at all.
    if (values.isEmpty() || values.size() > MaximumBlockValues)
        return;
    // The block is zero-initialised and filled outside the lock; slots past the count stay 0.
    RealBlock block = {};
    block.count = int(values.size());
    std::copy(values.cbegin(), values.cend(), block.value);
    // The lock covers only the session check and the library call.
    QMutexLocker locker(&m_mutex);
    if (m_session && function)
        function(m_session, firstIndex, &block);
}

void SnmpController::setMultipleInts(IntQuantity quantity, int firstIndex, const QVector<int> &values)
{
    // Only supervision behaviours and trip times are writable here. Channel statuses and output
    // switches select nullptr and send nothing.
    const SetBlock function = quantity == IntQuantity::SupervisionBehaviors ? m_setMultipleOutputSupervisionBehaviors
            : quantity == IntQuantity::TripTimesMaxCurrent                  ? m_setMultipleOutputTripTimeMaxCurrents
                                                                            : nullptr;
    // The same limits as setMultipleReals apply: one to MaximumBlockValues ints, otherwise nothing
    // is sent.
    if (values.isEmpty() || values.size() > MaximumBlockValues)
        return;
    IntBlock block = {};
    block.count = int(values.size());
    std::copy(values.cbegin(), values.cend(), block.value);
    QMutexLocker locker(&m_mutex);
    if (m_session && function)
        function(m_session, firstIndex, &block);
}
