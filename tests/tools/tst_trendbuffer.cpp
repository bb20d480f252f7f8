#include "trendbuffer.h"

#include <QtTest>

// The samples of the trend plot: a time span out of them, thinned without
// losing the extremes, and the hour they are kept.
class TrendBufferTest : public QObject
{
    Q_OBJECT

private slots:
    void spanAndThinning();
    void oldSamplesAreDropped();
};

void TrendBufferTest::spanAndThinning()
{
    TrendBuffer buffer;
    for (int i = 0; i < 1000; ++i)
        buffer.add(2, TrendBuffer::Voltage, 1000 + i * 200, i == 777 ? 5000.0 : double(i));
    buffer.add(2, TrendBuffer::Current, 1000, qQNaN());   // an unreadable text leaves no point
    QCOMPARE(buffer.channelCount(), 3);
    QCOMPARE(buffer.firstTime(), qint64(1000));
    QCOMPARE(buffer.lastTime(), qint64(1000 + 999 * 200));
    QVERIFY(buffer.points(2, TrendBuffer::Current, 0, 100).isEmpty());
    QVERIFY(buffer.points(1, TrendBuffer::Voltage, 0, 100).isEmpty());

    // The last 10 samples, all of them.
    const QList<QPointF> recent = buffer.points(2, TrendBuffer::Voltage, 1000 + 990 * 200, 100);
    QCOMPARE(recent.size(), 10);
    QCOMPARE(recent.first(), QPointF(1000 + 990 * 200, 990));

    // Thinned to 100 points: in time order, the spike and both ends kept.
    const QList<QPointF> all = buffer.points(2, TrendBuffer::Voltage, 0, 100);
    QVERIFY(all.size() <= 100 && all.size() >= 50);
    for (int i = 1; i < all.size(); ++i)
        QVERIFY(all.at(i).x() > all.at(i - 1).x());
    QCOMPARE(all.first().y(), 0.0);
    QCOMPARE(all.last().y(), 999.0);
    QVERIFY(all.contains(QPointF(1000 + 777 * 200, 5000.0)));
}

void TrendBufferTest::oldSamplesAreDropped()
{
    TrendBuffer buffer;
    const qint64 start = 1'000'000'000;
    for (int i = 0; i < 2000; ++i)
        buffer.add(0, TrendBuffer::Current, start + i * 1000, 1.0);
    buffer.prune(start + TrendBuffer::Retention + 1000 * 1000);
    QCOMPARE(buffer.firstTime(), start + 1000 * 1000);
    buffer.prune(start + TrendBuffer::Retention + 10'000'000);
    QVERIFY(buffer.isEmpty());
    buffer.add(0, TrendBuffer::Voltage, start, 2.0);
    buffer.clear();
    QVERIFY(buffer.isEmpty());
    QCOMPARE(buffer.channelCount(), 0);
}

QTEST_GUILESS_MAIN(TrendBufferTest)
#include "tst_trendbuffer.moc"
