#ifndef BRIXSTATUSBITNAMES_H
#define BRIXSTATUSBITNAMES_H

#include <QStringList>

namespace StatusBitNames {

// The names at the positions of the set bits, lowest bit first. Reserved
// positions are not filtered out; bits beyond the list have no name.
inline QStringList namesOfSetBits(const QStringList &names, quint32 word)
{
    QStringList result;
    for (int n = 0; n < names.size() && n < 32; ++n) {
        if (word & (quint32(1) << n))
            result.append(names.at(n));
    }
    return result;
}

} // namespace StatusBitNames

#endif // BRIXSTATUSBITNAMES_H
