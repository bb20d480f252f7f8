#ifndef CHANNELTABLE_H
#define CHANNELTABLE_H

#include <QColor>
#include <QList>
#include <QTableWidget>

class ChannelTableItemDelegate;
class QTimer;

// One row per channel of the current module: set, measured and nominal
// values and a coloured status text. Only the set voltage (column 0) and the
// set current (column 3) can be edited, by double click or F2; while a cell
// is being edited the refresh leaves that one cell alone.
class ChannelTable : public QTableWidget
{
    Q_OBJECT

public:
    enum Column {
        ColumnVoltageSet = 0,
        ColumnVoltageMeasure = 1,
        ColumnVoltageNominal = 2,
        ColumnCurrentSet = 3,
        ColumnCurrentMeasure = 4,
        ColumnCurrentNominal = 5,
        ColumnStatus = 6,
        ColumnCount = 7
    };

    explicit ChannelTable(QWidget *parent = nullptr);
    ~ChannelTable() override;

    void setChannelCount(int count);
    void setVoltageUnit(const QString &unit);
    void setCurrentUnit(const QString &unit);
    void setCellText(int row, int column, const QString &text, const QColor &color = QColor(Qt::white));
    void drawStatusCell(int row, quint32 control, quint32 status);
    void drawLoadModuleStatusCell(int row, quint32 control);
    bool hasMultipleSelection() const;
    QList<int> selectedRows() const;

    int editRow() const { return m_editRow; }
    int editColumn() const { return m_editColumn; }
    bool isEditing() const { return m_editRow >= 0; }
    // Ends an edit in progress: with the typed text reported as committed,
    // or dropped as Escape would.
    void commitEdit();
    void discardEdit();
    // Marks a set cell whose entry was refused, for a moment.
    void flashRefusedCell(int row, int column);
    bool isFlashing(int row, int column) const;

signals:
    void cellDataChanged(int row, int column, QString data);
    // An editor opened on a set cell, and the edit ended (committed or not).
    void editStarted(int row, int column);
    void editEnded();

public slots:
    void dataEntered(int row, int column, QString text);
    void dataDiscarded();

protected:
    bool edit(const QModelIndex &index, QAbstractItemView::EditTrigger trigger, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setHeader(int column, const QString &text);
    QWidget *openEditor() const;
    void endFlash();

    ChannelTableItemDelegate *m_delegate;
    int m_editRow = -1;
    int m_editColumn = -1;
    int m_flashRow = -1;
    int m_flashColumn = -1;
    QTimer *m_flashTimer;
};

#endif // CHANNELTABLE_H
