#ifndef VMUSB_H
#define VMUSB_H

#include "vmecontroller.h"

#include <QCoreApplication>

// The Wiener VM-USB bridge, driven through the vendor library "xx_usb",
// loaded by name at run time. The constructor loads the library, resolves
// its functions and opens the first bridge found. A missing or incomplete
// library is a fatal error (see fatalError): the program shows it and ends.
class VmUsb : public VmeController
{
    Q_DECLARE_TR_FUNCTIONS(VmUsb)

public:
    VmUsb();
    ~VmUsb() override;

    QString name() override;
    QString connectionInfo() override;
    QString errorString() override;
    bool connected() override;

    void systemReset(int *status) override;
    int write16(quint32 address, int addressModifier, quint16 data, int *status) override;
    quint16 read16(quint32 address, int addressModifier, int *status) override;

    // The library's device record; the caller passes an array of DeviceRecordCount.
    struct UsbDevice;
    struct UsbDeviceHandle;
    struct DeviceRecord
    {
        UsbDevice *usbDevice;
        char serialString[64];
    };
    static constexpr int DeviceRecordCount = 32;

private:
    using DevicesFind = short (*)(DeviceRecord *records);
    using DeviceOpen = UsbDeviceHandle *(*)(UsbDevice *device);
    using DeviceClose = short (*)(UsbDeviceHandle *handle);
    using RegisterRead = int (*)(UsbDeviceHandle *handle, short registerNumber, long *value);
    using VmeRead16 = short (*)(UsbDeviceHandle *handle, short addressModifier, long address, long *data);
    using VmeWrite16 = short (*)(UsbDeviceHandle *handle, short addressModifier, long address, long data);

    void setLibraryError(const QString &libraryFileName);
    void forgetFunctions();

    UsbDeviceHandle *m_deviceHandle = nullptr;
    QString m_serialNumber;
    QString m_errorString;
    DevicesFind m_xxusbDevicesFind = nullptr;
    DeviceOpen m_xxusbDeviceOpen = nullptr;
    DeviceClose m_xxusbDeviceClose = nullptr;
    RegisterRead m_xxusbRegisterRead = nullptr;
    VmeRead16 m_vmeRead16 = nullptr;
    VmeWrite16 m_vmeWrite16 = nullptr;
};

#endif // VMUSB_H
