#ifndef DIALOGJOURNAL_H
#define DIALOGJOURNAL_H

#include "journaldatabase.h"

#include <QDialog>
#include <QList>

#include <functional>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The journal window: the entries of a time range (UTC), of one module,
// channel or source, newest first, and their export to a CSV file. It reads
// the journal, never a module.
class DialogJournal : public QDialog
{
    Q_OBJECT

public:
    using Query = std::function<QList<JournalEntry>(const JournalDatabase::Filter &filter, QString *error)>;
    using AskFileName = std::function<QString()>;
    using Inform = std::function<void(const QString &text)>;

    DialogJournal(Query query, AskFileName askFileName, Inform inform, QWidget *parent = nullptr);

    // The filter the fields give.
    JournalDatabase::Filter filter() const;
    const QList<JournalEntry> &entries() const { return m_entries; }
    QTableWidget *table() const { return m_table; }

    // The last day until a moment from now; the fields keep what the operator changes.
    void resetTimeRange();

public slots:
    // Reads the entries the filter gives.
    void showEntries();
    // Writes the entries shown into a file the operator names.
    void exportCsv();

private:
    Query m_query;
    AskFileName m_askFileName;
    Inform m_inform;
    QList<JournalEntry> m_entries;

    QDateTimeEdit *m_from;
    QDateTimeEdit *m_to;
    QLineEdit *m_module;
    QSpinBox *m_channel;
    QComboBox *m_source;
    QPushButton *m_show;
    QPushButton *m_export;
    QLabel *m_count;
    QTableWidget *m_table;
};

#endif // DIALOGJOURNAL_H
