#ifndef DIALOGWRITEPROFILE_H
#define DIALOGWRITEPROFILE_H

#include <QDialog>
#include <QString>

namespace Ui {
class DialogWriteProfile;
}

// Shows a profile before it is written into a module, and then the progress
// of the write. Every show starts with an empty log; the main window feeds
// it line by line.
class DialogWriteProfile : public QDialog
{
    Q_OBJECT

public:
    explicit DialogWriteProfile(QWidget *parent = nullptr);
    ~DialogWriteProfile() override;

    // Shows the dialog afresh for a preview: empty log, Ok and Cancel.
    void showPreview();
    // The confirmed profile is being written: the log stays and grows, the
    // buttons wait for the end.
    void showProgress();
    // The write has ended; the result stays on the dialog until it is closed.
    void showResult(const QString &result);

    QString log() const;
    bool writing() const { return m_writing; }

public slots:
    void addToLog(QString line);
    // Closing is refused while the write runs.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnOK_clicked();
    void on_btnCancel_clicked();

private:
    Ui::DialogWriteProfile *ui;
    bool m_keepLog = false;
    bool m_writing = false;
};

#endif // DIALOGWRITEPROFILE_H
