#ifndef DISPLAYUNITS_H
#define DISPLAYUNITS_H

#include "dialogsettings.h"
#include "scriptedprompts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

// Answers the next display-settings dialog as an operator does: the user's
// own units for the current module only, confirmed with OK.
inline void answerDisplayUnits(ScriptedPrompts *prompts, const QString &voltageUnit, int voltagePrecision)
{
    prompts->answerDialog([=](QDialog *dialog) {
        if (!qobject_cast<DialogSettings *>(dialog))
            return int(QDialog::Rejected);
        dialog->findChild<QRadioButton *>(QStringLiteral("userSettings"))->click();
        dialog->findChild<QComboBox *>(QStringLiteral("voltageUnit"))->setCurrentText(voltageUnit);
        dialog->findChild<QSpinBox *>(QStringLiteral("voltagePrecision"))->setValue(voltagePrecision);
        dialog->findChild<QRadioButton *>(QStringLiteral("moduleWithSerialNumber"))->click();
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    });
}

#endif // DISPLAYUNITS_H
