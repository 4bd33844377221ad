/*
 * Shows one keyboard of the key table as a grid and lets the user pick, search, load, save and
 * dial its keys. Grid column 0 holds the row labels, grid columns 1 to 128 stand for module
 * (c-1)/8 and column (c-1)%8, and grid rows 1 to 8 stand for key rows 0 to 7. Every cell's text
 * comes from TKeyTable::GetKeyName for Config.CurrentKeyboard. ChooseKeyboard changes that
 * keyboard only after the settings store has taken it. Dial turns a cell back into a module,
 * column and row for the host link.
 */
#include "keyboard/keyboard_display.h"

#include "common/reason_text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "host_link/host_link.h"
#include "keyboard/key_table.h"
#include "common/configuration.h"
#include "common/settings_store.h"

#include <QSaveFile>
#include <QtEndian>

TKeyboardDisplay::TKeyboardDisplay(TConfiguration &config, TSettingsStore &store, TKeyTable &keys, THostLink &host,
                                   QString keyFile)
    : Config(config), Store(store), Keys(keys), Host(host), KeyFile(std::move(keyFile))
{
}

QString TKeyboardDisplay::HeaderText(int gridColumn)
{
    if (gridColumn == 0)
        return QStringLiteral("序 号");
    if (gridColumn < 1 || gridColumn > 128)
        return QString();
    // Example: grid column 10 gives module 9/8 = 1 and column 9%8 = 1, so the heading reads "1*1".
    return QStringLiteral("%1*%2").arg((gridColumn - 1) / 8).arg((gridColumn - 1) % 8);
}

QString TKeyboardDisplay::RowLabel(int gridRow)
{
    // Grid row r shows key row r-1; the heading row 0 and any row past 8 get no label.
    return gridRow >= 1 && gridRow <= 8 ? QString::number(gridRow - 1) : QString();
}

QString TKeyboardDisplay::CellText(int gridColumn, int gridRow) const
{
    if (gridColumn < 1 || gridColumn > 128 || gridRow < 1 || gridRow > 8)
        return QString();
    const int module = (gridColumn - 1) / 8;
    const int column = (gridColumn - 1) % 8;
    // Example: grid column 17, grid row 3 reads module 2, column 0, row 2 of the current keyboard.
    return TKeyTable::GetKeyName(Keys.Key(Config.CurrentKeyboard, module, column, gridRow - 1));
}

QPoint TKeyboardDisplay::FindKey(const QString &text, int afterColumn, int afterRow) const
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return {};
    static constexpr int Rows = GridRows - 1, Cells = (GridColumns - 2) * Rows; // 128 columns of 8 keys
    // Cells are numbered column by column, Rows to a column. Example: afterColumn 1, afterRow 8
    // gives after = 7, so the search begins at cell 8, which is grid column 2, row 1.
    const int after = std::clamp(afterColumn - 1, -1, GridColumns - 3) * Rows + std::clamp(afterRow - 1, 0, Rows - 1);
    for (int step = 1; step <= Cells; ++step) {
        // Adding Cells before the second modulo keeps the index in 0 to Cells-1 when after is
        // negative; past the last cell the search wraps to the first, and the starting cell is
        // tried last.
        const int cell = ((after + step) % Cells + Cells) % Cells;
        const int gridColumn = cell / Rows + 1, gridRow = cell % Rows + 1;
        if (CellText(gridColumn, gridRow).contains(wanted, Qt::CaseInsensitive))
            return {gridColumn, gridRow};
    }
    return {};
}

QString TKeyboardDisplay::ChooseKeyboard(const QString &text)
{
    int keyboard = 0;
    if (!ParseDecimalInt(text, &keyboard) || keyboard < 0 || keyboard >= TKeyTable::Keyboards)
        return QStringLiteral("键盘号 \"%1\" 无效：key.dat 只有 0 到 7 号键盘。").arg(text);
    QString why;
    Store.Open();
    // The store is written before Config changes, so a failed write leaves the shown keyboard as
    // it was.
    if (!Store.Write(QStringLiteral("CurrentKeyboard"), QString::number(keyboard), &why))
        return QStringLiteral("未能保存键盘号") + InBrackets(why);
    Config.CurrentKeyboard = keyboard;
    return QString();
}

QString TKeyboardDisplay::ShowableProblem() const
{
    if (Config.CurrentKeyboard >= 0 && Config.CurrentKeyboard < TKeyTable::Keyboards)
        return QString();
    return QStringLiteral("当前键盘号 %1 不在 0 到 7 之间，无法显示。").arg(Config.CurrentKeyboard);
}

QString TKeyboardDisplay::Load()
{
    QString why;
    // Empty on success; otherwise the message names the file by its absolute native path and adds
    // the table's reason.
    return Keys.Load(KeyFile, &why) ? QString() : QStringLiteral("不能打开 %1").arg(QDir::toNativeSeparators(QFileInfo(KeyFile).absoluteFilePath())) + InBrackets(why);
}

QString TKeyboardDisplay::Save()
{
    QString why;
    Store.Open();
    // A failure to save the keyboard number stops Save before the key file is touched.
    if (!Store.Write(QStringLiteral("CurrentKeyboard"), QString::number(Config.CurrentKeyboard), &why))
        return QStringLiteral("未能保存键盘号") + InBrackets(why);
    // FileSize is the table's size times 4, so the loop fills every byte with a little-endian
    // value.
    QByteArray bytes(TKeyTable::FileSize, Qt::Uninitialized);
    for (size_t i = 0; i < Keys.KeyTable.size(); ++i)
        qToLittleEndian<int32_t>(Keys.KeyTable[i], bytes.data() + i * 4);
    // QSaveFile replaces the file only on commit, so a failed write keeps the old key.dat.
    QSaveFile file(KeyFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("不能写入 %1").arg(KeyFile) + InBrackets(file.errorString());
    return QString();
}

bool TKeyboardDisplay::Dial(int gridColumn, int gridRow)
{
    if (gridColumn < 1 || gridRow < 1 || gridRow > 8)
        return false;
    // Example: grid column 10, row 4 gives n = 75, so module 1, column 1, row 3, the same position
    // CellText reads for that cell.
    const int n = (gridColumn - 1) * 8 + (gridRow - 1);
    // Columns past 128 would reach the 64 keys beyond the searched ones, so they are not dialled.
    if (n >= TKeyTable::SearchedKeys)
        return false;
    Host.SendData(n / 64, (n % 64) / 8, n % 8);
    return true;
}
