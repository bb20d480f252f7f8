#ifndef VMECONTROLLER_H
#define VMECONTROLLER_H

#include "basecontroller.h"

#include <QtGlobal>

#include <atomic>

// Address modifier of every module access: A16, non-privileged.
constexpr int VME_AM_A16_USER = 0x29;

// A controller that performs raw D16 VME bus cycles. The completion codes
// stored through status are the vendor library's own.
class VmeController : public BaseController
{
public:
    QString name() override;
    QStringList moduleList() override;

    virtual void systemReset(int *status) = 0;
    virtual int write16(quint32 address, int addressModifier, quint16 data, int *status) = 0;
    virtual quint16 read16(quint32 address, int addressModifier, int *status) = 0;

    // The D16 cycles put on the bus through the vendor library so far (a
    // gateway's metrics show them). Any thread may read it.
    quint64 busCycles() const { return m_busCycles.load(std::memory_order_relaxed); }

protected:
    void countBusCycle() { m_busCycles.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<quint64> m_busCycles { 0 };
};

#endif // VMECONTROLLER_H
