// The main window's file list: rows that sort by their column's rule and a
// delegate that draws each row in the list's colours.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>

// The list's colours.
namespace FileListColors {
inline const QColor Selected{0x3A, 0x82, 0xF6};
inline const QColor EvenRow{0xF7, 0xF7, 0xF7};  // the first row is row 0
inline const QColor OddRow{0xFF, 0xFF, 0xFF};
inline const QColor GridLine{0xD0, 0xD0, 0xD0};
}  // namespace FileListColors

// A row of the file list: column 0 the file name, 1 the folder, then Title,
// Artist, Album Artist, Album, duration, Year, Track; the full path as data.
class TFileListItem : public QTreeWidgetItem {
public:
    static constexpr int PathRole = Qt::UserRole + 1;
    explicit TFileListItem(const QString& path);
    QString Path() const { return data(0, PathRole).toString(); }
    // Sorts by the list's sort column: Duration by value, the others by text
    // with a to z counted as A to Z.
    bool operator<(const QTreeWidgetItem& other) const override;
};

// Draws a row: background by selection and row parity, the file's icon in
// column 0, one line of text cut with an ellipsis, a grid line after each column.
class TFileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The background of a row.
    static QColor RowBackground(int row, bool selected);
};
