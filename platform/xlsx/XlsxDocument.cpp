/*
 * Reads and writes xlsx workbooks through an in-memory model of sheets whose rows and columns
 * count from 1. Loading opens the zip package, resolves the relationships and shared strings, then
 * fills one Worksheet per sheet entry of the workbook part. Edits and reads go through the current
 * sheet, which is made on the first write when there is none. Saving builds the package with
 * libxlsxwriter under a temporary name beside the target and renames it into place. Numbers are
 * held as text plus a mark, so both directions must keep the two in step.
 */
#include "platform/xlsx/XlsxDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <xlsxwriter.h>
#include <zip.h>

#include <cstdio>

Q_LOGGING_CATEGORY(lcXlsx, "kt.xlsx", QtWarningMsg)

namespace Xlsx {

namespace {

// A part of the package larger than this is not read (a workbook of text
// rows is far smaller; this keeps a hostile file from taking all memory).
constexpr zip_uint64_t kMaxPartBytes = 256u * 1024u * 1024u;

// Owns one read-only libzip handle. Copying is disabled because two owners would release the same
// handle twice.
class ZipReader final
{
public:
    explicit ZipReader(const QString& path)
    {
        int error = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    }
    ~ZipReader()
    {
        // Closes the archive without writing anything back.
        if (m_zip)
            zip_discard(m_zip);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    bool has(const QString& name) const
    {
        return m_zip && zip_name_locate(m_zip, name.toUtf8().constData(), 0) >= 0;
    }
    // The bytes of one part; false when it is missing, too large or broken.
    bool read(const QString& name, QByteArray* out) const
    {
        if (!m_zip)
            return false;
        const QByteArray key = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        // The size is checked before the buffer is allocated, and the limit also keeps it within
        // the int that QByteArray takes.
        if (zip_stat(m_zip, key.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPartBytes)
            return false;
        zip_file_t* file = zip_fopen(m_zip, key.constData(), 0);
        if (!file)
            return false;
        out->resize(int(st.size));
        zip_int64_t done = 0;
        // zip_fread may return fewer bytes than asked, so reading goes on until the stated size is
        // reached. An error or an early end leaves done short, and the part counts as broken.
        while (done < zip_int64_t(st.size)) {
            const zip_int64_t n = zip_fread(file, out->data() + done, st.size - zip_uint64_t(done));
            if (n <= 0)
                break;
            done += n;
        }
        zip_fclose(file);
        return done == zip_int64_t(st.size);
    }

private:
    zip_t* m_zip = nullptr;
};

// "BC12" -> row 12, column 55; false for anything else.
bool parseCellReference(const QStringRef& ref, int* row, int* column)
{
    int i = 0;
    int col = 0;
    while (i < ref.size() && ref.at(i).isLetter()) {
        const int letter = ref.at(i).toUpper().unicode() - 'A';
        if (letter < 0 || letter >= 26)
            return false;
        // Letters are digits of base 26 with A as 1, not 0: "BC" gives 2, then 2 * 26 + 3 = 55.
        col = col * 26 + letter + 1;
        // Checked after each letter, so a long run of letters stops before col can overflow.
        if (col > Worksheet::MaxColumns)
            return false;
        ++i;
    }
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    // Turns away "12" (no letters), "BC" (no row) and "A0" (rows start at 1).
    if (col == 0 || !ok || r < 1 || r > Worksheet::MaxRows)
        return false;
    *row = r;
    *column = col;
    return true;
}

// Text of the current element and its text descendants (runs of rich text).
QString elementText(QXmlStreamReader& xml, const QString& textElement)
{
    QString text;
    // Remembers the enclosing element's name, because the reader moves on. readElementText
    // consumes the closing tag of the text element, so the loop ends at the enclosing one.
    const QString end = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == textElement)
            text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

bool readSharedStrings(const QByteArray& bytes, QVector<QString>* strings)
{
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        // Entries are appended even when their text is empty; cells refer to them by position, and
        // a skipped entry would shift those after it.
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings->append(elementText(xml, QStringLiteral("t")));
    }
    return !xml.hasError();
}

// Stores a sheet part's cells in *sheet. A bad cell reference or shared string index fails the
// whole sheet, and the caller then discards what was filled in.
bool readSheet(const QByteArray& bytes, const QVector<QString>& shared, Worksheet* sheet)
{
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("c"))
            continue;
        int row = 0;
        int column = 0;
        if (!parseCellReference(xml.attributes().value(QLatin1String("r")), &row, &column))
            return false;
        const QString type = xml.attributes().value(QLatin1String("t")).toString();
        QString value;
        bool hasValue = false;
        // Runs to the cell's end tag, taking a plain value or an inline string on the way; other
        // children, such as formulas, are passed over.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
                hasValue = true;
            } else if (xml.isStartElement() && xml.name() == QLatin1String("is")) {
                value = elementText(xml, QStringLiteral("t"));
                hasValue = true;
            } else if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
                break;
            }
        }
        // A cell with formatting but no content is not stored, so it does not widen dimension().
        if (!hasValue)
            continue;
        // Type "s" holds an index, not the text: a value of 3 stands for the fourth shared string.
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.toInt(&ok);
            if (!ok || index < 0 || index >= shared.size())
                return false;
            value = shared.at(index);
        } else if (type.isEmpty() || type == QLatin1String("n")) {
            bool ok = false;
            const double number = value.toDouble(&ok);
            // A value that does not parse as a number falls through and is kept as text, as are
            // the cell types not named here.
            if (ok) {
                sheet->writeNumber(row, column, number);
                continue;
            }
        }
        sheet->write(row, column, value);
    }
    return !xml.hasError();
}

} // namespace

// ---- Worksheet -----------------------------------------------------------------

bool Worksheet::write(int row, int column, const QString& text)
{
    if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
        return false;
    m_rows[row][column] = text;
    // Text written over a number must lose the mark, or it would be read and saved as a number.
    m_numbers.remove({row, column});
    return true;
}

bool Worksheet::writeNumber(int row, int column, double value)
{
    // Seventeen significant digits bring a double back exactly; 0.1 is held as
    // 0.10000000000000001. The mark goes in after write(), which removes it.
    if (!write(row, column, QString::number(value, 'g', 17)))
        return false;
    m_numbers.insert({row, column});
    return true;
}

bool Worksheet::isNumber(int row, int column) const
{
    return m_numbers.contains({row, column});
}

bool Worksheet::setColumnWidth(int column, double width)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (column < 1 || column > MaxColumns || !(width >= 0 && width <= 255))
        return false;
    m_widths[column] = width;
    return true;
}

bool Worksheet::setRowFormat(int row, const Format& format)
{
    if (row < 1 || row > MaxRows)
        return false;
    m_rowFormats[row] = format;
    return true;
}

QString Worksheet::read(int row, int column) const
{
    // Looks the row up without creating it, since an added empty row would change dimension(). An
    // absent cell reads as an empty string.
    const auto r = m_rows.constFind(row);
    return r == m_rows.constEnd() ? QString() : r->value(column);
}

CellRange Worksheet::dimension() const
{
    if (m_rows.isEmpty())
        return CellRange();
    // Starts from an inverted range that the first non-empty row corrects. Cells at row 2, column
    // 3 and row 5, column 1 give rows 2 to 5 and columns 1 to 3.
    int firstColumn = MaxColumns;
    int lastColumn = 0;
    for (const auto& cells : m_rows) {
        if (cells.isEmpty())
            continue;
        firstColumn = qMin(firstColumn, cells.firstKey());
        lastColumn = qMax(lastColumn, cells.lastKey());
    }
    return CellRange(m_rows.firstKey(), firstColumn, m_rows.lastKey(), lastColumn);
}

// ---- Document ------------------------------------------------------------------

Document::Document() = default;

// A path that does not exist gives an empty document, not a failure. When an existing file cannot
// be loaded, the sheets read before the error are dropped as well, so no half-read workbook
// remains.
Document::Document(const QString& path)
{
    if (QFileInfo::exists(path) && !load(path)) {
        m_loadFailed = true;
        m_sheets.clear();
        m_current = -1;
    }
}

Document::~Document() = default;

// Relationships and shared strings are read ahead of the sheets, which need both: one to find
// their part, the other to turn indexes into text. The first problem ends the load with its reason
// in m_loadError.
bool Document::load(const QString& path)
{
    ZipReader zip(path);
    if (!zip.isOpen()) {
        m_loadError = QStringLiteral("not a zip package");
        return false;
    }
    QByteArray workbook;
    QByteArray rels;
    if (!zip.read(QStringLiteral("xl/workbook.xml"), &workbook)
        || !zip.read(QStringLiteral("xl/_rels/workbook.xml.rels"), &rels)) {
        m_loadError = QStringLiteral("workbook part missing");
        return false;
    }
    QHash<QString, QString> targets; // relationship id -> part name
    {
        QXmlStreamReader xml(rels);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
                QString target = xml.attributes().value(QLatin1String("Target")).toString();
                // Part names in the zip have no leading slash, and relative targets start at xl/.
                // Both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" become
                // "xl/worksheets/sheet1.xml".
                target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
                targets.insert(xml.attributes().value(QLatin1String("Id")).toString(), target);
            }
        }
        if (xml.hasError()) {
            m_loadError = QStringLiteral("relationships unreadable");
            return false;
        }
    }
    QVector<QString> shared;
    // The part is optional: a workbook with only numbers or inline strings may lack it. Once
    // present, it must be readable.
    if (zip.has(QStringLiteral("xl/sharedStrings.xml"))) {
        QByteArray bytes;
        if (!zip.read(QStringLiteral("xl/sharedStrings.xml"), &bytes) || !readSharedStrings(bytes, &shared)) {
            m_loadError = QStringLiteral("shared strings unreadable");
            return false;
        }
    }
    QXmlStreamReader xml(workbook);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("sheet"))
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        QString id;
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            // Compares the local name, so r:id matches whatever its prefix, while sheetId does
            // not.
            if (a.name() == QLatin1String("id"))
                id = a.value().toString();
        }
        QByteArray bytes;
        auto sheet = std::make_unique<Worksheet>(name);
        if (name.isEmpty() || !targets.contains(id) || !zip.read(targets.value(id), &bytes)
            || !readSheet(bytes, shared, sheet.get())) {
            m_loadError = QStringLiteral("sheet unreadable");
            return false;
        }
        m_sheets.push_back(std::move(sheet));
    }
    if (xml.hasError() || m_sheets.empty()) {
        m_loadError = QStringLiteral("workbook unreadable");
        return false;
    }
    m_current = 0;
    return true;
}

bool Document::addSheet(const QString& name)
{
    // Excel's own rules for sheet names: at most 31 characters, and unique regardless of case.
    if (name.isEmpty() || name.size() > 31)
        return false;
    for (const auto& sheet : m_sheets) {
        if (sheet->name().compare(name, Qt::CaseInsensitive) == 0)
            return false;
    }
    m_sheets.push_back(std::make_unique<Worksheet>(name));
    m_current = int(m_sheets.size()) - 1;
    return true;
}

QStringList Document::sheetNames() const
{
    QStringList names;
    for (const auto& sheet : m_sheets)
        names << sheet->name();
    return names;
}

// Matches the exact case, unlike the duplicate test in addSheet(). An unknown name leaves the
// current sheet as it was.
bool Document::selectSheet(const QString& name)
{
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        if (m_sheets[i]->name() == name) {
            m_current = int(i);
            return true;
        }
    }
    return false;
}

// Null while no sheet is selected. The sheets are held by pointer, so the result stays valid when
// more are added.
Worksheet* Document::currentWorksheet()
{
    return m_current >= 0 ? m_sheets[std::size_t(m_current)].get() : nullptr;
}

const Worksheet* Document::currentWorksheet() const
{
    return m_current >= 0 ? m_sheets[std::size_t(m_current)].get() : nullptr;
}

bool Document::write(int row, int column, const QVariant& value, const Format&)
{
    if (!currentWorksheet())
        addSheet(QStringLiteral("Sheet1"));
    // The listed types become number cells; others, such as bool or a string of digits, are stored
    // as their text.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return currentWorksheet()->writeNumber(row, column, value.toDouble());
    default:
        return currentWorksheet()->write(row, column, value.toString());
    }
}

bool Document::setColumnWidth(int column, double width)
{
    if (!currentWorksheet())
        addSheet(QStringLiteral("Sheet1"));
    return currentWorksheet()->setColumnWidth(column, width);
}

bool Document::setRowFormat(int row, const Format& format)
{
    if (!currentWorksheet())
        addSheet(QStringLiteral("Sheet1"));
    return currentWorksheet()->setRowFormat(row, format);
}

// Gives a double for a number cell and a string otherwise, empty for an absent cell; an invalid
// QVariant means there is no sheet at all.
QVariant Document::read(int row, int column) const
{
    const Worksheet* sheet = currentWorksheet();
    if (!sheet)
        return QVariant();
    if (sheet->isNumber(row, column))
        return QVariant(sheet->read(row, column).toDouble());
    return QVariant(sheet->read(row, column));
}

CellRange Document::dimension() const
{
    const Worksheet* sheet = currentWorksheet();
    return sheet ? sheet->dimension() : CellRange();
}

// The target is replaced by a rename once the new workbook is complete, so a failed save leaves an
// earlier file as it was. The temporary file sits in the same folder because a rename cannot cross
// file systems.
bool Document::saveAs(const QString& path) const
{
    const QFileInfo target(path);
    QString temporaryPath;
    {
        QTemporaryFile reserve(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                               + QStringLiteral(".XXXXXX"));
        // The file must outlive this block: it reserves a unique name, is closed at the brace, and
        // libxlsxwriter then writes to that name.
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return false;
        // A report is an ordinary file, not a private temporary one.
        reserve.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        temporaryPath = reserve.fileName();
    }
    const QByteArray temporaryName = QFile::encodeName(temporaryPath);
    lxw_workbook* workbook = workbook_new(temporaryName.constData());
    bool ok = workbook != nullptr;
    if (ok) {
        // One workbook format per look that the rows use.
        lxw_format* centred = nullptr;
        // Creates the centred format on first use and shares it among all sheets. It belongs to
        // the workbook, which frees it on closing. A default look gives null, meaning no format.
        auto formatOf = [workbook, &centred](const Format& f) -> lxw_format* {
            if (f.isDefault())
                return nullptr;
            if (!centred) {
                centred = workbook_add_format(workbook);
                format_set_align(centred, LXW_ALIGN_CENTER);
                format_set_align(centred, LXW_ALIGN_VERTICAL_CENTER);
            }
            return centred;
        };
        auto writeSheet = [workbook, &formatOf](const Worksheet& sheet) {
            lxw_worksheet* out = workbook_add_worksheet(workbook, sheet.name().toUtf8().constData());
            if (!out)
                return false;
            // libxlsxwriter counts rows and columns from 0, so column 55 here is 54 there; the
            // rows below shift the same way.
            for (auto w = sheet.columnWidths().constBegin(); w != sheet.columnWidths().constEnd(); ++w)
                worksheet_set_column(out, lxw_col_t(w.key() - 1), lxw_col_t(w.key() - 1), w.value(), nullptr);
            // Covers rows that have a look but no cells; the height stays at the default.
            for (auto f = sheet.rowFormats().constBegin(); f != sheet.rowFormats().constEnd(); ++f) {
                if (lxw_format* format = formatOf(f.value()))
                    worksheet_set_row(out, lxw_row_t(f.key() - 1), LXW_DEF_ROW_HEIGHT, format);
            }
            for (auto r = sheet.rows().constBegin(); r != sheet.rows().constEnd(); ++r) {
                // A written cell takes its row's look explicitly.
                lxw_format* rowFormat = formatOf(sheet.rowFormats().value(r.key()));
                for (auto c = r->constBegin(); c != r->constEnd(); ++c) {
                    const lxw_row_t outRow = lxw_row_t(r.key() - 1);
                    const lxw_col_t outColumn = lxw_col_t(c.key() - 1);
                    // A string cell, never a formula: "=1+1" stays text.
                    const lxw_error written =
                        sheet.isNumber(r.key(), c.key())
                            ? worksheet_write_number(out, outRow, outColumn, c.value().toDouble(), rowFormat)
                            : worksheet_write_string(out, outRow, outColumn, c.value().toUtf8().constData(), rowFormat);
                    if (written != LXW_NO_ERROR)
                        return false;
                }
            }
            return true;
        };
        for (const auto& sheet : m_sheets)
            ok = ok && writeSheet(*sheet);
        // A workbook needs at least one sheet, so an empty document gets one under the library's
        // default name.
        if (m_sheets.empty())
            ok = ok && workbook_add_worksheet(workbook, nullptr) != nullptr;
        // Runs even after a failed sheet, because closing is also what frees the workbook. The
        // package is written here, so an error at this point counts as a failed save.
        const lxw_error closed = workbook_close(workbook);
        ok = ok && closed == LXW_NO_ERROR;
    }
    if (ok)
        ok = std::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) == 0;
    if (!ok) {
        qCWarning(lcXlsx) << "workbook not saved" << path;
        QFile::remove(temporaryPath);
    }
    return ok;
}

} // namespace Xlsx
