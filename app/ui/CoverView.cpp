/*
 * Decodes picture bytes into FImage and paints it, with a child label standing in while FImage is
 * null. ShowPicture begins with Clear, so a failure leaves the placeholder up and only success
 * hides it. resizeEvent redraws the placeholder even while it is hidden, so its size is right when
 * Clear brings it back.
 */
#include "app/ui/CoverView.h"

#include "app/core/JpegDecoder.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cstring>

namespace {
// A drawn stand-in for a missing cover: a framed square with a note.
QPixmap PlaceholderPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(2, 2, size - 4, size - 4);
    p.setPen(QPen(QColor(0x9D, 0xB4, 0xDE), 2, Qt::DashLine));
    p.setBrush(QColor(0xF4, 0xF7, 0xFD));
    p.drawRoundedRect(frame, 10, 10);
    QFont font = p.font();
    font.setPixelSize(size / 2);
    p.setFont(font);
    p.setPen(QColor(0x9D, 0xB4, 0xDE));
    p.drawText(frame, Qt::AlignCenter, QString(QChar(0x266A)));
    return pixmap;
}
}  // namespace

TCoverView::TCoverView(QWidget* parent) : QWidget(parent), FPlaceholder(new QLabel(this)) {
    FPlaceholder->setObjectName(QStringLiteral("VirtualImage1"));
    FPlaceholder->setAlignment(Qt::AlignCenter);
    // Clicks on the label reach this view, just as they do when a picture is shown.
    FPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QImage TCoverView::DecodePicture(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto size = static_cast<std::size_t>(bytes.size());
    if (IsJpegData(data, size)) {
        TDecodedImage decoded;
        if (!DecodeJpeg(data, size, decoded)) return QImage();
        QImage image(decoded.Width, decoded.Height, QImage::Format_RGB888);
        if (image.isNull()) return QImage();
        // The source rows follow each other without padding, while QImage pads a scan line to a
        // multiple of 4 bytes: a width of 5 gives 15 against 16. Copying the block in one go would
        // skew the picture.
        const std::size_t stride = static_cast<std::size_t>(decoded.Width) * 3;
        for (int y = 0; y < decoded.Height; ++y)
            std::memcpy(image.scanLine(y), decoded.Rgb.data() + stride * static_cast<std::size_t>(y), stride);
        return image;
    }
    QImage image;
    image.loadFromData(bytes);
    return image;
}

bool TCoverView::ShowPicture(const QByteArray& bytes) {
    Clear();
    if (bytes.isEmpty()) return false;
    FImage = DecodePicture(bytes);
    if (FImage.isNull()) return false;
    FPlaceholder->hide();
    update();
    return true;
}

void TCoverView::Clear() {
    FImage = QImage();
    FPlaceholder->show();
    update();
}

void TCoverView::resizeEvent(QResizeEvent*) {
    FPlaceholder->setGeometry(rect());
    // A view of 300 by 200 gives 176; when the shorter side is under 56 the result stays at 32.
    const int side = std::max(32, std::min(width(), height()) - 24);
    FPlaceholder->setPixmap(PlaceholderPixmap(side));
}

void TCoverView::paintEvent(QPaintEvent*) {
    if (FImage.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400 by 300 picture in a 200 by 200 view becomes 200 by 150 at (0, 25); smaller pictures
    // are enlarged.
    const QSize scaled = FImage.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    p.drawImage(target, FImage);
}
