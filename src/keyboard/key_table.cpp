/*
 * Holds every keyboard's key values as one flat int32 array. It is read from and written to a file
 * as little-endian bytes, and hashed with SHA-256 over those same bytes. A key's slot in a
 * keyboard is module*64 + column*8 + row. findkeycode searches one keyboard and leaves the
 * position it finds in FoundModule, FoundColumn and FoundRow.
 */
#include "keyboard/key_table.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>

bool TKeyTable::Load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // At most FileSize bytes are read. A shorter file leaves the remaining values unchanged, and
    // an empty file read without error returns true with nothing changed.
    const QByteArray bytes = file.read(FileSize);
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The file's bytes replace the table's bytes from the start, a trailing part value included.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        auto &value = KeyTable[size_t(i / 4)];
        const int shift = int(i % 4) * 8;
        const auto byte = uint32_t(uint8_t(bytes[i]));
        // Byte i fills bits (i%4)*8 of value i/4, which is little-endian, matching Bytes. A 6-byte
        // file replaces value 0 fully and only the low two bytes of value 1.
        value = int32_t((uint32_t(value) & ~(0xFFu << shift)) | (byte << shift));
    }
    return true;
}

QByteArray TKeyTable::Bytes() const
{
    QByteArray bytes(FileSize, Qt::Uninitialized);
    for (size_t i = 0; i < KeyTable.size(); ++i)
        qToLittleEndian<int32_t>(KeyTable[i], bytes.data() + i * 4);
    return bytes;
}

QString TKeyTable::Digest() const
{
    return QString::fromLatin1(QCryptographicHash::hash(Bytes(), QCryptographicHash::Sha256).toHex());
}

bool TKeyTable::Save(const QString &path, QString *error) const
{
    const QByteArray bytes = Bytes();
    QSaveFile file(path);
    // QSaveFile replaces the file at path only on commit, so a failed write leaves the old file in
    // place.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QString TKeyTable::GetKeyName(int32_t value)
{
    // Bit 15 set with bit 12 clear means 中继 plus the low 14 bits: 0x8005 gives 中继5, and so does
    // 0xC005. 网用 is therefore reached only when bit 15 is clear or bit 12 is set.
    if ((value & 0x9000) == 0x8000)
        return QStringLiteral("中继") + QString::number(value & 0x3FFF);
    if (value & 0x4000)
        return QStringLiteral("网用") + QString::number(value & 0x3FFF);
    switch (value) {
    case 0: return QStringLiteral("空");
    case 1: return QStringLiteral("组一");
    case 2: return QStringLiteral("组二");
    case 3: return QStringLiteral("组三");
    case 4: return QStringLiteral("组四");
    case 7: return QStringLiteral("会议");
    case 9: return QStringLiteral("回叫");
    case 10: return QStringLiteral("强拆");
    case 11: return QStringLiteral("催挂");
    case 12: return QStringLiteral("等待");
    case 13: return QStringLiteral("夜服");
    case 14: return QStringLiteral("确认");
    case 15: return QStringLiteral("取消");
    case 16: return QStringLiteral("左调");
    case 17: return QStringLiteral("右调");
    case 33: return QStringLiteral("全呼");
    default: return QString::number(value);
    }
}

int TKeyTable::findkeycode(int32_t value, int keyboard)
{
    // 0 marks an empty key slot, never a number's key.
    if (keyboard < 0 || keyboard >= Keyboards || value == 0)
        return 0;
    const size_t base = size_t(keyboard) * KeysPerKeyboard;
    // Only the first SearchedKeys slots are searched, and the first match wins, so a duplicate
    // value gives its lowest slot. For example, i=75 gives module 1, column 1, row 3. When nothing
    // matches, the Found fields keep their previous values.
    for (int i = 0; i < SearchedKeys; ++i) {
        if (KeyTable[base + size_t(i)] == value) {
            FoundModule = i / 64;
            FoundColumn = (i % 64) / 8;
            FoundRow = i % 8;
            return 1;
        }
    }
    return 0;
}

int32_t TKeyTable::Key(int keyboard, int module, int column, int row) const
{
    // Any position out of range returns 0, the same value as an empty slot.
    if (keyboard < 0 || keyboard >= Keyboards || module < 0 || module > 16 || column < 0 || column > 7 || row < 0
        || row > 7)
        return 0;
    return KeyTable[size_t(keyboard) * KeysPerKeyboard + size_t(module * 64 + column * 8 + row)];
}

bool TKeyTable::HasKeys(int keyboard) const
{
    if (keyboard < 0 || keyboard >= Keyboards)
        return false;
    const auto first = KeyTable.cbegin() + qsizetype(keyboard) * KeysPerKeyboard;
    // Only the slots findkeycode searches are checked, so a value beyond them does not count.
    return std::any_of(first, first + SearchedKeys, [](int32_t key) { return key != 0; });
}
