#ifndef OPCCONTROLLER_H
#define OPCCONTROLLER_H

#include "basecontroller.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLibrary>
#include <QRecursiveMutex>

#include <atomic>
#include <cstdint>

// The modules and crates behind the maker's OPC server, reached through the
// maker's OPC client library "orvoOpcClientLibrary", loaded by name at run
// time. Every value is a named item; the module and crate objects of this
// back-end build the names and call the typed accessors below.
//
// A function the library lacks is not an error: a read through it answers 0,
// false or an empty text and reports failure, a write through it does nothing.
class OpcController : public BaseController
{
    Q_DECLARE_TR_FUNCTIONS(OpcController)

public:
    // The update rate is in milliseconds; the server is never asked for less than 50.
    explicit OpcController(int updateRate);
    ~OpcController() override;

    OpcController(const OpcController &) = delete;
    OpcController &operator=(const OpcController &) = delete;

    void setLiveInsertionMode(bool on) override;
    bool liveInsertionMode() override;
    QString busStatus() override;
    QString errorString() override;
    QString name() override;
    QString connectionInfo() override;
    QStringList moduleList() override;

    // Channel item paths as the server announced them ("can0.m05.ch07", ...).
    QStringList channelList() const { return m_channelList; }
    // Whether the server answered both lists when the controller was made; a
    // server that was offline then has published nothing to this controller.
    bool listsAnswered() const { return m_listsAnswered; }
    // Asks the server for its module list now: true when it answers.
    bool moduleListAnswers();

    // Item access. Names travel as their Latin-1 bytes. *ok (when given)
    // receives the library's success byte; it is false when the function is missing.
    bool getBool(const QString &item, bool *ok = nullptr);
    quint8 getByte(const QString &item, bool *ok = nullptr);
    quint16 getUnsignedShort(const QString &item, bool *ok = nullptr);
    quint32 getUnsignedLong(const QString &item, bool *ok = nullptr);
    float getFloat(const QString &item, bool *ok = nullptr);
    QByteArray getString(const QString &item, bool *ok = nullptr);
    // Typed reads (not the texts, whose callers look at the success byte
    // themselves) that the library answered as failed, since construction.
    quint64 failedReads() const { return m_failedReads; }

    void setBool(const QString &item, bool value);
    void setByte(const QString &item, quint8 value);
    void setUnsignedShort(const QString &item, quint16 value);
    void setUnsignedLong(const QString &item, quint32 value);
    void setFloat(const QString &item, float value);

    // Held by a caller that reads an item and writes it back, so that no other
    // thread of the program writes the same item in between.
    QRecursiveMutex &itemLock() { return m_itemLock; }

    static constexpr int MinimumUpdateRate = 50;

private:
    // Call shapes of the library: the success byte is one byte; 32-bit values
    // are exactly 32 bits on both sides.
    using Init = int32_t (*)(int32_t updateRate);
    using Quit = int32_t (*)();
    using GetBool = bool (*)(const char *item, uint8_t *success);
    using GetByte = uint8_t (*)(const char *item, uint8_t *success);
    using GetUnsignedShort = uint16_t (*)(const char *item, uint8_t *success);
    using GetUnsignedLong = uint32_t (*)(const char *item, uint8_t *success);
    using GetFloat = float (*)(const char *item, uint8_t *success);
    using GetString = const char *(*)(const char *item, uint8_t *success);
    using GetList = const char *(*)(uint8_t *success);
    using SetBool = int32_t (*)(const char *item, bool value);
    using SetByte = int32_t (*)(const char *item, uint8_t value);
    using SetUnsignedShort = int32_t (*)(const char *item, uint16_t value);
    using SetUnsignedLong = int32_t (*)(const char *item, uint32_t value);
    using SetFloat = int32_t (*)(const char *item, float value);

    QStringList readList(GetList function, const char *word, bool *answered);
    QString busStatus(bool *answered);

    QLibrary m_library;
    Init m_init = nullptr;
    Quit m_quit = nullptr;
    GetBool m_getBool = nullptr;
    GetByte m_getByte = nullptr;
    GetUnsignedShort m_getUnsignedShort = nullptr;
    GetUnsignedLong m_getUnsignedLong = nullptr;
    GetFloat m_getFloat = nullptr;
    GetString m_getString = nullptr;
    GetList m_getModuleList = nullptr;
    GetList m_getChannelList = nullptr;
    SetBool m_setBool = nullptr;
    SetByte m_setByte = nullptr;
    SetUnsignedShort m_setUnsignedShort = nullptr;
    SetUnsignedLong m_setUnsignedLong = nullptr;
    SetFloat m_setFloat = nullptr;

    QStringList m_moduleList;
    QStringList m_channelList;
    bool m_listsAnswered = false;
    QRecursiveMutex m_itemLock;
    std::atomic<quint64> m_failedReads { 0 };
};

#endif // OPCCONTROLLER_H
