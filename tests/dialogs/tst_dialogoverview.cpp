/*
 * Drives DialogOverview through its public update calls and checks the resulting QTableWidget,
 * found by object name, both item by item and by grabbing rendered pixels. Each module serial
 * takes the next free column. Row 0 holds the module's status, row 1 its units and row 2 + n
 * channel n, with the voltage text as the item text and the current in Qt::UserRole + 1. The pixel
 * checks need the dialog shown and exposed first, and each slot builds its own dialog, so no state
 * carries between them.
 */
#include "dialogoverview.h"
#include "overviewitemdelegate.h"

#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

class TestDialogOverview : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void valuesInTheirCells();
    void sixteenModulesAtMost();
    void modesAndColours();
};

namespace {
// Returns null if no child table has that object name; layout checks for that before use.
QTableWidget *tableOf(const DialogOverview &dialog)
{
    return dialog.findChild<QTableWidget *>(QStringLiteral("table"));
}
}

void TestDialogOverview::layout()
{
    DialogOverview dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("System Overview"));
    QTableWidget *table = tableOf(dialog);
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 16);
    // Two fixed rows for status and units plus 32 channel rows give the 34 rows.
    QCOMPARE(table->rowCount(), 34);
    QCOMPARE(table->verticalHeaderItem(0)->text(), QStringLiteral("Module Status"));
    QCOMPARE(table->verticalHeaderItem(1)->text(), QStringLiteral("Units"));
    QCOMPARE(table->verticalHeaderItem(2)->text(), QStringLiteral("Channel 0"));
    QCOMPARE(table->verticalHeaderItem(33)->text(), QStringLiteral("Channel 31"));
    QCOMPARE(table->horizontalHeaderItem(15)->text(), QStringLiteral("Module 15"));
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 100);
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 20);
    QVERIFY(table->alternatingRowColors());
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(qobject_cast<OverviewItemDelegate *>(table->itemDelegate()));
    // Mode 2 is the "both" mode, the one the showBoth button selects, as modesAndColours confirms.
    QCOMPARE(dialog.displayMode(), 2);
    for (const char *name : { "showVoltages", "showCurrents", "showBoth" })
        QVERIFY(dialog.findChild<QPushButton *>(QLatin1String(name)));
}

void TestDialogOverview::valuesInTheirCells()
{
    DialogOverview dialog;
    QTableWidget *table = tableOf(dialog);
    // The first serial seen takes column 0 and the second column 1; the header shows the second
    // argument and the tooltip the other three, tab-aligned.
    dialog.setModule(480112, QStringLiteral("0x4000"), QStringLiteral("TXJ01"), QStringLiteral("1.2.0.5"));
    dialog.setModule(490031, QStringLiteral("0xC000"), QStringLiteral("TXJ02"), QStringLiteral("2.0.10.3"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("0xC000"));
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Serial number\t490031\nFirmware\t\tTXJ02\nVersion\t\t2.0.10.3"));
    // Columns without a module stay hidden, so only columns 0 and 1 are visible here.
    QVERIFY(!table->isColumnHidden(1));
    QVERIFY(table->isColumnHidden(2));

    // Channel 3 lands in row 2 + 3 = 5 of the module's column 1.
    dialog.updateChannelVoltageMeasure(490031, 3, QStringLiteral("1234.5"));
    dialog.updateChannelCurrentMeasure(490031, 3, QStringLiteral("0.062"));
    // A unit call fills the units row 1, not a channel row, even though it passes channel 0.
    dialog.updateChannelVoltageUnit(490031, 0, QStringLiteral("V"));
    dialog.updateChannelCurrentUnit(490031, 0, QStringLiteral("mA"));
    dialog.updateModuleRunningState(490031, QStringLiteral("Ramping"), QColor(Qt::black));
    dialog.updateChannelVoltage(490031, 4, 99.0f, QStringLiteral("V"));
    // Channel 32 would be row 34, one past the last row, so this call must change nothing.
    dialog.updateChannelVoltageMeasure(490031, 32, QStringLiteral("9"));

    QCOMPARE(table->item(5, 1)->text(), QStringLiteral("1234.5"));
    QCOMPARE(table->item(5, 1)->data(Qt::UserRole + 1).toString(), QStringLiteral("0.062"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("V"));
    QCOMPARE(table->item(1, 1)->data(Qt::UserRole + 1).toString(), QStringLiteral("mA"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Ramping"));
    QVERIFY(!table->item(6, 1));        // the set voltage is not shown
    QVERIFY(!table->item(0, 0));        // nothing strays into another module's column
}

void TestDialogOverview::sixteenModulesAtMost()
{
    DialogOverview dialog;
    QTableWidget *table = tableOf(dialog);
    // Serials 1000 to 1016 make seventeen modules, one more than there are columns.
    for (int n = 0; n < 17; ++n)
        dialog.updateModuleRunningState(1000 + n, QStringLiteral("HV Off"), QColor(Qt::black));
    QCOMPARE(dialog.serialNumbers().size(), 16);
    QCOMPARE(dialog.column(1015), 15);
    // The seventeenth module gets no column, and -1 marks it as unknown.
    QCOMPARE(dialog.column(1016), -1);
    QCOMPARE(table->columnCount(), 16);
    for (int column = 0; column < 16; ++column)
        QVERIFY(!table->isColumnHidden(column));
    // A measurement for the rejected serial must not register it either.
    dialog.updateChannelVoltageMeasure(1016, 0, QStringLiteral("5"));
    QCOMPARE(dialog.serialNumbers().size(), 16);

    // Clearing forgets every serial, hides the columns again and removes the items.
    dialog.clearModules();
    QVERIFY(dialog.serialNumbers().isEmpty());
    QVERIFY(table->isColumnHidden(0));
    QVERIFY(!table->item(0, 0));
}

// Rendered cells: the voltage in the upper and the current in the lower half
// in "both", only the chosen text centred otherwise; the status row in the
// colour it was given.
void TestDialogOverview::modesAndColours()
{
    DialogOverview dialog;
    QTableWidget *table = tableOf(dialog);
    // The fixed size keeps the cells large enough for the pixel checks.
    dialog.resize(500, 300);
    dialog.updateModuleRunningState(7, QStringLiteral("Error"), QColor(Qt::red));
    dialog.updateChannelVoltageMeasure(7, 0, QStringLiteral("8888"));
    dialog.updateChannelCurrentMeasure(7, 0, QStringLiteral("8888"));
    // Pixels can only be grabbed once the window is mapped, hence the wait.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Scans the cell of the given row in column 0, skipping a one-pixel border at top and bottom
    // and five pixels on each side. It returns the first and last pixel rows with dark ink
    // (lightness below 140), the cell height, and whether any strongly red pixel was seen. Both
    // rows stay -1 when nothing dark is drawn.
    const auto inkRows = [&](int row) {
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        const QImage image = table->viewport()->grab(rect).toImage();
        int top = -1;
        int bottom = -1;
        bool red = false;
        for (int y = 1; y < image.height() - 1; ++y) {
            for (int x = 5; x < image.width() - 5; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                    red = true;
                if (c.lightness() < 140) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            }
        }
        return std::make_tuple(top, bottom, image.height(), red);
    };

    // Two whole lines in "both": each text inside its half, clear of the divider.
    const int lineHeight = table->fontMetrics().height();
    // In both mode the channel and unit rows grow to hold two text lines, while the status row
    // keeps the 20-pixel default.
    QVERIFY(table->rowHeight(2) >= 2 * lineHeight);
    QVERIFY(table->rowHeight(1) >= 2 * lineHeight);
    QCOMPARE(table->rowHeight(0), 20);
    const QRect cell = table->visualRect(table->model()->index(2, 0));
    const QImage both = table->viewport()->grab(cell).toImage();
    // For an even height h the two halves meet between pixel rows h/2 - 1 and h/2, the two rows
    // probed below.
    const int divider = both.height() / 2 - 1;
    const auto inkInRow = [&both](int y) {
        for (int x = 10; x < both.width() - 10; ++x) {
            if (both.pixelColor(x, y).lightness() < 140)
                return true;
        }
        return false;
    };
    QVERIFY2(!inkInRow(divider) && !inkInRow(divider + 1), "no text runs over the divider");

    auto [top, bottom, height, red] = inkRows(2);
    // Ink that starts in the upper half and ends in the lower one shows that both texts were
    // drawn.
    QVERIFY2(top >= 0 && top < height / 2 && bottom >= height / 2, "both halves carry text");

    dialog.findChild<QPushButton *>(QStringLiteral("showVoltages"))->click();
    QCOMPARE(dialog.displayMode(), 0);
    // Leaving both mode shrinks the rows back to 20.
    QCOMPARE(table->rowHeight(2), 20);
    // With a 40-pixel row the centred text must stay between pixel rows 6 and 33, inside the outer
    // sixths.
    table->setRowHeight(2, 40);
    std::tie(top, bottom, height, red) = inkRows(2);
    QVERIFY2(top > height / 6 && bottom < height * 5 / 6, "one text, centred");
    dialog.findChild<QPushButton *>(QStringLiteral("showCurrents"))->click();
    QCOMPARE(dialog.displayMode(), 1);
    dialog.findChild<QPushButton *>(QStringLiteral("showBoth"))->click();
    QCOMPARE(dialog.displayMode(), 2);

    std::tie(top, bottom, height, red) = inkRows(0);
    // The status row is drawn in the red that came with the status.
    QVERIFY(red);

    // A module that does not answer: the same texts, greyed; back in colour when it answers.
    dialog.updateModuleAnswers(7, false);
    QVERIFY(!dialog.moduleAnswers(7));
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Error"));
    std::tie(top, bottom, height, red) = inkRows(0);
    // While the module does not answer, the status keeps its text but loses its colour.
    QVERIFY(!red);
    std::tie(top, bottom, height, red) = inkRows(2);
    QCOMPARE(top, -1);   // no dark ink: the values show in the disabled colour
    dialog.updateModuleAnswers(7, true);
    std::tie(top, bottom, height, red) = inkRows(0);
    // Answering again restores the stored colour without another status update.
    QVERIFY(red);
}

// Creates the application object and runs every private slot in declaration order.
QTEST_MAIN(TestDialogOverview)
#include "tst_dialogoverview.moc"
