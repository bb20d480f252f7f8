// What the variable groups make a simulated module do, driven through the
// program's VmeModule in process on a stepped clock.

#include "inprocesscrate.h"
#include "vmemodule.h"

#include <QtTest>

namespace {

constexpr quint32 IsOn = 0x0008;
constexpr quint32 IsRamp = 0x0010;
constexpr quint32 IsTrip = 0x2000;
constexpr quint32 SetOn = 0x0008;
constexpr quint32 ModuleEventActive = 0x0800;

// Puts the channels whose bits are set in channels at 100 V with a ramp speed of 20 and switches
// them on. It then steps the crate, with a limit of 10, until every requested channel reads IsOn
// without IsRamp. A negative result from stepUntil counts as failure.
bool switchOn(InProcessCrate &crate, VmeModule &module, quint32 channels)
{
    module.setVoltageRampSpeed(20);
    for (int n = 0; n < module.channelNumber(); ++n) {
        // Bit n selects channel n, so 0x3F selects channels 0 to 5.
        if (channels & (1u << n)) {
            module.setChannelVoltageSet(n, 100);
            module.setChannelOn(n);
        }
    }
    // Channels outside the mask are never checked, so a channel that is not requested cannot hold
    // the wait up.
    return crate.stepUntil([&] {
        for (int n = 0; n < module.channelNumber(); ++n)
            if ((channels & (1u << n)) && (module.channelStatus(n) & (IsOn | IsRamp)) != IsOn)
                return false;
        return true;
    }, 10) >= 0;
}

} // namespace

class TestSimulatedGroups : public QObject
{
    Q_OBJECT

private slots:
    void setGroupCopiesTheMaster_data();
    void setGroupCopiesTheMaster();
    void setGroupCopiesTheOnSwitch();
    void statusGroupRaisesItsEvent();
    void monitorGroupActs_data();
    void monitorGroupActs();
};

void TestSimulatedGroups::setGroupCopiesTheMaster_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<quint32>("permanentType");
    QTest::addColumn<quint32>("volatileType");
    // Master channel 2 (the second group: 3), copy Vset; bit 8 makes the group permanent.
    QTest::newRow("16-bit layout") << 0x4000 << quint32(0x0112) << quint32(0x0013);
    QTest::newRow("32-bit layout") << 0xC000 << quint32(0x00020110) << quint32(0x00030010);
}

void TestSimulatedGroups::setGroupCopiesTheMaster()
{
    QFETCH(int, base);
    QFETCH(quint32, permanentType);
    QFETCH(quint32, volatileType);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, quint16(base));
    module.deviceClass();

    module.setChannelVoltageSet(4, 50);
    // Group 5 holds channels 0 to 3 and group 6 holds channels 4 and 5. Channel 4's earlier 50 V
    // must survive, because master channel 2 is not in group 6.
    module.setFlexGroup(5, 0x0F, permanentType);
    module.setFlexGroup(6, 0x30, volatileType);
    QCOMPARE(module.flexGroupType(5), permanentType);
    // Setting the group changes no channel.
    QCOMPARE(module.channelVoltageSet(0), 0.0f);

    module.setChannelVoltageSet(2, 1234);
    for (int n : { 0, 1, 2, 3 })
        QCOMPARE(module.channelVoltageSet(n), 1234.0f);
    QCOMPARE(module.channelVoltageSet(4), 50.0f);
    // Only the chosen value is copied.
    module.setChannelCurrentSet(2, 0.5f);
    // The group type selects only Vset, so the current set value of channel 2 does not reach
    // channel 0.
    QVERIFY(module.channelCurrentSet(0) != 0.5f);

    // Over a power cycle only the permanent group stays.
    QVERIFY(crate.control({ "power", "off" }));
    QVERIFY(crate.control({ "power", "on" }));
    // After the power cycle group 5 still copies the master, as the 321 V on channel 1 shows.
    // Group 6 reads back empty, with type 0.
    QCOMPARE(module.flexGroupMemberList(5), 0x0Fu);
    QCOMPARE(module.flexGroupType(5), permanentType);
    QCOMPARE(module.flexGroupMemberList(6), 0u);
    QCOMPARE(module.flexGroupType(6), 0u);
    module.setChannelVoltageSet(2, 321);
    QCOMPARE(module.channelVoltageSet(1), 321.0f);

    // Erased, the group copies nothing.
    module.setFlexGroup(5, 0, 0);
    // Channel 1 keeps the 321 V from before the erase.
    module.setChannelVoltageSet(2, 222);
    QCOMPARE(module.channelVoltageSet(1), 321.0f);
}

void TestSimulatedGroups::setGroupCopiesTheOnSwitch()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    // Members 0x0E are channels 1, 2 and 3, and channel 1 is the master.
    module.setFlexGroup(1, 0x0E, 0x00A1);       // master 1, copy SetON
    module.setChannelOn(1);
    QCOMPARE(module.channelControl(2) & SetOn, SetOn);
    QCOMPARE(module.channelControl(3) & SetOn, SetOn);
    // Channel 0 is outside the member list, so its SetOn stays clear.
    QCOMPARE(module.channelControl(0) & SetOn, 0u);
    module.setChannelOff(1);
    // Switching the master off clears the copied bit as well.
    QCOMPARE(module.channelControl(2) & SetOn, 0u);
}

void TestSimulatedGroups::statusGroupRaisesItsEvent()
{
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    // Only group 3's bit is enabled, so only that group can raise a group event.
    module.setEventGroupMask(1u << 3);
    module.setFlexGroup(3, 0x06, 0x40D0);       // channels 1 and 2, isTRIP

    // Channel 5 is not in members 0x06, so its trip must leave the group status at zero.
    QVERIFY(crate.control({ "trip", "0x4000", "5" }));
    crate.step(0.1);
    QCOMPARE(module.eventGroupStatus(), 0u);
    QCOMPARE(module.status() & ModuleEventActive, 0u);

    // Channel 2 is a member, so its trip sets group bit 3 and the module's event-active bit.
    QVERIFY(crate.control({ "trip", "0x4000", "2" }));
    crate.step(0.1);
    QCOMPARE(module.eventGroupStatus(), 1u << 3);
    QCOMPARE(module.status() & ModuleEventActive, ModuleEventActive);
    // After the clear, channel 2 stays tripped. The next step shows whether the event is raised
    // again.
    module.clearEventGroupStatus();
    crate.step(0.1);
    // A bit that stays set raises no second event.
    QCOMPARE(module.eventGroupStatus(), 0u);
}

void TestSimulatedGroups::monitorGroupActs_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<quint32>("stillOn");       // channels on afterwards, of 0-5
    // Members 0-3; channels 4 and 5 are on outside the group.
    QTest::newRow("trip, switch off group") << quint32(0xA0D0) << "trip" << quint32(0x30);
    // Channels 0 to 5 start on, and group members are 0 to 3. So 0x30 leaves channels 4 and 5 on,
    // 0 leaves none, and 0x3D leaves all but channel 1.
    QTest::newRow("trip, switch off module") << quint32(0xB0D0) << "trip" << quint32(0);
    QTest::newRow("trip, no action") << quint32(0x80D0) << "trip" << quint32(0x3D);
    QTest::newRow("MOD0: on falls, ramp down") << quint32(0x9130) << "off" << quint32(0x30);
}

void TestSimulatedGroups::monitorGroupActs()
{
    QFETCH(quint32, type);
    QFETCH(QString, fault);
    QFETCH(quint32, stillOn);
    InProcessCrate crate;
    QVERIFY2(crate.isValid(), qPrintable(crate.errorString()));
    VmeModule module(&crate, 0x4000);
    module.deviceClass();
    // All six channels are on before the group is set, and the step that follows must raise no
    // event. Any later group event therefore comes from the fault.
    QVERIFY(switchOn(crate, module, 0x3F));
    module.setFlexGroup(0, 0x0F, type);
    crate.step(0.5);
    QCOMPARE(module.eventGroupStatus(), 0u);

    if (fault == QLatin1String("trip")) {
        QVERIFY(crate.control({ "trip", "0x4000", "1" }));
    } else {
        module.setChannelOff(1);
        // A channel switched off by hand is dropped from the expected set. For the ramp-down row,
        // 0x30 stays 0x30.
        stillOn &= ~0x2u;
    }
    // Ten simulated seconds are enough for any ramp down to finish before the channels are read.
    crate.step(10);
    QCOMPARE(module.eventGroupStatus(), 1u);
    quint32 on = 0;
    for (int n = 0; n < 6; ++n) {
        if (module.channelStatus(n) & IsOn)
            on |= 1u << n;
    }
    // A tripped channel 1 is off too, so its bit is masked out. For example, 0x3D & ~0x2 stays
    // 0x3D, while 0x30 is unchanged.
    QCOMPARE(on, stillOn & ~(fault == QLatin1String("trip") ? 0x2u : 0u));
    if (fault == QLatin1String("trip"))
        QVERIFY(module.channelStatus(1) & IsTrip);
}

QTEST_MAIN(TestSimulatedGroups)
#include "tst_simulatedgroups.moc"
