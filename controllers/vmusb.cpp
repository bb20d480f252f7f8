/*
 * Loads the vendor USB bridge library by name, resolves its six functions into member pointers and
 * opens the first bridge the library lists. Every later call goes through those pointers and the
 * one device handle. A failed load or any unresolved symbol sets a fatal error and leaves every
 * pointer null. When no bridge is found, the pointers stay resolved but the handle stays null. The
 * handle alone decides connected(), and write16 and read16 answer -1 without it.
 */
#include "vmusb.h"

#include "libraryresolve.h"
#include "controllerslogging.h"

#include <QDebug>
#include <QLibrary>

namespace {

const char libraryName[] = "xx_usb";

} // namespace

VmUsb::VmUsb()
{
    QLibrary library(QString::fromLatin1(libraryName));
    // On failure the error is kept and logged, and no pointer is set, so the controller stays
    // unconnected.
    if (!library.load()) {
        m_errorString = library.errorString();
        qCDebug(lcControllers).noquote() << library.errorString();
        setLibraryError(library.fileName());
        return;
    }
    qCDebug(lcControllers).noquote() << library.fileName() << "loaded";

    // The check below treats a null pointer as a symbol the library does not export.
    m_xxusbDevicesFind = resolveFunction<DevicesFind>(library, "xxusb_devices_find", "xxusbDevicesFind");
    m_xxusbDeviceOpen = resolveFunction<DeviceOpen>(library, "xxusb_device_open", "xxusbDeviceOpen");
    m_xxusbDeviceClose = resolveFunction<DeviceClose>(library, "xxusb_device_close", "xxusbDeviceClose");
    m_xxusbRegisterRead = resolveFunction<RegisterRead>(library, "xxusb_register_read", "xxusbRegisterRead");
    m_vmeRead16 = resolveFunction<VmeRead16>(library, "VME_read_16", "vmeRead16");
    m_vmeWrite16 = resolveFunction<VmeWrite16>(library, "VME_write_16", "vmeWrite16");

    if (!m_xxusbDevicesFind || !m_xxusbDeviceOpen || !m_xxusbDeviceClose || !m_xxusbRegisterRead
            || !m_vmeRead16 || !m_vmeWrite16) {
        m_errorString = tr("Error while loading shared library '%1'").arg(QString::fromLatin1(libraryName));
        const QString fileName = library.fileName();
        // The library is unloaded: none of its addresses may be called afterwards.
        forgetFunctions();
        library.unload();
        setLibraryError(fileName);
        return;
    }

    // The library fills an array of DeviceRecordCount (32) records; zeroing it leaves the unused
    // records with a null device and an empty serial.
    DeviceRecord records[DeviceRecordCount] = {};
    const short found = m_xxusbDevicesFind(records);
    // Zero or a negative count leaves the handle null, so every later access reports -1.
    if (found < 1) {
        m_errorString = tr("No VM-USB controller number %1 found!").arg(0);
        return;
    }

    // Only the first record is opened; a failed open gives a null handle, and the serial is still
    // taken for the log.
    m_deviceHandle = m_xxusbDeviceOpen(records[0].usbDevice);
    // The length is capped at the 64-byte field, so a serial without a terminating zero is not
    // read past its end.
    m_serialNumber = QString::fromLatin1(records[0].serialString,
                                         int(qstrnlen(records[0].serialString, sizeof records[0].serialString)));
    long firmware = 0;
    // Register 0 is read only for the log; without a handle, firmware stays 0.
    if (m_deviceHandle)
        m_xxusbRegisterRead(m_deviceHandle, 0, &firmware);
    qCDebug(lcControllers).noquote() << "VM-USB sn." << m_serialNumber << "FW" << firmware;
}

VmUsb::~VmUsb()
{
    if (m_deviceHandle) {
        m_xxusbDeviceClose(m_deviceHandle);
        m_deviceHandle = nullptr;
    }
}

void VmUsb::setLibraryError(const QString &libraryFileName)
{
    setFatalError(tr("Error while loading shared library '%1' or one of it's dependencies!\n\n"
                     "Program will be terminated.").arg(libraryFileName));
}

void VmUsb::forgetFunctions()
{
    m_xxusbDevicesFind = nullptr;
    m_xxusbDeviceOpen = nullptr;
    m_xxusbDeviceClose = nullptr;
    m_xxusbRegisterRead = nullptr;
    m_vmeRead16 = nullptr;
    m_vmeWrite16 = nullptr;
}

QString VmUsb::name()
{
    return QStringLiteral("Wiener VM-USB");
}

QString VmUsb::connectionInfo()
{
    // The serial number comes from the device and ends up in a rich-text label.
    if (m_deviceHandle)
        return tr("Connected to VME controller Wiener %1.").arg(m_serialNumber.toHtmlEscaped());
    return tr("Not connected to Wiener XXUSB library!");
}

QString VmUsb::errorString()
{
    return m_errorString;
}

bool VmUsb::connected()
{
    return m_deviceHandle != nullptr;
}

void VmUsb::systemReset(int *status)
{
    // The VM-USB back-end issues no reset and reports nothing.
    Q_UNUSED(status);
}

int VmUsb::write16(quint32 address, int addressModifier, quint16 data, int *status)
{
    int result = -1;
    if (m_deviceHandle) {
        countBusCycle();
        // The cycle is counted before the call, so failed cycles count too; the address and data
        // are widened to long, and the modifier is narrowed to short.
        result = m_vmeWrite16(m_deviceHandle, short(addressModifier), long(address), long(data));
    }
    if (status)
        *status = result;
    return result;
}

quint16 VmUsb::read16(quint32 address, int addressModifier, int *status)
{
    if (!m_deviceHandle) {
        if (status)
            *status = -1;
        return 0;
    }
    long datum = 0;
    countBusCycle();
    const short result = m_vmeRead16(m_deviceHandle, short(addressModifier), long(address), &datum);
    if (status)
        *status = result;
    // Only the low 16 bits of the library's long are returned, e.g. 0x12345 gives 0x2345.
    return quint16(datum);
}
