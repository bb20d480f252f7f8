#ifndef BITBOXES_H
#define BITBOXES_H

#include <QList>
#include <QString>
#include <QtGlobal>

class QCheckBox;
class QWidget;

// The check boxes of a dialog that stand for bits of one register word:
// box for bit n shows bit n of the word, and a write replaces exactly the
// bits that have a box, keeping every other bit of the word as it was.
class BitBoxes
{
public:
    struct Bit
    {
        int bit;
        const char *name;   // object name of the box on the form
    };

    BitBoxes() = default;
    // Looks the boxes up by name among the children of form.
    BitBoxes(QWidget *form, std::initializer_list<Bit> bits);
    // Boxes named prefix0 ... prefix(count-1), box n for bit n.
    static BitBoxes numbered(QWidget *form, const QString &prefix, int count);

    // Ticks the boxes as the word says, without emitting toggle signals.
    void show(quint32 word) const;
    // The word with the bits that have a box replaced by the box states.
    quint32 apply(quint32 word) const;
    quint32 mask() const;
    QCheckBox *box(int bit) const;
    QList<QCheckBox *> boxes() const;

    // Boxes that only show a state: the operator cannot toggle them or tab to them.
    void makeDisplayOnly() const;

private:
    void add(QWidget *form, int bit, const QString &name);

    QList<QCheckBox *> m_boxes;
    QList<int> m_bits;
};

#endif // BITBOXES_H
