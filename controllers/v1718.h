#ifndef V1718_H
#define V1718_H

#include "vmecontroller.h"

#include <QCoreApplication>
#include <QLibrary>

// The CAEN V1718 bridge, driven through the vendor library "CAENVME", loaded
// by name at run time. Nothing here is fatal: without the library or a board
// the controller is simply not connected.
class V1718 : public VmeController
{
    Q_DECLARE_TR_FUNCTIONS(V1718)

public:
    V1718();
    ~V1718() override;

    QString name() override;
    QString connectionInfo() override;
    QString errorString() override;
    bool connected() override;

    void systemReset(int *status) override;
    int write16(quint32 address, int addressModifier, quint16 data, int *status) override;
    quint16 read16(quint32 address, int addressModifier, int *status) override;

    // The library's completion code for a generic error; also answered without a board.
    static constexpr int GenericError = -3;

private:
    using SoftwareRelease = int (*)(char *release);
    using Init = int (*)(int boardType, short link, short boardNumber, qint32 *handle);
    using BoardFirmwareRelease = int (*)(qint32 handle, char *release);
    using End = int (*)(qint32 handle);
    using ReadCycle = int (*)(qint32 handle, quint32 address, void *data, int addressModifier, int dataWidth);
    using WriteCycle = int (*)(qint32 handle, quint32 address, void *data, int addressModifier, int dataWidth);
    using SetTimeout = int (*)(qint32 handle, int timeout);
    using SystemReset = int (*)(qint32 handle);

    void forgetFunctions();

    QString m_errorString;
    qint32 m_handle = 0;
    SoftwareRelease m_softwareRelease = nullptr;
    Init m_init = nullptr;
    BoardFirmwareRelease m_boardFirmwareRelease = nullptr;
    End m_end = nullptr;
    ReadCycle m_readCycle = nullptr;
    WriteCycle m_writeCycle = nullptr;
    SetTimeout m_setTimeout = nullptr;
    SystemReset m_systemReset = nullptr;
};

#endif // V1718_H
