/*
 * Orders and draws the rows of the file list. Sorting compares the texts of the list's current
 * sort column through CompareFileColumn. The delegate paints a cell completely by itself,
 * background first, then icon, text and grid line; the base class is not called, so its hover and
 * focus marks do not appear.
 */
#include "app/ui/FileListView.h"

#include "app/core/FileList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTreeWidget>

TFileListItem::TFileListItem(const QString& path) : QTreeWidgetItem(UserType) { setData(0, PathRole, path); }

bool TFileListItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* list = treeWidget();
    // An item that is in no list has no sort column and is compared by column 0.
    const int column = list ? list->sortColumn() : 0;
    return CompareFileColumn(column, text(column), other.text(column)) < 0;
}

QColor TFileRowDelegate::RowBackground(int row, bool selected) {
    if (selected) return FileListColors::Selected;
    return row % 2 == 0 ? FileListColors::EvenRow : FileListColors::OddRow;
}

void TFileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QRect rect = option.rect;
    painter->save();
    // The row is the current position in the list, so the stripes still alternate after a sort.
    painter->fillRect(rect, RowBackground(index.row(), selected));

    int textLeft = rect.left() + 6;
    if (index.column() == 0) {
        QSize iconSize(16, 16);
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
            if (view->iconSize().isValid()) iconSize = view->iconSize();
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull()) {
            const QRect iconRect(rect.left() + 4, rect.top() + (rect.height() - iconSize.height()) / 2,
                                 iconSize.width(), iconSize.height());
            icon.paint(painter, iconRect);
        }
        // Set even when there is no icon, so the names line up: 16 pixels of icon put the text at
        // left + 26.
        textLeft = rect.left() + iconSize.width() + 10;
    }

    const QString text = index.data(Qt::DisplayRole).toString();
    // Keeps 3 pixels free before the grid line; the lower bound of 0 covers columns too narrow for
    // any text.
    const QRect textRect(textLeft, rect.top(), std::max(0, rect.right() - textLeft - 3), rect.height());
    const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width());
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);

    painter->setPen(FileListColors::GridLine);
    painter->drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter->restore();
}
