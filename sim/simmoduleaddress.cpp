// The module's base address in its EEPROM, and the restart through the
// special command that brings a new base address into use.

#include "simmodule.h"

namespace {

// Seconds the module answers no cycle after the restart command.
constexpr double RestartDuration = 1.0;

} // namespace

void SimModule::writeNewBaseAddressComplement(quint16 complement)
{
    m_newBaseAddressComplement = complement;
    // The EEPROM takes the address only when the complement matches and the
    // address fits the module's decoder; it is used from the next restart.
    // A failed or refused EEPROM write leaves the old address in use.
    if (quint16(~m_newBaseAddress) == m_newBaseAddressComplement && m_newBaseAddress % windowSize() == 0
            && !m_refusingBaseAddress && m_memory.storeBaseAddress(m_newBaseAddress))
        m_baseAddressInUse = m_newBaseAddress;
}

// The firmware restarts: what is not in the non-volatile memory is lost, and
// the bus sees nothing of the module until it is up again.
void SimModule::beginRestart()
{
    m_powered = false;
    m_savingUntil = -1;
    m_restartAt = m_now + RestartDuration;
}

void SimModule::finishRestart(double now)
{
    if (m_restartAt >= 0 && now >= m_restartAt)
        powerOn(m_restartAt);
}
