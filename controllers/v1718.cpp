/*
 * Drives a VME bridge board through a shared library loaded at run time. The constructor resolves
 * the eight functions it needs. Only when all of them are present does it log the library release
 * and open the board, keeping its handle. A zero handle means no board: connected() reports it,
 * and read16, write16 and systemReset answer GenericError instead of calling the library. Every
 * bus cycle is 16 bits wide and is counted through countBusCycle before it runs.
 */
#include "v1718.h"

#include "libraryresolve.h"
#include "controllerslogging.h"

#include <QDebug>

namespace {

const char libraryName[] = "CAENVME";

constexpr int BoardV1718 = 0;
constexpr int DataWidthD16 = 2;
// The size of the buffer handed to the release query, both here and in connectionInfo.
constexpr int ReleaseBufferSize = 256;

} // namespace

V1718::V1718()
{
    QLibrary library(QString::fromLatin1(libraryName));
    if (!library.load()) {
        m_errorString = library.errorString();
        qCDebug(lcControllers).noquote() << m_errorString;
        return;
    }
    qCDebug(lcControllers).noquote() << library.fileName() << "loaded";

    // The local QLibrary does not unload the library when it goes out of scope, so these addresses
    // stay valid after the constructor returns.
    m_softwareRelease = resolveFunction<SoftwareRelease>(library, "CAENVME_SWRelease", "softwareRelease");
    m_init = resolveFunction<Init>(library, "CAENVME_Init", "init");
    m_end = resolveFunction<End>(library, "CAENVME_End", "end");
    m_boardFirmwareRelease = resolveFunction<BoardFirmwareRelease>(library, "CAENVME_BoardFWRelease",
                                                                    "boardFirmwareRelease");
    m_readCycle = resolveFunction<ReadCycle>(library, "CAENVME_ReadCycle", "readCycle");
    m_writeCycle = resolveFunction<WriteCycle>(library, "CAENVME_WriteCycle", "writeCycle");
    m_setTimeout = resolveFunction<SetTimeout>(library, "CAENVME_SetTimeout", "setTimeout");
    m_systemReset = resolveFunction<SystemReset>(library, "CAENVME_SystemReset", "systemReset");

    if (!m_softwareRelease || !m_init || !m_end || !m_boardFirmwareRelease || !m_readCycle || !m_writeCycle
            || !m_setTimeout || !m_systemReset) {
        m_errorString = tr("Error while loading shared library '%1'").arg(QString::fromLatin1(libraryName));
        qCDebug(lcControllers).noquote() << m_errorString;
        // The library is unloaded: none of its addresses may be called afterwards.
        forgetFunctions();
        library.unload();
        return;
    }

    // The buffer starts zeroed so the logged text ends inside it even when the library writes a
    // short string.
    char release[ReleaseBufferSize] = {};
    m_softwareRelease(release);
    qCDebug(lcControllers, "softwareRelease returns: %s", release);
    // Only m_handle is kept from this call, and its return value is not read. Every later call
    // goes by whether the handle is non-zero.
    m_init(BoardV1718, 0, 0, &m_handle);
}

V1718::~V1718()
{
    // The handle is cleared after ending the session, so the session is ended only once.
    if (m_end && m_handle != 0) {
        m_end(m_handle);
        m_handle = 0;
    }
}

void V1718::forgetFunctions()
{
    m_softwareRelease = nullptr;
    m_init = nullptr;
    m_boardFirmwareRelease = nullptr;
    m_end = nullptr;
    m_readCycle = nullptr;
    m_writeCycle = nullptr;
    m_setTimeout = nullptr;
    m_systemReset = nullptr;
}

QString V1718::name()
{
    return QStringLiteral("CAEN V1718");
}

QString V1718::connectionInfo()
{
    if (!m_softwareRelease)
        return tr("Not connected to CAEN VME library!");
    char release[ReleaseBufferSize] = {};
    m_softwareRelease(release);
    // The release text comes from the library and ends up in a rich-text label.
    return tr("CAEN VME library version ")
            + QString::fromLatin1(release, int(qstrnlen(release, sizeof release))).toHtmlEscaped();
}

QString V1718::errorString()
{
    return m_errorString;
}

bool V1718::connected()
{
    return m_handle != 0;
}

void V1718::systemReset(int *status)
{
    const int result = m_handle != 0 ? m_systemReset(m_handle) : GenericError;
    if (status)
        *status = result;
}

int V1718::write16(quint32 address, int addressModifier, quint16 data, int *status)
{
    int result = GenericError;
    if (m_handle != 0) {
        // The library takes the datum by pointer, so the value is first copied to a local.
        quint16 datum = data;
        countBusCycle();
        result = m_writeCycle(m_handle, address, &datum, addressModifier, DataWidthD16);
    }
    if (status)
        *status = result;
    return result;
}

quint16 V1718::read16(quint32 address, int addressModifier, int *status)
{
    if (m_handle == 0) {
        if (status)
            *status = GenericError;
        return 0;
    }
    // datum starts at 0, and that 0 is returned if the library leaves it unwritten.
    quint16 datum = 0;
    countBusCycle();
    const int result = m_readCycle(m_handle, address, &datum, addressModifier, DataWidthD16);
    if (status)
        *status = result;
    return datum;
}
