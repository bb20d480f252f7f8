/*
 * Checks the address entry dialog and its validator. A data table fixes which strings the
 * validator calls invalid, intermediate or acceptable. A typing run shows that Ok follows whether
 * the text is a complete address and that rejected keystrokes never reach the field. A second
 * table shows that addresses with leading zeros are shown and answered without them. Each test
 * builds its own dialog, so no state carries over between rows.
 */
#include "ipv4inputdialog.h"
#include "ipv4validator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestIpV4InputDialog : public QObject
{
    Q_OBJECT

private slots:
    void validator_data();
    void validator();
    void okFollowsTheText();
    void addressIsNormalized_data();
    void addressIsNormalized();
};

// Intermediate marks text that more typing could still turn into an address (empty, too few parts,
// an empty part). Invalid marks text that no further typing repairs, and QLineEdit refuses any
// keystroke that would produce it.
void TestIpV4InputDialog::validator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    // The states are kept as plain ints, so the column type is int and validator() casts the
    // result the same way before comparing.
    const int invalid = QValidator::Invalid;
    const int intermediate = QValidator::Intermediate;
    const int acceptable = QValidator::Acceptable;
    QTest::newRow("empty") << "" << intermediate;
    QTest::newRow("address") << "10.0.0.1" << acceptable;
    QTest::newRow("limits") << "0.255.0.255" << acceptable;
    // Leading zeros are acceptable as long as a part has at most three digits; compare the
    // four-digit row below.
    QTest::newRow("leading zeros") << "010.001.000.100" << acceptable;
    QTest::newRow("two parts") << "10.0" << intermediate;
    QTest::newRow("trailing dot") << "10.0.0." << intermediate;
    QTest::newRow("empty part") << "10..0.1" << intermediate;
    QTest::newRow("dots only") << "..." << intermediate;
    QTest::newRow("above 255") << "256.1.1.1" << invalid;
    QTest::newRow("five parts") << "1.2.3.4.5" << invalid;
    // Four dots make five empty parts, one part too many and so Invalid, while three dots are
    // still Intermediate.
    QTest::newRow("five empty parts") << "...." << invalid;
    QTest::newRow("blank") << "1. 2.3.4" << invalid;
    QTest::newRow("trailing blank") << "1.2.3.4 " << invalid;
    QTest::newRow("tab") << "1.2.3.\t4" << invalid;
    QTest::newRow("minus zero") << "-0.1.2.3" << invalid;
    QTest::newRow("plus") << "+1.2.3.4" << invalid;
    QTest::newRow("four digits") << "0001.2.3.4" << invalid;
    QTest::newRow("letters") << "1.2.3.a" << invalid;
    QTest::newRow("hex") << "0x1.2.3.4" << invalid;
    QTest::newRow("arabic-indic digit") << QString::fromUtf8("1.2.3.\xd9\xa4") << invalid;
}

void TestIpV4InputDialog::validator()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    IpV4Validator validator;
    // The cursor goes at the end, as after typing the whole text; validate() takes the position by
    // reference.
    int position = text.size();
    QCOMPARE(int(validator.validate(text, position)), state);
}

void TestIpV4InputDialog::okFollowsTheText()
{
    IpV4InputDialog dialog;
    // The dialog is expected to hold one line edit, so the first found is the address field; the
    // buttons are found by object name.
    auto *edit = dialog.findChild<QLineEdit *>();
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOk"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QVERIFY(edit && ok && cancel);
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog.labelText(), QStringLiteral("Enter IP Address:"));
    QVERIFY(!ok->isEnabled());

    // Typed key by key: only the complete address enables Ok, and the
    // validator keeps what it rejects out of the field.
    QTest::keyClicks(edit, QStringLiteral("192.168.1"));
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(edit, QStringLiteral(".2"));
    QVERIFY(ok->isEnabled());
    QTest::keyClicks(edit, QStringLiteral("55"));
    QCOMPARE(edit->text(), QStringLiteral("192.168.1.255"));
    // Each of '5', ' ' and '-' would make the text Invalid (a part of 2555, a blank, a sign), so
    // all three keystrokes are dropped and Ok keeps its state.
    QTest::keyClicks(edit, QStringLiteral("5 -"));
    QCOMPARE(edit->text(), QStringLiteral("192.168.1.255"));
    QVERIFY(ok->isEnabled());

    // A stored value that is not an address shows, but cannot be confirmed.
    dialog.setAddress(QStringLiteral("1.2.3"));
    QVERIFY(!ok->isEnabled());
    dialog.setAddress(QStringLiteral("1.2.3.4"));
    QVERIFY(ok->isEnabled());

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    ok->click();
    QCOMPARE(accepted.count(), 1);
}

void TestIpV4InputDialog::addressIsNormalized_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("leading zeros") << "010.001.000.100" << "10.1.0.100";
    QTest::newRow("all zero") << "000.00.0.000" << "0.0.0.0";
    QTest::newRow("plain") << "192.168.0.1" << "192.168.0.1";
    QTest::newRow("empty") << "" << "";
}

void TestIpV4InputDialog::addressIsNormalized()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    IpV4InputDialog dialog;
    dialog.setAddress(given);
    QCOMPARE(dialog.findChild<QLineEdit *>()->text(), shown);
    QCOMPARE(dialog.address(), shown);

    // What the operator types is answered normalized as well.
    dialog.findChild<QLineEdit *>()->setText(given);
    QCOMPARE(dialog.address(), shown);
}

QTEST_MAIN(TestIpV4InputDialog)
#include "tst_ipv4inputdialog.moc"
