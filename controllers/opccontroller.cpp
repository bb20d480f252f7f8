/*
 * Drives an OPC client through a shared library loaded at run time. The constructor loads it,
 * resolves each entry point through resolveFunction, starts the client with the update rate, and
 * reads the module and channel lists once. Each getter and setter calls through its pointer only
 * when that pointer was resolved. Numeric and boolean reads fall back to zero or false and count
 * failures in m_failedReads. busStatus() and connectionInfo() turn the bus status item and the
 * module list call into rich-text status lines.
 */
#include "opccontroller.h"

#include "libraryresolve.h"
#include "controllerslogging.h"

#include <QDebug>

namespace {

const char libraryName[] = "orvoOpcClientLibrary";
const char itemLiveInsertionMode[] = "Status.LiveInsertionMode";
const char itemBusStatus[] = "Status.CAN";

QByteArray itemName(const QString &item)
{
    // Item names go to the library as Latin-1; QString::toLatin1 replaces characters outside it.
    return item.toLatin1();
}

const char *word(const void *function)
{
    // For the resolve log only: whether a pointer was found.
    return function ? "true" : "false";
}

} // namespace

OpcController::OpcController(int updateRate)
    : m_library(QString::fromLatin1(libraryName))
{
    if (!m_library.load()) {
        qCDebug(lcControllers) << m_library.errorString();
        setFatalError(tr("Error while loading shared library '%1' or one of it's dependencies!\n\n"
                         "Program will be terminated.").arg(m_library.fileName()));
        // Returning here skips resolving, init and reading the lists.
        return;
    }
    qCDebug(lcControllers) << m_library.fileName() << "loaded succesfully";

    m_init = resolveFunction<Init>(m_library, "opc_init", "init");
    m_quit = resolveFunction<Quit>(m_library, "opc_quit", "quit");
    m_getBool = resolveFunction<GetBool>(m_library, "opc_getBool", "getBool");
    m_getByte = resolveFunction<GetByte>(m_library, "opc_getByte", "getByte");
    m_getUnsignedShort = resolveFunction<GetUnsignedShort>(m_library, "opc_getUnsignedShort", "getUnsignedShort");
    m_getUnsignedLong = resolveFunction<GetUnsignedLong>(m_library, "opc_getUnsignedLong", "getUnsignedLong");
    m_getFloat = resolveFunction<GetFloat>(m_library, "opc_getFloat", "getFloat");
    m_getString = resolveFunction<GetString>(m_library, "opc_getString", "getString");
    m_getModuleList = resolveFunction<GetList>(m_library, "opc_getModuleList", "getModuleList");
    m_getChannelList = resolveFunction<GetList>(m_library, "opc_getChannelList", "getChannelList");
    m_setBool = resolveFunction<SetBool>(m_library, "opc_setBool", "setBool");
    m_setByte = resolveFunction<SetByte>(m_library, "opc_setByte", "setByte");
    m_setUnsignedShort = resolveFunction<SetUnsignedShort>(m_library, "opc_setUnsignedShort", "setUnsignedShort");
    m_setUnsignedLong = resolveFunction<SetUnsignedLong>(m_library, "opc_setUnsignedLong", "setUnsignedLong");
    m_setFloat = resolveFunction<SetFloat>(m_library, "opc_setFloat", "setFloat");

    // The list functions are not in this line; their addresses were logged when resolved.
    qCDebug(lcControllers, "%s %s %s %s %s %s %s %s %s %s %s %s %s", word(reinterpret_cast<void *>(m_init)),
           word(reinterpret_cast<void *>(m_quit)), word(reinterpret_cast<void *>(m_getBool)),
           word(reinterpret_cast<void *>(m_getByte)), word(reinterpret_cast<void *>(m_getUnsignedShort)),
           word(reinterpret_cast<void *>(m_getUnsignedLong)), word(reinterpret_cast<void *>(m_getFloat)),
           word(reinterpret_cast<void *>(m_getString)), word(reinterpret_cast<void *>(m_setBool)),
           word(reinterpret_cast<void *>(m_setByte)), word(reinterpret_cast<void *>(m_setUnsignedShort)),
           word(reinterpret_cast<void *>(m_setUnsignedLong)), word(reinterpret_cast<void *>(m_setFloat)));

    // The update rate is raised to at least MinimumUpdateRate.
    if (m_init)
        m_init(qMax(updateRate, MinimumUpdateRate));

    bool modulesAnswered = false;
    bool channelsAnswered = false;
    // Both lists are read only here; moduleList() returns this copy for the object's whole life.
    m_moduleList = readList(m_getModuleList, "Modules", &modulesAnswered);
    m_channelList = readList(m_getChannelList, "Channels", &channelsAnswered);
    // True only when both list calls reported success.
    m_listsAnswered = modulesAnswered && channelsAnswered;
}

OpcController::~OpcController()
{
    if (m_quit)
        m_quit();
}

QStringList OpcController::readList(GetList function, const char *debugWord, bool *answered)
{
    uint8_t success = 0;
    // An unresolved function counts as not answered and yields empty text.
    const char *text = function ? function(&success) : nullptr;
    *answered = success != 0;
    const QString list = QString::fromLatin1(text ? text : "");
    qCDebug(lcControllers) << debugWord << list;
    // "A;B" gives ["A", "B"]; empty text gives a list holding one empty string, not an empty list.
    return list.split(QLatin1Char(';'));
}

bool OpcController::getBool(const QString &item, bool *ok)
{
    uint8_t success = 0;
    // This pattern repeats in each numeric getter: an unresolved function leaves success at 0, so
    // it counts as a failed read and returns zero or false.
    const bool value = m_getBool ? m_getBool(itemName(item).constData(), &success) : false;
    if (!success)
        ++m_failedReads;
    if (ok)
        *ok = success != 0;
    return value;
}

quint8 OpcController::getByte(const QString &item, bool *ok)
{
    uint8_t success = 0;
    const quint8 value = m_getByte ? m_getByte(itemName(item).constData(), &success) : 0;
    if (!success)
        ++m_failedReads;
    if (ok)
        *ok = success != 0;
    return value;
}

quint16 OpcController::getUnsignedShort(const QString &item, bool *ok)
{
    uint8_t success = 0;
    const quint16 value = m_getUnsignedShort ? m_getUnsignedShort(itemName(item).constData(), &success) : 0;
    if (!success)
        ++m_failedReads;
    if (ok)
        *ok = success != 0;
    return value;
}

quint32 OpcController::getUnsignedLong(const QString &item, bool *ok)
{
    uint8_t success = 0;
    const quint32 value = m_getUnsignedLong ? m_getUnsignedLong(itemName(item).constData(), &success) : 0;
    if (!success)
        ++m_failedReads;
    if (ok)
        *ok = success != 0;
    return value;
}

float OpcController::getFloat(const QString &item, bool *ok)
{
    uint8_t success = 0;
    const float value = m_getFloat ? m_getFloat(itemName(item).constData(), &success) : 0.0f;
    if (!success)
        ++m_failedReads;
    if (ok)
        *ok = success != 0;
    return value;
}

QByteArray OpcController::getString(const QString &item, bool *ok)
{
    uint8_t success = 0;
    // The text belongs to the library and lives until its next call: copy it at once.
    const char *text = m_getString ? m_getString(itemName(item).constData(), &success) : nullptr;
    // Unlike the other getters, a failed string read does not add to m_failedReads.
    if (ok)
        *ok = success != 0;
    return QByteArray(text ? text : "");
}

void OpcController::setBool(const QString &item, bool value)
{
    // The setters report nothing: an unresolved function or a failed write goes unnoticed.
    if (m_setBool)
        m_setBool(itemName(item).constData(), value);
}

void OpcController::setByte(const QString &item, quint8 value)
{
    if (m_setByte)
        m_setByte(itemName(item).constData(), value);
}

void OpcController::setUnsignedShort(const QString &item, quint16 value)
{
    if (m_setUnsignedShort)
        m_setUnsignedShort(itemName(item).constData(), value);
}

void OpcController::setUnsignedLong(const QString &item, quint32 value)
{
    if (m_setUnsignedLong)
        m_setUnsignedLong(itemName(item).constData(), value);
}

void OpcController::setFloat(const QString &item, float value)
{
    if (m_setFloat)
        m_setFloat(itemName(item).constData(), value);
}

void OpcController::setLiveInsertionMode(bool on)
{
    setBool(QLatin1String(itemLiveInsertionMode), on);
}

bool OpcController::liveInsertionMode()
{
    return getBool(QLatin1String(itemLiveInsertionMode));
}

QString OpcController::busStatus()
{
    return busStatus(nullptr);
}

QString OpcController::busStatus(bool *answered)
{
    // The text comes from the server and ends up in a rich-text label: escape it.
    const QString status = QString::fromLatin1(getString(QLatin1String(itemBusStatus), answered));
    // Only the exact text "OK" is returned plain; anything else, empty text included, is shown in
    // red.
    if (status == QLatin1String("OK"))
        return status;
    return QStringLiteral("<font color=\"red\">") + status.toHtmlEscaped();
}

bool OpcController::moduleListAnswers()
{
    uint8_t success = 0;
    // The list text is discarded; only the success flag is used, to check that the server answers.
    if (m_getModuleList)
        m_getModuleList(&success);
    return success != 0;
}

QString OpcController::errorString()
{
    return QString();
}

QString OpcController::name()
{
    return QStringLiteral("OpcController");
}

QString OpcController::connectionInfo()
{
    bool answered = false;
    const QString status = busStatus(&answered);
    // A bus status item that fails on a server that answers is a bus status of its own.
    if (!answered && !moduleListAnswers())
        return QStringLiteral("<font color=\"red\">") + tr("No answer from the orvo OPC Server!");
    // status may carry the red font tag from busStatus().
    return tr("Connected to orvo OPC Server. Bus status: ") + status;
}

QStringList OpcController::moduleList()
{
    return m_moduleList;
}
