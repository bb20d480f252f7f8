#ifndef ORVO_SIM_MPODDESCRIPTION_H
#define ORVO_SIM_MPODDESCRIPTION_H

#include <QString>
#include <QVector>

// What a crate file says about one HV module in a slot of an MPOD crate.
struct MpodModuleDescription
{
    int slot = 0;                   // counted from 0
    QString vendor = QStringLiteral("orvo");
    QString typeCode;               // e.g. "TXC02"
    int channelCount = 0;
    int serialNumber = 0;
    QString release;                // e.g. "1.23"
    double voltageLimit = 100;      // hardware limits, percent of the nominal values
    double currentLimit = 100;
    double voltageRampSpeed = 5;    // percent of nominal per second
    double currentRampSpeed = 50;
    QVector<double> voltageNominal; // V, one per channel
    QVector<double> currentNominal; // A
    QVector<double> load;           // ohm

    // The module's description text: "vendor, type, channels, serial number, release".
    QString descriptionText() const
    {
        return QStringLiteral("%1, %2, %3, %4, %5").arg(vendor, typeCode).arg(channelCount).arg(serialNumber)
                .arg(release);
    }
};

// The "mpod" section of a crate file: a Wiener MPOD crate reached over SNMP.
struct MpodDescription
{
    bool present = false;
    QString address;                // IPv4 address the crate answers at
    QString dhcpAddress;            // the address it gets in DHCP mode; the file address when not given
    QString serialNumber;           // of the crate's power supply
    QString systemDescription;
    int fanSpeed = 1200;            // RPM
    QVector<MpodModuleDescription> modules;
};

#endif // ORVO_SIM_MPODDESCRIPTION_H
