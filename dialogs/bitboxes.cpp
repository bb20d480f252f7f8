/*
 * Pairs check boxes, found by object name on a form, with bit numbers in two parallel lists, so
 * index i ties box i to bit i. show paints a word into the boxes, apply writes the box states back
 * into a word, and mask collects the bits that have a box.
 */
#include "bitboxes.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QWidget>

BitBoxes::BitBoxes(QWidget *form, std::initializer_list<Bit> bits)
{
    for (const Bit &bit : bits)
        add(form, bit.bit, QLatin1String(bit.name));
}

BitBoxes BitBoxes::numbered(QWidget *form, const QString &prefix, int count)
{
    BitBoxes result;
    for (int n = 0; n < count; ++n)
        result.add(form, n, prefix + QString::number(n));
    return result;
}

void BitBoxes::add(QWidget *form, int bit, const QString &name)
{
    auto *box = form->findChild<QCheckBox *>(name);
    Q_ASSERT_X(box, "BitBoxes", qPrintable(name));
    m_boxes.append(box);
    m_bits.append(bit);
}

void BitBoxes::show(quint32 word) const
{
    for (int i = 0; i < m_boxes.size(); ++i) {
        const QSignalBlocker blocker(m_boxes.at(i));
        // Example: word 0x0808 ticks the boxes of bits 3 and 11 and clears every other box.
        m_boxes.at(i)->setChecked(word & (1u << m_bits.at(i)));
    }
}

quint32 BitBoxes::apply(quint32 word) const
{
    for (int i = 0; i < m_boxes.size(); ++i) {
        const quint32 bit = 1u << m_bits.at(i);
        // Example: word 0x00FF with one box, for bit 3 and unticked, gives 0x00F7.
        word = m_boxes.at(i)->isChecked() ? word | bit : word & ~bit;
    }
    return word;
}

quint32 BitBoxes::mask() const
{
    quint32 result = 0;
    for (int bit : m_bits)
        result |= 1u << bit;
    return result;
}

QCheckBox *BitBoxes::box(int bit) const
{
    // With a bit listed twice the first box wins; an unlisted bit gives null.
    const int index = m_bits.indexOf(bit);
    return index < 0 ? nullptr : m_boxes.at(index);
}

QList<QCheckBox *> BitBoxes::boxes() const
{
    return m_boxes;
}

void BitBoxes::makeDisplayOnly() const
{
    for (QCheckBox *box : m_boxes) {
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
    }
}
