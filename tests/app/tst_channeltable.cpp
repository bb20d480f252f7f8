/*
 * Exercises ChannelTable on its own, with no window or module behind it. The tests cover which
 * text and colour the status cell takes from a channel's control and status words, and which
 * headers follow from the units and the channel count. They also cover which columns open an
 * editor, how a committed entry is reported, how an open edit is kept from refreshes and how
 * Escape discards it. The last test covers which rows the selection helpers report. The editing
 * tests show the table, wait until it is exposed and open the editor with real mouse clicks
 * through openEditor.
 */
#include "channeltable.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

class ChannelTableTest : public QObject
{
    Q_OBJECT

private slots:
    void statusCell_data();
    void statusCell();
    void loadModuleStatusCell_data();
    void loadModuleStatusCell();
    void headersFollowUnitsAndChannelCount();
    void onlySetColumnsAreEditable();
    void editorGetsTextWithoutGroupSeparators();
    void refreshLeavesTheEditedCellAlone();
    void committedEntryIsReportedAndEndsTheEdit();
    void escapeDiscardsTheEntry();
    void selectionHelpers();

private:
    // Makes the cell current and double-clicks its centre. It returns the line edit found in the
    // viewport, or null when no editor opened.
    QLineEdit *openEditor(ChannelTable *table, int row, int column);
};

// The exact colours the status cell must carry; they are compared with QColor equality.
static const QColor Red(Qt::red);
static const QColor Green(Qt::green);
static const QColor Yellow(Qt::yellow);
static const QColor LightGrey(Qt::lightGray);

void ChannelTableTest::statusCell_data()
{
    QTest::addColumn<quint32>("control");
    QTest::addColumn<quint32>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");

    // The first matching line wins: every error beats ramping and on.
    QTest::newRow("voltage limit") << 0x8u << quint32(0x8000 | 0x7FF8) << "Voltage Limit" << Red;
    QTest::newRow("current limit") << 0x8u << quint32(0x4000 | 0x3FF8) << "Current Limit" << Red;
    QTest::newRow("trip") << 0x8u << quint32(0x2000 | 0x1FF8) << "Current Trip" << Red;
    QTest::newRow("emergency") << 0x8u << quint32(0x0020 | 0x1CD8) << "Emergency" << Red;
    QTest::newRow("inhibit") << 0x8u << quint32(0x1000 | 0x0CD8) << "Inhibit" << Red;
    QTest::newRow("voltage bounds") << 0x8u << quint32(0x0800 | 0x04D8) << "Voltage Bounds" << Red;
    QTest::newRow("current bounds") << 0x8u << quint32(0x0400 | 0x00D8) << "Current Bounds" << Red;
    QTest::newRow("ramping, on, constant voltage") << 0x8u << 0x0098u << "Ramping" << Green;
    QTest::newRow("ramping, constant current") << 0x8u << 0x0050u << "Ramping" << Green;
    // Ramping with no other status bit is yellow, while the two rows above with more bits set are
    // green.
    QTest::newRow("ramping alone") << 0x8u << 0x0018u << "Ramping" << Yellow;
    QTest::newRow("constant current") << 0x8u << 0x00C8u << "Constant Current" << Green;
    QTest::newRow("constant voltage") << 0x8u << 0x0088u << "Constant Voltage" << Green;
    QTest::newRow("on") << 0x0u << 0x0008u << "On" << Green;
    // The channel control alone, with nothing in the status word, gives a yellow "On"; a status
    // "On" is green.
    QTest::newRow("switching on") << 0x8u << 0x0000u << "On" << Yellow;
    QTest::newRow("off") << 0x0u << 0x0000u << "Off" << LightGrey;
    // Neither these control bits nor these status bits count: the cell stays "Off".
    QTest::newRow("off, reserved and input-error bits") << 0x20u << 0x0307u << "Off" << LightGrey;
}

void ChannelTableTest::statusCell()
{
    QFETCH(quint32, control);
    QFETCH(quint32, status);
    QFETCH(QString, text);
    QFETCH(QColor, color);

    ChannelTable table;
    table.setChannelCount(2);
    // Only row 1 is drawn. Row 0 must still have no item, so drawing creates the item for the
    // given row only.
    table.drawStatusCell(1, control, status);
    QTableWidgetItem *cell = table.item(1, ChannelTable::ColumnStatus);
    QVERIFY(cell);
    QCOMPARE(cell->text(), text);
    QCOMPARE(cell->background().color(), color);
    QVERIFY(!table.item(0, ChannelTable::ColumnStatus));
}

void ChannelTableTest::loadModuleStatusCell_data()
{
    QTest::addColumn<quint32>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");

    // Only the control bits 0x2 and 0x4 decide the load module cell: 0x6 has both, 0x2 external,
    // 0x4 ripple.
    QTest::newRow("both") << 0x6u << "Both Measurements" << Green;
    QTest::newRow("external") << 0x2u << "External Measurement" << Green;
    QTest::newRow("ripple") << 0x4u << "Ripple Measurement" << Green;
    QTest::newRow("off") << 0x0u << "Off" << Yellow;
    // 0xFFF9 has every low bit set except 0x2 and 0x4, and still reads "Off".
    QTest::newRow("only other bits") << 0xFFF9u << "Off" << Yellow;
}

void ChannelTableTest::loadModuleStatusCell()
{
    QFETCH(quint32, control);
    QFETCH(QString, text);
    QFETCH(QColor, color);

    ChannelTable table;
    table.setChannelCount(1);
    table.drawLoadModuleStatusCell(0, control);
    QTableWidgetItem *cell = table.item(0, ChannelTable::ColumnStatus);
    QVERIFY(cell);
    QCOMPARE(cell->text(), text);
    QCOMPARE(cell->background().color(), color);
}

void ChannelTableTest::headersFollowUnitsAndChannelCount()
{
    ChannelTable table;
    // The seven columns exist before any channel count or unit is set.
    QCOMPARE(table.columnCount(), 7);
    table.setChannelCount(3);
    table.setVoltageUnit(QStringLiteral("kV"));
    table.setCurrentUnit(QStringLiteral("µA"));

    const QStringList expected = { "Vset (kV)", "Vmeas (kV)", "Vnominal (kV)",
                                   "Iset (µA)", "Imeas (µA)", "Inominal (µA)", "Status" };
    for (int column = 0; column < 7; ++column) {
        QTableWidgetItem *header = table.horizontalHeaderItem(column);
        QVERIFY(header);
        QCOMPARE(header->text(), expected.at(column));
        // Only the horizontal part of the header alignment is checked; the vertical part may be
        // anything.
        QCOMPARE(Qt::Alignment(header->textAlignment()) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    }
    QCOMPARE(table.rowCount(), 3);
    // Row headers number channels from 0, so row 2 is "Channel 2".
    QCOMPARE(table.verticalHeaderItem(2)->text(), QStringLiteral("Channel 2"));
    QCOMPARE(table.rowHeight(2), 20);

    // A white cell keeps the default background; a coloured one carries it.
    table.setCellText(0, 1, QStringLiteral("1.0"));
    // A white cell gets no brush, so it shows the view's default background.
    QCOMPARE(table.item(0, 1)->background().style(), Qt::NoBrush);
    QCOMPARE(Qt::Alignment(table.item(0, 1)->textAlignment()), Qt::AlignRight | Qt::AlignVCenter);
}

QLineEdit *ChannelTableTest::openEditor(ChannelTable *table, int row, int column)
{
    table->setCurrentCell(row, column);
    const QRect rect = table->visualRect(table->model()->index(row, column));
    // An operator's double click: press, release, then the double-click press.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    // Searches the viewport's children, so it is null when no editor is open.
    return table->viewport()->findChild<QLineEdit *>();
}

void ChannelTableTest::onlySetColumnsAreEditable()
{
    ChannelTable table;
    table.resize(900, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.setChannelCount(2);
    for (int column = 0; column < 7; ++column)
        table.setCellText(1, column, QStringLiteral("12.5"));

    // These are the measured, nominal and status columns. Only column 0 (Vset) and column 3 (Iset)
    // may open an editor.
    for (int column : { 1, 2, 4, 5, 6 }) {
        QVERIFY2(!openEditor(&table, 1, column), qPrintable(QString::number(column)));
        QVERIFY(!table.indexWidget(table.model()->index(1, column)));
        // An editRow of -1 means no edit is in progress.
        QCOMPARE(table.editRow(), -1);
        // F2 is swallowed in these columns as well.
        QTest::keyClick(&table, Qt::Key_F2);
        QVERIFY(!table.indexWidget(table.model()->index(1, column)));
    }

    QLineEdit *editor = openEditor(&table, 1, 3);
    QVERIFY(editor);
    QCOMPARE(table.editRow(), 1);
    QCOMPARE(table.editColumn(), 3);
    // Escape ends the edit state as well as closing the editor.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(table.editRow(), -1);

    // F2 on the current cell opens the editor too, and only in an editable column.
    table.setCurrentCell(0, 0);
    table.setCellText(0, 0, QStringLiteral("7"));
    QTest::keyClick(&table, Qt::Key_F2);
    QVERIFY(table.indexWidget(table.model()->index(0, 0)));
    QCOMPARE(table.editColumn(), 0);
}

void ChannelTableTest::editorGetsTextWithoutGroupSeparators()
{
    ChannelTable table;
    // In US English "1,234.5" carries a group separator. The editor must receive "1234.5", so that
    // the operator's text parses without grouping.
    table.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    table.resize(900, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.setChannelCount(1);
    table.setCellText(0, 0, QStringLiteral("1,234.5"));

    QLineEdit *editor = openEditor(&table, 0, 0);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("1234.5"));
}

void ChannelTableTest::refreshLeavesTheEditedCellAlone()
{
    ChannelTable table;
    table.resize(900, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.setChannelCount(2);
    table.setCellText(0, 0, QStringLiteral("100.0"));
    table.setCellText(0, 1, QStringLiteral("99.0"));

    QLineEdit *editor = openEditor(&table, 0, 0);
    QVERIFY(editor);
    QTableWidgetItem *edited = table.item(0, 0);
    // While the editor is open, the refresh of the edited cell is dropped; the neighbouring cell
    // still takes its new text.
    table.setCellText(0, 0, QStringLiteral("200.0"));
    table.setCellText(0, 1, QStringLiteral("101.0"));
    // The item is not replaced either, so the editor's index stays valid.
    QCOMPARE(table.item(0, 0), edited);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("100.0"));
    QCOMPARE(table.item(0, 1)->text(), QStringLiteral("101.0"));
    QCOMPARE(table.indexWidget(table.model()->index(0, 0)), editor);
}

void ChannelTableTest::committedEntryIsReportedAndEndsTheEdit()
{
    ChannelTable table;
    table.resize(900, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.setChannelCount(3);
    table.setCellText(2, 3, QStringLiteral("0.500"));
    // The spy exists before the editor opens, so any emission during the edit is counted.
    QSignalSpy changed(&table, &ChannelTable::cellDataChanged);

    QLineEdit *editor = openEditor(&table, 2, 3);
    QVERIFY(editor);
    editor->setText(QStringLiteral("0.75"));
    QTest::keyClick(editor, Qt::Key_Return);

    // The delegate commits a Return from the event loop.
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(changed.at(0).at(1).toInt(), 3);
    // The reported text is exactly what was typed, not the cell's later formatting.
    QCOMPARE(changed.at(0).at(2).toString(), QStringLiteral("0.75"));
    // The commit clears the edit state; without that, refreshes of the cell would keep being
    // dropped.
    QCOMPARE(table.editRow(), -1);
    QCOMPARE(table.editColumn(), -1);
    // The cell is refreshed again.
    table.setCellText(2, 3, QStringLiteral("0.750"));
    QCOMPARE(table.item(2, 3)->text(), QStringLiteral("0.750"));
}

void ChannelTableTest::escapeDiscardsTheEntry()
{
    ChannelTable table;
    table.resize(900, 300);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.setChannelCount(1);
    table.setCellText(0, 0, QStringLiteral("100.0"));
    QSignalSpy changed(&table, &ChannelTable::cellDataChanged);

    QLineEdit *editor = openEditor(&table, 0, 0);
    QVERIFY(editor);
    editor->setText(QStringLiteral("555"));
    QTest::keyClick(editor, Qt::Key_Escape);

    // Escape reports nothing, and the cell keeps the text it had before the edit.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("100.0"));
    QCOMPARE(table.editRow(), -1);
    // Refreshes reach the cell again once Escape has ended the edit.
    table.setCellText(0, 0, QStringLiteral("101.0"));
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("101.0"));
}

void ChannelTableTest::selectionHelpers()
{
    ChannelTable table;
    table.setChannelCount(4);
    table.setCurrentCell(1, 0);
    // One current cell is not a multiple selection; its row is reported once.
    QVERIFY(!table.hasMultipleSelection());
    QCOMPARE(table.selectedRows(), QList<int>({ 1 }));

    // Two cells of the same row count as a multiple selection, and list the row twice.
    table.setRangeSelected(QTableWidgetSelectionRange(1, 0, 1, 1), true);
    QVERIFY(table.hasMultipleSelection());
    QCOMPARE(table.selectedRows(), QList<int>({ 1, 1 }));

    table.clearSelection();
    table.setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 0), true);
    table.setRangeSelected(QTableWidgetSelectionRange(3, 0, 3, 0), true);
    // Two separate one-cell ranges report their rows in order, 0 then 3.
    QCOMPARE(table.selectedRows(), QList<int>({ 0, 3 }));
}

QTEST_MAIN(ChannelTableTest)
#include "tst_channeltable.moc"
