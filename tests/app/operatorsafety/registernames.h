#ifndef OPERATORSAFETY_REGISTERNAMES_H
#define OPERATORSAFETY_REGISTERNAMES_H

#include <QString>
#include <QtGlobal>

// What a word of a module's A16 window is, as the checker needs it: the
// register's name, the channel it belongs to (-1 for module registers), its
// width and where it starts. Written from the modules' register map, on its
// own: the checker must not take the program's or the simulator's word for
// where a register sits.
namespace OperatorSafety {

enum class Layout { Bits16, Bits32 };   // device class 20 (up to 16 channels) and 29 (up to 24+)

enum class Width { Word, Long, Float };    // Long and Float: high word at the lower address

struct Register
{
    QString name;           // e.g. "VoltageSet", "Control", "OnOffAll"
    int channel = -1;       // -1: a module register
    Width width = Width::Word;
    quint32 offset = 0;     // of the register's first word within the window
    bool valid = false;
};

// The register that holds the word at this offset; invalid for an unused word.
Register registerAt(Layout layout, int channelCount, quint32 offset);

} // namespace OperatorSafety

#endif // OPERATORSAFETY_REGISTERNAMES_H
