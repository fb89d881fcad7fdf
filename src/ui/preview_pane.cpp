#include "ui/preview_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/entries_reader.h"

namespace binrepack {

namespace {

constexpr int kChecker = 8;  // side of a checkerboard square in screen pixels

}  // namespace

QString ZoomName(Zoom zoom) {
  switch (zoom) {
    case Zoom::k2:
      return QStringLiteral("2");
    case Zoom::k4:
      return QStringLiteral("4");
    case Zoom::kFit:
      return QStringLiteral("fit");
    case Zoom::k1:
      break;
  }
  return QStringLiteral("1");
}

Zoom ZoomFromName(const QString& name) {
  if (name == QLatin1String("2")) return Zoom::k2;
  if (name == QLatin1String("4")) return Zoom::k4;
  if (name.compare(QLatin1String("fit"), Qt::CaseInsensitive) == 0) return Zoom::kFit;
  return Zoom::k1;
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) { setObjectName("ImageView"); }

void ImageView::SetImage(const QImage& image, const QImage& mark_mask) {
  image_ = image;
  mask_ = mark_mask;
  updateGeometry();
  update();
}

void ImageView::SetZoom(Zoom zoom) {
  zoom_ = zoom;
  updateGeometry();
  update();
}

void ImageView::SetMarking(bool on) {
  marking_ = on;
  update();
}

double ImageView::Scale() const {
  switch (zoom_) {
    case Zoom::k2:
      return 2;
    case Zoom::k4:
      return 4;
    case Zoom::kFit: {
      if (image_.isNull()) return 1;
      const double fit = std::min(static_cast<double>(width()) / image_.width(),
                                  static_cast<double>(height()) / image_.height());
      return std::max(fit, 0.125);
    }
    case Zoom::k1:
      break;
  }
  return 1;
}

QSize ImageView::sizeHint() const {
  if (image_.isNull() || zoom_ == Zoom::kFit) return QSize(64, 64);
  return image_.size() * Scale();
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.isNull()) return;
  const double scale = Scale();
  const QRectF target(0, 0, image_.width() * scale, image_.height() * scale);
  // The checkerboard behind the picture, seen through its transparent pixels.
  painter.save();
  painter.setClipRect(target);
  for (int y = 0; y < target.height(); y += kChecker) {
    for (int x = 0; x < target.width(); x += kChecker) {
      const bool dark = ((x / kChecker) + (y / kChecker)) % 2 != 0;
      painter.fillRect(x, y, kChecker, kChecker, dark ? QColor(0xCC, 0xCC, 0xCC) : Qt::white);
    }
  }
  painter.restore();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, image_);
  if (marking_ && !mask_.isNull()) {
    painter.setPen(QPen(Qt::magenta, 1));
    for (int y = 0; y < mask_.height(); ++y) {
      for (int x = 0; x < mask_.width(); ++x) {
        if (qAlpha(mask_.pixel(x, y)) == 0 && (mask_.pixel(x, y) & 0xFFFFFF) == 0) continue;
        painter.drawRect(QRectF(x * scale, y * scale, scale - 1, scale - 1));
      }
    }
  }
}

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName("PreviewPane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(this);
  title_->setObjectName("PreviewTitle");
  layout->addWidget(title_);

  auto* controls = new QHBoxLayout;
  zoom_box_ = new QComboBox(this);
  zoom_box_->setObjectName("ZoomBox");
  zoom_box_->addItems({tr("1\u00D7"), tr("2\u00D7"), tr("4\u00D7"), tr("Fit")});
  zoom_box_->setToolTip(tr("Zoom of the picture (nearest neighbour)"));
  mark_box_ = new QCheckBox(tr("Mark STP"), this);
  mark_box_->setObjectName("MarkBox");
  mark_box_->setToolTip(tr("Outline the semi-transparent (STP) pixels"));
  palette_box_ = new QComboBox(this);
  palette_box_->setObjectName("PaletteBox");
  palette_box_->setToolTip(tr("The palette the picture is drawn with"));
  controls->addWidget(zoom_box_);
  controls->addWidget(mark_box_);
  controls->addWidget(palette_box_);
  controls->addStretch();
  layout->addLayout(controls);

  pages_ = new QStackedWidget(this);
  hex_ = new QPlainTextEdit(pages_);
  hex_->setObjectName("HexView");
  hex_->setReadOnly(true);
  hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
  hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  pages_->addWidget(hex_);
  scroll_ = new QScrollArea(pages_);
  image_ = new ImageView;
  scroll_->setWidget(image_);
  scroll_->setWidgetResizable(false);
  pages_->addWidget(scroll_);
  layout->addWidget(pages_, 1);
  details_ = new QLabel(this);
  details_->setObjectName("PreviewDetails");
  details_->setWordWrap(true);
  layout->addWidget(details_);

  connect(zoom_box_, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetZoom(static_cast<Zoom>(index)); });
  connect(mark_box_, &QCheckBox::toggled, image_, &ImageView::SetMarking);
  connect(palette_box_, &QComboBox::currentIndexChanged, this, &PreviewPane::ShowPalette);
  SetImageControlsEnabled(false);
}

void PreviewPane::SetImageControlsEnabled(bool on) {
  mark_box_->setEnabled(on && !content_.mark_mask.isNull());
  palette_box_->setEnabled(on && content_.palettes.size() > 1);
}

void PreviewPane::SetZoom(Zoom zoom) {
  zoom_ = zoom;
  if (zoom_box_->currentIndex() != static_cast<int>(zoom)) {
    zoom_box_->setCurrentIndex(static_cast<int>(zoom));
  }
  image_->SetZoom(zoom);
  scroll_->setWidgetResizable(zoom == Zoom::kFit);
  if (zoom != Zoom::kFit) image_->resize(image_->sizeHint());
}

bool PreviewPane::ShowsImage() const { return pages_->currentWidget() == scroll_; }

void PreviewPane::ShowHex(const QString& name, const std::vector<uint8_t>& bytes, int64_t total) {
  content_ = {};
  SetImageControlsEnabled(false);
  palette_box_->clear();
  title_->setText(
      total > static_cast<int64_t>(bytes.size())
          ? tr("%1: %2 bytes, the first %3 shown").arg(name).arg(total).arg(bytes.size())
          : tr("%1: %2 bytes").arg(name).arg(total));
  hex_->setPlainText(QString::fromStdString(HexDump(bytes)));
  details_->clear();
  pages_->setCurrentWidget(hex_);
}

void PreviewPane::ShowImage(const QString& name, const ImageContent& content) {
  content_ = content;
  title_->setText(name);
  details_->setText(content.details);
  palette_box_->blockSignals(true);
  palette_box_->clear();
  for (size_t i = 0; i < content.palettes.size(); ++i) {
    palette_box_->addItem(tr("Palette %1").arg(i + 1));
  }
  palette_box_->blockSignals(false);
  SetImageControlsEnabled(true);
  pages_->setCurrentWidget(scroll_);
  ShowPalette(0);
}

void PreviewPane::ShowPalette(int index) {
  if (index < 0 || static_cast<size_t>(index) >= content_.palettes.size()) return;
  image_->SetImage(content_.palettes[static_cast<size_t>(index)], content_.mark_mask);
  SetZoom(zoom_);
}

void PreviewPane::ShowMessage(const QString& text) {
  content_ = {};
  SetImageControlsEnabled(false);
  title_->setText(text);
  hex_->clear();
  details_->clear();
  pages_->setCurrentWidget(hex_);
}

}  // namespace binrepack
