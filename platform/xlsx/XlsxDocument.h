#pragma once
// A small workbook of text cells with the calls of the QXlsx library that our
// callers use: a Document made on a path (an existing file is read in, sheets
// and cell texts), addSheet, write, currentWorksheet()->dimension() and
// saveAs. Reading goes through libzip and Qt's XML reader; saving writes the
// whole workbook anew with libxlsxwriter into a temporary file next to the
// target and renames it over the target, so a failed save leaves the old file.
//
// A number is written as a numeric cell and anything else as text: a value
// such as "=1+1" stays text, never a formula, and dates stay the text they
// were given.
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

namespace Xlsx {

// Cell format: the default, or text centred across and down (the device
// list's rows). Nothing else of a cell's look is kept.
class Format final
{
public:
    enum HorizontalAlignment { AlignHGeneral, AlignHCenter };
    enum VerticalAlignment { AlignBottom, AlignVCenter };
    void setHorizontalAlignment(HorizontalAlignment a) { m_horizontal = a; }
    void setVerticalAlignment(VerticalAlignment a) { m_vertical = a; }
    HorizontalAlignment horizontalAlignment() const { return m_horizontal; }
    VerticalAlignment verticalAlignment() const { return m_vertical; }
    bool isDefault() const { return m_horizontal == AlignHGeneral && m_vertical == AlignBottom; }

private:
    HorizontalAlignment m_horizontal = AlignHGeneral;
    VerticalAlignment m_vertical = AlignBottom;
};

// Used range of a sheet, 1-based; an empty sheet has lastRow() 0.
class CellRange final
{
public:
    CellRange() = default;
    CellRange(int firstRow, int firstColumn, int lastRow, int lastColumn)
        : m_firstRow(firstRow), m_firstColumn(firstColumn), m_lastRow(lastRow), m_lastColumn(lastColumn)
    {
    }
    int firstRow() const { return m_firstRow; }
    int firstColumn() const { return m_firstColumn; }
    int lastRow() const { return m_lastRow; }
    int lastColumn() const { return m_lastColumn; }
    int rowCount() const { return m_lastRow > 0 ? m_lastRow - m_firstRow + 1 : 0; }

private:
    int m_firstRow = 0;
    int m_firstColumn = 0;
    int m_lastRow = 0;
    int m_lastColumn = 0;
};

class Worksheet final
{
public:
    explicit Worksheet(QString name) : m_name(std::move(name)) {}
    const QString& name() const { return m_name; }
    // Row and column from 1; false for a cell outside the sheet's limits.
    // A text cell is a string, never a formula.
    bool write(int row, int column, const QString& text);
    // A numeric cell.
    bool writeNumber(int row, int column, double value);
    // The cell's text (a number's decimal text).
    QString read(int row, int column) const;
    bool isNumber(int row, int column) const;
    CellRange dimension() const;
    // Rows by number, each a map of column to text.
    const QMap<int, QMap<int, QString>>& rows() const { return m_rows; }
    // Column widths (in characters) and row formats that saveAs writes.
    bool setColumnWidth(int column, double width);
    bool setRowFormat(int row, const Format& format);
    const QMap<int, double>& columnWidths() const { return m_widths; }
    const QMap<int, Format>& rowFormats() const { return m_rowFormats; }

    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;

private:
    QString m_name;
    QMap<int, QMap<int, QString>> m_rows;
    QSet<QPair<int, int>> m_numbers; // row, column of the numeric cells
    QMap<int, double> m_widths;
    QMap<int, Format> m_rowFormats;
};

class Document final
{
public:
    // An empty workbook that saveAs writes.
    Document();
    // Reads an existing file at path; a missing file gives an empty workbook.
    // A file that exists but cannot be read leaves loadFailed() true.
    explicit Document(const QString& path);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    bool loadFailed() const { return m_loadFailed; }
    // Why loading failed (for the log; never holds cell texts).
    const QString& loadError() const { return m_loadError; }

    // Adds a sheet and makes it current; false for an empty, over-long or
    // taken name.
    bool addSheet(const QString& name);
    QStringList sheetNames() const;
    bool selectSheet(const QString& name);
    // The current sheet; null in a workbook without sheets.
    Worksheet* currentWorksheet();
    const Worksheet* currentWorksheet() const;

    // Writes value into the current sheet (made as "Sheet1" when the
    // workbook has none): a number (int, double and the like) as a numeric
    // cell, anything else as text.
    bool write(int row, int column, const QVariant& value, const Format& format = Format());
    // A numeric cell reads as a double, any other as text.
    QVariant read(int row, int column) const;
    CellRange dimension() const;
    // On the current sheet (made as "Sheet1" when the workbook has none).
    bool setColumnWidth(int column, double width);
    bool setRowFormat(int row, const Format& format);

    // Writes the whole workbook to path through a temporary file and a rename.
    bool saveAs(const QString& path) const;

private:
    bool load(const QString& path);

    std::vector<std::unique_ptr<Worksheet>> m_sheets;
    int m_current = -1;
    bool m_loadFailed = false;
    QString m_loadError;
};

} // namespace Xlsx
