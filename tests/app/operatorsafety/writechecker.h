#ifndef OPERATORSAFETY_WRITECHECKER_H
#define OPERATORSAFETY_WRITECHECKER_H

#include "cratelink.h"
#include "registernames.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace OperatorSafety {

// A module of the crate as the checker knows it from the crate file.
struct CrateModule
{
    quint32 base;
    Layout layout;
    int channels;
};

// The writes one operator action asked for. Each is one register of one
// module (and channel), with the values that would carry out what the
// operator gave; every allowance is used up by the write it allows.
class Expectation
{
public:
    // A float register holding this physical value (volts, amperes, or the
    // module's own unit for speeds), within the single precision the bus carries.
    void allowValue(quint32 base, const QString &name, int channel, double value);
    // A register written with exactly this word.
    void allowWord(quint32 base, const QString &name, int channel, quint32 word);
    // A write that may be left out (the window may refuse the action instead).
    void allowWordOrNothing(quint32 base, const QString &name, int channel, quint32 word);
    // A control word: the live word `before` with the bits of `mask` made
    // `bits`, every other bit as it was.
    void allowBits(quint32 base, const QString &name, int channel, quint32 before, quint32 mask, quint32 bits);

    bool isEmpty() const { return m_allowed.isEmpty(); }
    // What was asked for and not written, optional writes aside.
    QStringList missing() const;
    QString describe() const;

    // Takes the allowance for this write; false when none is left for it.
    bool take(quint32 base, const Register &reg, quint32 raw);
    // The first half of an asked-for register that the bus refused (a module
    // that does not answer): the program stops there, and nothing reached the
    // hardware. Takes the register's expectation whatever its value.
    bool takeRefusedHalf(quint32 base, const Register &reg);

private:
    struct Allowed
    {
        quint32 base;
        QString name;
        int channel;
        std::function<bool(quint32)> accepts;
        QString text;
        bool used = false;
        bool optional = false;
    };
    QList<Allowed> m_allowed;
};

// The writes that no allowance covers, each as a line naming the module,
// register, channel and value; a 32-bit register written in one half only,
// a write outside every module and a write by anything but the bridge are
// faults too.
// A write the action asked for that did not happen is a fault too: a command
// the window drops in silence is a failure that looks like success.
QStringList unexpectedWrites(const QList<BusWrite> &writes, const QList<CrateModule> &modules,
                             Expectation expectation);

// A float register's two words as the value.
float floatFromWords(quint32 raw);

} // namespace OperatorSafety

#endif // OPERATORSAFETY_WRITECHECKER_H
