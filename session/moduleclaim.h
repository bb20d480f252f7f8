#ifndef MODULECLAIM_H
#define MODULECLAIM_H

#include "basemodule.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>

// The long procedures that hold a module for a while, running the event loop
// between their steps: the operator's commands, the polling and the other
// procedures must not act on the module meanwhile.
enum class Procedure {
    None,
    ProfileWrite,
    FactoryReset,
    AddressProgramming,
    FirmwareUpdate,
};

// One procedure at a time holds the crate's modules. A procedure asks for the
// claim before it starts and gives it back when it has ended; one that is
// refused learns which procedure holds it, to tell the operator.
class ModuleClaim
{
    Q_DECLARE_TR_FUNCTIONS(ModuleClaim)

public:
    // True, and held by `procedure` on `module`, when no procedure held it.
    bool take(Procedure procedure, BaseModule *module)
    {
        if (m_holder != Procedure::None)
            return false;
        m_holder = procedure;
        m_module = module;
        return true;
    }

    // Given back by the procedure that holds it; another's claim stays.
    void give(Procedure procedure)
    {
        if (m_holder != procedure)
            return;
        m_holder = Procedure::None;
        m_module = nullptr;
    }

    Procedure holder() const { return m_holder; }
    bool held() const { return m_holder != Procedure::None; }
    BaseModule *module() const { return m_module; }

    // What holds the modules ("a firmware update is running"), and the same
    // as a sentence of its own; empty when nothing does.
    QString holderText() const { return text(m_holder); }
    QString holderSentence() const
    {
        QString sentence = text(m_holder);
        if (!sentence.isEmpty())
            sentence[0] = sentence[0].toUpper();
        return sentence;
    }
    static QString text(Procedure procedure)
    {
        switch (procedure) {
        case Procedure::None:
            break;
        case Procedure::ProfileWrite:
            return tr("a profile is being written into a module");
        case Procedure::FactoryReset:
            return tr("a module is being reset to factory settings");
        case Procedure::AddressProgramming:
            return tr("a module's base address is being programmed");
        case Procedure::FirmwareUpdate:
            return tr("a firmware update is running");
        }
        return QString();
    }

    // Holds the claim for one scope: taken on construction (if free), given
    // back on every way out.
    class Scope
    {
    public:
        Scope(ModuleClaim &claim, Procedure procedure, BaseModule *module)
            : m_claim(claim), m_procedure(procedure), m_taken(claim.take(procedure, module))
        {
        }
        ~Scope()
        {
            if (m_taken)
                m_claim.give(m_procedure);
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        bool taken() const { return m_taken; }

    private:
        ModuleClaim &m_claim;
        Procedure m_procedure;
        bool m_taken;
    };

private:
    Procedure m_holder = Procedure::None;
    QPointer<BaseModule> m_module;
};

#endif // MODULECLAIM_H
