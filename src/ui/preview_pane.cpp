#include "ui/preview_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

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

// Reads back what ZoomName writes; empty or unknown text gives k1, so a bad stored value is
// harmless.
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
      // The smaller ratio keeps the whole picture in view: 256 x 128 in a 512 x 512 widget gives
      // min(2, 4) = 2. The floor of 0.125 keeps the scale above zero in a tiny widget, at the
      // price of cutting off a picture more than eight times its size.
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
  // In kFit the scale comes from the widget's own size, so a hint computed from it would be
  // circular; a small fixed size stands in. At the other zooms a 320 x 240 picture at k2 asks for
  // 640 x 480.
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
  // Squares at the right and bottom edges may stick out: a picture 20 pixels wide gets squares at
  // 0, 8 and 16, the last reaching 24. The clip cuts them at the picture's edge.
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
        // A mask pixel is unmarked only when its alpha and its colour are both zero, so opaque
        // black is outlined as well.
        if (qAlpha(mask_.pixel(x, y)) == 0 && (mask_.pixel(x, y) & 0xFFFFFF) == 0) continue;
        // The pen adds a pixel to the rectangle's size: at scale 4 it is 3 wide and covers 4
        // screen pixels, so the outlines of neighbours do not overlap.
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
  title_->setWordWrap(true);  // a long title does not widen the pane
  layout->addWidget(title_);

  auto* controls = new QHBoxLayout;
  source_box_ = new QComboBox(this);
  source_box_->setObjectName("SourceBox");
  source_box_->addItems({tr("What is in the archive"), tr("What will be packed")});
  source_box_->setToolTip(
      tr("The folder's file differs from the archive's entry: show the one or the other"));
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
  palette_box_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The source on a row of its own: the pane stays narrow enough for the table beside it.
  layout->addWidget(source_box_);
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
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(details_);

  connect(zoom_box_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!choosing_zoom_) auto_zoom_ = false;  // chosen in the box
    ShowZoom(static_cast<Zoom>(index));
  });
  connect(mark_box_, &QCheckBox::toggled, image_, &ImageView::SetMarking);
  connect(palette_box_, &QComboBox::currentIndexChanged, this, &PreviewPane::ShowPalette);
  connect(source_box_, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetSource(static_cast<PreviewSource>(index)); });
  SetImageControlsEnabled(false);
  source_box_->setEnabled(false);
}

void PreviewPane::SetImageControlsEnabled(bool on) {
  bool marks = false;
  // One palette with a mask is enough to enable the box, so it does not flicker on and off as the
  // user steps through the palettes.
  for (const QImage& mark : content_.marks) marks = marks || !mark.isNull();
  mark_box_->setEnabled(on && marks);
  palette_box_->setEnabled(on && content_.palettes.size() > 1);
}

void PreviewPane::SetZoom(Zoom zoom) {
  auto_zoom_ = false;
  ShowZoom(zoom);
}

void PreviewPane::SetAutoZoom() {
  auto_zoom_ = true;
  ChooseZoom();
}

void PreviewPane::ChooseZoom() {
  if (!auto_zoom_ || !ShowsImage() || image_->Image().isNull()) return;
  const QSize room = scroll_->maximumViewportSize();
  const QSize picture = image_->Image().size();
  Zoom chosen = Zoom::kFit;
  for (const auto& [zoom, factor] : {std::pair{Zoom::k4, 4}, {Zoom::k2, 2}, {Zoom::k1, 1}}) {
    if (picture.width() * factor <= room.width() && picture.height() * factor <= room.height()) {
      chosen = zoom;
      break;
    }
  }
  ShowZoom(chosen);
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ChooseZoom();
  if (pages_->currentWidget() == hex_) ShowHexBytes(false);
}

void PreviewPane::ShowHexBytes(bool again) {
  // 16 bytes a line when the line fits, with its characters; else 8, else 4.
  const QFontMetrics metrics(hex_->font());
  const int room =
      hex_->viewport()->width() - 2 * static_cast<int>(hex_->document()->documentMargin());
  int per_line = 4;
  for (int bytes : {16, 8}) {
    if (metrics.horizontalAdvance(QString(HexDumpLineLength(bytes), QLatin1Char('0'))) <= room) {
      per_line = bytes;
      break;
    }
  }
  if (per_line == hex_per_line_ && !again) return;
  hex_per_line_ = per_line;
  hex_->setPlainText(QString::fromStdString(HexDump(hex_bytes_, static_cast<size_t>(per_line))));
}

void PreviewPane::ShowZoom(Zoom zoom) {
  zoom_ = zoom;
  if (zoom_box_->currentIndex() != static_cast<int>(zoom)) {
    choosing_zoom_ = true;
    zoom_box_->setCurrentIndex(static_cast<int>(zoom));
    choosing_zoom_ = false;
  }
  image_->SetZoom(zoom);
  scroll_->setWidgetResizable(zoom == Zoom::kFit);
  if (zoom != Zoom::kFit) image_->resize(image_->sizeHint());
}

bool PreviewPane::ShowsImage() const { return pages_->currentWidget() == scroll_; }

int PreviewPane::CurrentPalette() const {
  // An empty palette box has index -1, which counts as palette 0.
  return ShowsImage() ? std::max(0, palette_box_->currentIndex()) : 0;
}

void PreviewPane::ClearEntry() {
  // With the name gone, the next named entry counts as new and starts from the archive's version
  // and palette 0.
  name_.clear();
  archive_ = {};
  folder_.reset();
  source_ = PreviewSource::kArchive;
  source_box_->blockSignals(true);
  source_box_->setCurrentIndex(0);
  source_box_->blockSignals(false);
  source_box_->setEnabled(false);
}

void PreviewPane::ShowHex(const QString& name, const std::vector<uint8_t>& bytes, int64_t total) {
  PreviewContent content;
  content.bytes = bytes;
  content.total = total;
  ShowEntry(name, std::move(content), std::nullopt);
}

void PreviewPane::ShowImage(const QString& name, const ImageContent& content) {
  PreviewContent shown;
  shown.image = true;
  shown.picture = content;
  ShowEntry(name, std::move(shown), std::nullopt);
}

void PreviewPane::ShowEntry(const QString& name, PreviewContent archive,
                            std::optional<PreviewContent> folder) {
  // These three are worked out before the members are overwritten. Showing the same entry again
  // keeps the chosen palette and source, but the folder's version stays chosen only if there still
  // is one.
  const bool same_entry = name == name_;
  const int palette = same_entry ? CurrentPalette() : 0;
  const PreviewSource source = same_entry && folder ? source_ : PreviewSource::kArchive;
  name_ = name;
  archive_ = std::move(archive);
  folder_ = std::move(folder);
  source_ = source;
  source_box_->blockSignals(true);
  source_box_->setCurrentIndex(static_cast<int>(source_));
  source_box_->blockSignals(false);
  source_box_->setEnabled(folder_.has_value());
  ShowContent(source_ == PreviewSource::kFolder ? *folder_ : archive_, palette);
}

void PreviewPane::SetSource(PreviewSource source) {
  if (source == PreviewSource::kFolder && !folder_) source = PreviewSource::kArchive;
  // Moves the box along when the call did not come from it, with signals blocked so that the
  // change does not call back here.
  if (source_box_->currentIndex() != static_cast<int>(source)) {
    source_box_->blockSignals(true);
    source_box_->setCurrentIndex(static_cast<int>(source));
    source_box_->blockSignals(false);
  }
  if (source == source_ || name_.isEmpty()) {
    source_ = source;
    return;
  }
  // Read now, since ShowContent refills the palette box. Coming from a hex page this is 0.
  const int palette = CurrentPalette();
  source_ = source;
  ShowContent(source_ == PreviewSource::kFolder ? *folder_ : archive_, palette);
}

void PreviewPane::ShowContent(const PreviewContent& content, int palette) {
  QString title = name_;
  if (folder_) {
    title += source_ == PreviewSource::kFolder
                 ? tr(" (the folder's file, which differs from the archive: what will be packed)")
                 : tr(" (in the archive; the folder's file differs)");
  }
  if (!content.image) {
    content_ = {};
    SetImageControlsEnabled(false);
    palette_box_->clear();
    title_->setText(content.total > static_cast<int64_t>(content.bytes.size())
                        ? tr("%1: %2 bytes, the first %3 shown")
                              .arg(title)
                              .arg(content.total)
                              .arg(content.bytes.size())
                        : tr("%1: %2 bytes").arg(title).arg(content.total));
    hex_bytes_ = content.bytes;
    pages_->setCurrentWidget(hex_);
    ShowHexBytes(true);
    details_->setText(content.note);
    return;
  }
  content_ = content.picture;
  title_->setText(title);
  palette_box_->blockSignals(true);
  palette_box_->clear();
  for (size_t i = 0; i < content_.palettes.size(); ++i) {
    // Its VRAM position is in the details below, which follow the choice.
    const QString item = tr("Palette %1").arg(i);
    palette_box_->addItem(item);
  }
  if (palette < 0 || static_cast<size_t>(palette) >= content_.palettes.size()) palette = 0;
  palette_box_->setCurrentIndex(palette);
  palette_box_->blockSignals(false);
  SetImageControlsEnabled(true);
  pages_->setCurrentWidget(scroll_);
  ShowPalette(palette);
}

void PreviewPane::ShowPalette(int index) {
  if (index < 0 || static_cast<size_t>(index) >= content_.palettes.size()) return;
  const auto at = static_cast<size_t>(index);
  image_->SetImage(content_.palettes[at],
                   at < content_.marks.size() ? content_.marks[at] : QImage());
  QString details = content_.details;
  if (at < content_.palette_positions.size() && content_.palettes.size() > 1) {
    details += tr("; palette %1 shown, at VRAM %2").arg(index).arg(content_.palette_positions[at]);
  }
  details_->setText(details);
  ShowZoom(zoom_);
  ChooseZoom();
}

void PreviewPane::ShowMessage(const QString& text) {
  content_ = {};
  ClearEntry();
  SetImageControlsEnabled(false);
  palette_box_->clear();
  title_->setText(text);
  hex_bytes_.clear();
  hex_->clear();
  details_->clear();
  pages_->setCurrentWidget(hex_);
}

}  // namespace binrepack
