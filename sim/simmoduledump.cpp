// The control tool's view of a simulated module: registers and physical state.

#include "simmodule.h"

#include "registerbits.h"

#include <QStringList>

using namespace ModuleBits;

namespace {

// Formats a value as 0x followed by lowercase hex digits, zero-padded to at least the given width
// but never cut short; e.g. hex(0x4000, 4) gives "0x4000" and hex(5, 2) gives "0x05".
QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

} // namespace

QString SimModule::dump(double now)
{
    // Brings the physics up to the requested time first, so the voltages, status words and delayed
    // actions shown are those at now and not at the last bus cycle.
    advance(now);
    const ModuleDescription &d = m_description;
    QString text;
    // The release word packs four byte-wide fields with the most significant first; e.g.
    // 0x01020304 prints as firmware 1.2.3.4.
    const quint32 release = d.firmwareRelease;
    text += QStringLiteral("module at %1: device class %2 (%3 layout), %4 channels, serial number %5, "
                           "firmware %6.%7.%8.%9\n")
            .arg(hex(m_baseAddress, 4)).arg(d.deviceClass).arg(is32() ? "32-bit" : "16-bit")
            .arg(d.channelCount).arg(d.serialNumber)
            .arg(release >> 24).arg((release >> 16) & 0xFF).arg((release >> 8) & 0xFF).arg(release & 0xFF);
    // An unpowered module gets only the header line. A pending restart (m_restartAt not negative)
    // is told apart from a module that has no power or was pulled.
    if (!m_powered) {
        text += restarting() ? QStringLiteral("  restarting: not answering until it is up again\n")
                             : QStringLiteral("  not answering (no power or pulled)\n");
        return text;
    }
    text += QStringLiteral("  in Stop: %1, special mode: %2, saving set values: %3, saved values: %4\n")
            .arg(m_inStop ? "yes" : "no", m_special ? "yes" : "no", m_savingUntil >= 0 ? "yes" : "no",
                 m_memory.hasSettings() ? "yes" : "no");
    // The fault line appears only when a save fault is set or the Stop delay differs from its
    // initial 0.3 s, so a module left as it should be keeps this line out of the dump.
    if (m_saveFault != SaveFault::None || m_stopDelay != 0.3)
        text += QStringLiteral("  faults: save set values %1, Stop after %2 s\n")
                .arg(m_saveFault == SaveFault::NoAcknowledge ? "never acknowledged"
                     : m_saveFault == SaveFault::NoCompletion ? "never completed" : "as it should")
                .arg(m_stopDelay);
    // The control word goes through readRegister with index -1, as a bus read would, rather than
    // being put together here a second time.
    text += QStringLiteral("  status %1  control %2  event status %3  event mask %4\n")
            .arg(hex(moduleStatus(), 4), hex(readRegister(Reg::Control, -1), 4), hex(m_eventStatus, 4),
                 hex(m_settings.eventMask, 4));
    text += QStringLiteral("  event channel status %1 mask %2  event group status %3 mask %4\n")
            .arg(hex(eventChannelStatus(), 8), hex(m_settings.eventChannelMask, 8), hex(m_eventGroupStatus, 8),
                 hex(m_settings.eventGroupMask, 8));
    text += QStringLiteral("  temperature %1 C  supplies %2 V, %3 V, %4 V  safety loop %5  service %6\n")
            .arg(m_temperature).arg(m_supplyP5).arg(m_supplyP12).arg(m_supplyN12)
            .arg(m_safetyLoopOpen ? "open" : "closed", m_serviceNeeded ? "needed" : "not needed");
    text += QStringLiteral("  ramp speed V %1 %/s, I %2 %/s  restart time %3 ms  ADC %4/s  filter %5\n")
            .arg(double(m_settings.voltageRampSpeed)).arg(double(m_settings.currentRampSpeed))
            .arg(m_settings.restartTime).arg(m_settings.adcSamplesPerSecond).arg(m_settings.digitalFilter);
    text += QStringLiteral("  new base address %1 (complement %2), in use %3, special command %4 status %5\n")
            .arg(hex(m_newBaseAddress, 4), hex(m_newBaseAddressComplement, 4), hex(m_baseAddressInUse, 4),
                 hex(m_firmwareLoader.command(), 4), hex(m_firmwareLoader.status(), 2));
    text += m_firmwareLoader.describe();
    // The interlock output exists only in the 16-bit layout, so its line is left out for 32-bit
    // modules.
    if (!is32()) {
        text += QStringLiteral("  interlock out control %1 count %2 last trigger %3 active %4 ever %5\n")
                .arg(hex(m_settings.interlockControl, 4)).arg(m_interlockCount)
                .arg(hex(m_interlockLastTrigger, 4), hex(m_interlockActualActive, 4),
                     hex(m_interlockEverTriggered, 4));
    }
    // Only groups with a member mask or a type are listed; a group with both at zero is skipped.
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g) {
        if (m_settings.flexMember[g] || m_settings.flexType[g])
            text += QStringLiteral("  flex group %1: member %2 type %3\n")
                    .arg(g).arg(hex(m_settings.flexMember[g], 8), hex(m_settings.flexType[g], 8));
    }
    // The column headings line up with the field widths used in the two appends for each channel
    // below.
    text += QStringLiteral("  ch control status events emask    Vset/V     Vout/V   Iset/A       Iout/A       "
                           "Vnom/V   Inom/A     load/ohm   Vmax/V    Vmin/V    Imax/A      Imin/A      state\n");
    for (int n = 0; n < m_channels.size(); ++n) {
        const Channel &c = m_channels.at(n);
        // Each condition that holds adds one word; they are joined with commas, and a channel with
        // none shows as off.
        QStringList state;
        if (c.on)
            state << QStringLiteral("on");
        if (c.ramping)
            state << QStringLiteral("ramping");
        if (c.constantCurrent)
            state << QStringLiteral("CC");
        if (c.tripped)
            state << QStringLiteral("tripped");
        if (c.set.control & ChannelSetEmergency)
            state << QStringLiteral("emergency-off");
        if (m_inhibits.at(n))
            state << QStringLiteral("inhibit");
        if (m_refusingControl.at(n))
            state << QStringLiteral("refusing-control");
        if (m_refusingSetValues.at(n))
            state << QStringLiteral("refusing-set");
        // The output current is not stored but worked out from the true voltage and the external
        // load; e.g. 1000 V over 1e6 ohm shows 1.0000e-03 A. The channel number is right-aligned
        // in two places.
        text += QStringLiteral("  %1 %2  %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 ")
                .arg(n, 2).arg(hex(c.set.control, 4), hex(channelStatus(n), 4), hex(c.events, 4),
                               hex(c.set.eventMask, 4))
                .arg(double(c.set.voltageSet), 9, 'f', 2).arg(c.voltage, 9, 'f', 2)
                .arg(double(c.set.currentSet), 11, 'e', 4).arg(c.voltage / m_loads.at(n), 11, 'e', 4)
                .arg(double(c.set.voltageNominal), 8, 'f', 1).arg(double(c.set.currentNominal), 10, 'e', 3)
                .arg(m_loads.at(n), 10, 'e', 3);
        text += QStringLiteral("%1 %2 %3 %4 %5\n")
                .arg(double(c.set.voltageInterlockMax), 9, 'f', 2).arg(double(c.set.voltageInterlockMin), 9, 'f', 2)
                .arg(double(c.set.currentInterlockMax), 11, 'e', 4).arg(double(c.set.currentInterlockMin), 11, 'e', 4)
                .arg(state.isEmpty() ? QStringLiteral("off") : state.join(QLatin1Char(',')));
    }
    // The memory's last error comes at the end and only when there is one; an empty error adds
    // nothing.
    if (!m_memory.error().isEmpty())
        text += QStringLiteral("  non-volatile memory: %1\n").arg(m_memory.error());
    return text;
}
